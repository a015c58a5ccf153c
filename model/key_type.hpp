// The key type table: one row per SSH key type name, holding everything
// that differs between types. A new key type is one row in its own file
// (model/<type>_key.cpp) and one line in the table (model/key_types.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <varnel/key.hpp>   // RsaHash
#include <varnel/keys.hpp>  // kDefaultBitCount

#include "model/key.hpp"

namespace varnel {

// What a security key's signature comes down to: a plain signature of the
// authenticator's key (the row of its own type) over the bytes the
// authenticator signed.
struct InnerSignature {
    Key key;
    Bytes signature;    // a plain SSH signature blob of `key`
    Bytes signed_data;  // what `signature` is over
};

// A plain signature as the crypto library checks it.
struct LibrarySignature {
    const EVP_MD* md;  // null: the type hashes the data itself (Ed25519)
    Bytes signature;   // DER for DSA and ECDSA, the full PKCS#1 block for RSA
};

struct KeyType {
    KeyKind kind;
    std::string_view name;     // the SSH name: "ssh-rsa", "ecdsa-sha2-nistp256", ...
    std::string_view label;    // the short name people use: "rsa", "dsa", "ecdsa", "ed25519"
    std::string_view display;  // the name ssh-keygen -l shows: "RSA", "ECDSA", "ED25519-SK", ...
    std::string_view title;    // the name in a sentence: "RSA", "ECDSA", "Ed25519", "Ed25519-SK"
    int pkey_id;               // EVP_PKEY_RSA, ... : the library's type of this row's keys
    std::string_view curve;    // ECDSA: the curve's SSH name ("nistp256"); empty for the others
    // Sizes: what generation makes when none is asked for (the library's
    // default), what ssh-keygen makes then, the sizes generation takes (one
    // size: both the same), and the size below which a key is weak (0: none
    // is).
    int default_bits;
    int keygen_bits;
    int min_bits;
    int max_bits;
    int weak_below_bits;
    bool generated;  // generate makes keys (security keys' are made by their device)

    // The public fields that follow the type name in the public blob.
    void (*write_public)(const Key& key, SshBuffer& out);
    Result<Key> (*read_public)(ByteReader& fields);
    // The component's private blob after the type name.
    Outcome (*write_private)(const Key& key, SshBuffer& out);
    Result<Key> (*read_private)(ByteReader& fields);
    // The private fields of the OpenSSH key file after the type name
    // (PROTOCOL.key's layout), as read and written by that format.
    Outcome (*write_openssh_private)(const Key& key, SshBuffer& out);
    Result<Key> (*read_openssh_private)(ByteReader& fields);

    ossl::Pkey (*to_pkey)(const Key& key, bool with_private);
    // A key of this row's library type (pkey_id); the row checks the curve.
    // Null for a row no library key maps to.
    Result<Key> (*from_pkey)(const EVP_PKEY* pkey);

    int (*bits)(const Key& key);
    bool (*has_private)(const Key& key);
    // Every number the private layouts need is present.
    bool (*is_complete)(const Key& key);
    Outcome (*check)(const Key& key);
    Key (*public_part)(const Key& key);
    Key (*clone)(const Key& key);
    // A new key; `bits` as the automation interface gives it (left out:
    // the type's default). InvalidArgument for a size the type cannot have.
    Result<Key> (*generate)(std::optional<int> bits);

    // Signatures, as the blob "string algorithm, string signature" (RFC
    // 4253 6.6). The blob of `data` by a complete private key; `hash` is
    // taken by the types that sign with a chosen hash (signs_with_chosen_hash)
    // and ignored by the others. NoPrivateKey for the types whose private
    // half the component never holds.
    Result<Bytes> (*sign)(const Key& key, std::span<const std::uint8_t> data, RsaHash hash);
    // What the library checks for a plain signature blob of algorithm `name`
    // holding `bytes`: WrongKeyType for a name the key does not sign with,
    // Damaged for bytes not of the algorithm's layout, SignatureInvalid for
    // bytes no signature of this key can be; an empty signature when the
    // library cannot take the numbers.
    Result<LibrarySignature> (*library_signature)(const Key& key, std::string_view name,
                                                  std::span<const std::uint8_t> bytes);
    // A new key with the public exponent asked for, for the types whose keys
    // have one (RSA); null for the others.
    Result<Key> (*generate_with_exponent)(std::optional<int> bits, std::uint64_t public_exponent) = nullptr;

    // False for types whose private half the component never holds
    // (security keys: it stays in the authenticator); their private key
    // files are refused as an unsupported type before any pass phrase work.
    bool holds_private = true;
    // The signer chooses the hash, and the algorithm name says which (RSA:
    // "ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"); the other types have one
    // algorithm each.
    bool signs_with_chosen_hash = false;
    // How many leading fields of the OpenSSH private layout are public ones a
    // certificate carries in its own place, so that a certificate and its
    // private key travel as the certificate and the rest of the layout: RSA
    // n and e, DSA p, q, g and y, ECDSA the curve and point. None for
    // Ed25519, whose layout repeats its public half beside the certificate.
    std::size_t certificate_public_fields = 0;
    // Types whose signature blob wraps a plain one (security keys: flags and
    // a counter follow it) unwrap it here: Damaged for a malformed blob,
    // WrongKeyType for another algorithm. Null for the plain types.
    Result<InnerSignature> (*inner_signature)(const Key& key, std::span<const std::uint8_t> data,
                                              std::span<const std::uint8_t> signature) = nullptr;
};

// The size RSA and DSA keys are generated with when none is asked for.
inline constexpr int kDefaultGenerateBits = 1024;

// Every row, in the order of the key kinds.
std::span<const KeyType* const> AllKeyTypes() noexcept;
// The row of an SSH name; null for a name no row has.
const KeyType* FindKeyType(std::string_view name) noexcept;
// The first row of a kind (ECDSA: its first curve); null when the kind has
// no row in this build.
const KeyType* FirstKeyTypeOf(KeyKind kind) noexcept;

// The rows, each defined in its type's own file.
extern const KeyType kRsaKeyType;
extern const KeyType kDsaKeyType;
extern const KeyType kEcdsaP256KeyType;
extern const KeyType kEcdsaP384KeyType;
extern const KeyType kEcdsaP521KeyType;
extern const KeyType kEd25519KeyType;
extern const KeyType kSkEd25519KeyType;
extern const KeyType kSkEcdsaKeyType;

}  // namespace varnel
