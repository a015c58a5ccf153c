// The key model: one value type for one key of any type the component holds,
// public only or with its private half, and the operations that are
// functions of that value (blobs, fingerprints, sizes, library keys).
//
// The numbers of each type live in plain structs (crypto/key_numbers.hpp);
// what differs between types is done by that type's row of the key type
// table (model/key_type.hpp), so no code outside a row asks which type a key
// is in order to do type-specific work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <varnel/secure.hpp>

#include <varnel/result.hpp>
#include "crypto/digest.hpp"
#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace varnel {

struct KeyType;

// The kinds of key. The first four are numbered as the automation interface
// numbers its key types (RSAkey = 0, DSAkey = 1, ECDSAkey = 2,
// Ed25519key = 3); the security-key kinds after them are public keys the
// value API and the public key listings hold, and the automation interface
// has no number for them.
enum class KeyKind : std::int32_t { Rsa = 0, Dsa = 1, Ecdsa = 2, Ed25519 = 3, SkEd25519 = 4, SkEcdsa = 5 };
// The kinds the automation interface numbers (0 .. kKeyKindCount - 1).
inline constexpr std::size_t kKeyKindCount = 4;

// The kind a key type number of the automation interface names, or none for
// a number no row handles.
std::optional<KeyKind> KindOf(std::int32_t number) noexcept;
// True for the kinds the automation interface numbers.
constexpr bool IsAutomationKind(KeyKind kind) noexcept {
    return static_cast<std::size_t>(kind) < kKeyKindCount;
}

class Key {
public:
    // In the order of KeyKind.
    using Value = std::variant<RsaKey, DsaKey, EcdsaKey, Ed25519Key, SkEd25519Key, SkEcdsaKey>;

    explicit Key(RsaKey value) : value_(std::move(value)) {}
    explicit Key(DsaKey value) : value_(std::move(value)) {}
    explicit Key(EcdsaKey value) : value_(std::move(value)) {}
    explicit Key(Ed25519Key value) : value_(std::move(value)) {}
    explicit Key(SkEd25519Key value) : value_(std::move(value)) {}
    explicit Key(SkEcdsaKey value) : value_(std::move(value)) {}

    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    KeyKind kind() const noexcept { return static_cast<KeyKind>(value_.index()); }
    // This key's row of the table (for ECDSA, the row of its curve).
    const KeyType& type() const noexcept;

    bool HasPrivate() const;
    int Bits() const;

    template <class T>
    const T& get() const {
        return std::get<T>(value_);
    }
    template <class T>
    T& get() {
        return std::get<T>(value_);
    }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&value_);
    }

    Key Clone() const;
    // The same key without its private half.
    Key PublicPart() const;

    // The comment a key file carried, or one a caller set; empty when none.
    std::string comment;

private:
    Value value_;
};

// The SSH2 public key blob: string type name, then the type's public fields.
Bytes PublicBlob(const Key& key);
// True when both keys have the same type and public blob.
bool SamePublicKey(const Key& a, const Key& b);

// The digest of the public blob.
Bytes Fingerprint(const Key& key, DigestKind digest);
// The Bubble Babble form of the SHA-1 fingerprint.
std::string BubbleBabble(const Key& key);

// The key a public blob describes (type name first); the blob must be
// exactly one key, its name matching its contents.
Result<Key> ReadPublicBlob(std::span<const std::uint8_t> blob);

// The component's private blob (the PrivateKey property): type name, then
// every public and private number of the type. NoPrivateKey when the key
// lacks a number the layout holds.
Result<SecureBytes> PrivateBlob(const Key& key);
// The inverse: a blob whose type name is `kind`'s; WrongKeyType for another
// name, Damaged for a blob that stops short of a number.
Result<Key> ReadPrivateBlob(KeyKind kind, std::span<const std::uint8_t> blob);

// The crypto library's key: private when `with_private` (the key must be
// complete), public otherwise.
ossl::Pkey ToPkey(const Key& key, bool with_private);
// The key of a library key object, by its type; UnsupportedKeyType for a
// type no row reads (detail: the library's name for it).
Result<Key> FromPkey(const EVP_PKEY* pkey, bool require_private);

// The checks a key brought in from outside must pass: numbers within the
// ceilings, a point on its curve, a private half that matches the public one.
Outcome CheckKey(const Key& key);

}  // namespace varnel
