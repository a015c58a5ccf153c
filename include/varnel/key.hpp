// Keys as values: one SSH key of any type the component holds, public only
// or with its private half, and the operations that are functions of it
// (type, size, blobs, fingerprints, signatures, generation).
//
// An SshKey is a value: copying it copies the key (private numbers
// included), and every copy wipes its secrets when it goes. No crypto
// library type appears here.
#pragma once

#include <varnel/export.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

class Key;  // the key model behind the value (not part of the interface)
struct KeyTypeInfo;

// Ed25519Sk and EcdsaSk: security-key (FIDO) keys, "sk-ssh-ed25519@openssh.com"
// and "sk-ecdsa-sha2-nistp256@openssh.com". Their private half stays in the
// authenticator: they are read from public keys and verify signatures, and
// are never generated, signed with or written as private files here.
enum class KeyAlgorithm { Rsa, Dsa, Ecdsa, Ed25519, Ed25519Sk, EcdsaSk };

class SshKey {
public:
    SshKey(const SshKey& other);
    SshKey& operator=(const SshKey& other);
    SshKey(SshKey&& other) noexcept;
    SshKey& operator=(SshKey&& other) noexcept;
    ~SshKey();

    KeyAlgorithm Algorithm() const noexcept;
    // The SSH name of the key type: "ssh-rsa", "ecdsa-sha2-nistp256", ...
    std::string_view TypeName() const noexcept;
    // The name ssh-keygen -l shows in parentheses: "RSA", "ECDSA", "ED25519",
    // "ED25519-SK", "ECDSA-SK".
    std::string_view DisplayName() const noexcept;
    // Its type's facts (for ECDSA, its curve's).
    const KeyTypeInfo& Type() const noexcept;
    int Bits() const noexcept;
    bool HasPrivate() const noexcept;

    // The comment its file carried or one set here; empty when none.
    const std::string& Comment() const noexcept;
    void SetComment(std::string comment);

    // The same key without its private half (comment kept).
    SshKey PublicOnly() const;
    // The SSH2 public key blob: the type name, then the type's public fields.
    Bytes PublicBlob() const;
    // Same type and the same public blob (comments and private halves aside).
    bool SamePublicKey(const SshKey& other) const;

    // The key a public blob describes; the blob must be exactly one key.
    static Result<SshKey> FromPublicBlob(std::span<const std::uint8_t> blob);

    // The component's private key blob: the type's private fields in SSH
    // encodings, without the type name. NoPrivateKey for a public key.
    Result<SecureBytes> PrivateBlob() const;
    // The key of a private blob of `algorithm` (ECDSA: its curve is in the
    // blob), checked as a key file's key is.
    static Result<SshKey> FromPrivateBlob(KeyAlgorithm algorithm, std::span<const std::uint8_t> blob);

private:
    friend struct KeyAccess;
    explicit SshKey(std::unique_ptr<Key> key) noexcept;
    std::unique_ptr<Key> key_;
};

// --- Key types ------------------------------------------------------------

// One SSH key type the component holds (ECDSA: one per curve).
struct KeyTypeInfo {
    KeyAlgorithm algorithm;
    std::string_view name;     // the SSH name: "ssh-rsa", "ecdsa-sha2-nistp384", ...
    std::string_view label;    // the short name people use: "rsa", "dsa", "ecdsa", "ed25519"
    std::string_view display;  // as ssh-keygen -l shows it: "RSA", "DSA", "ECDSA", "ED25519"
    std::string_view title;    // the name in a sentence: "RSA", "DSA", "ECDSA", "Ed25519"
    std::string_view curve;    // ECDSA: "nistp256", "nistp384", "nistp521"; empty for the others
    int default_bits;          // what GenerateKey makes when no size is asked for
    int keygen_bits;           // what ssh-keygen makes when no size is asked for
    int min_bits;              // the sizes GenerateKey takes (a type of one size: both the same)
    int max_bits;
    int weak_below_bits;  // smaller keys are weak (ssh-keygen refuses them); 0: none is
    bool generated;       // GenerateKey makes keys of this type (security keys' are made by their device)
    // The public exponent ssh-keygen gives a key of this type (kRsaExponentF4
    // for RSA); 0 for a type that takes none.
    std::uint64_t keygen_exponent;
    // SignData signs with the hash asked for (RsaHash), and the signature's
    // algorithm name says which; false for the types of one signature
    // algorithm each.
    bool signs_with_chosen_hash;
};

// Every key type, in the order of the algorithms (ECDSA's curves by size).
std::span<const KeyTypeInfo> KeyTypes() noexcept;
// The type of an SSH name; null for a name the component does not hold.
const KeyTypeInfo* FindKeyTypeInfo(std::string_view name) noexcept;

// --- Fingerprints ---------------------------------------------------------

enum class Digest { Md5, Sha1, Sha256 };

struct KeyFingerprint {
    Digest digest = Digest::Sha256;
    Bytes bytes;

    // As ssh-keygen prints it: "SHA256:" and Base64 without padding,
    // "MD5:" and colon-separated hex, "SHA1:" and Base64 without padding.
    std::string ToString() const;
    // Lower-case hex without separators.
    std::string ToHex() const;
    friend bool operator==(const KeyFingerprint&, const KeyFingerprint&) = default;
};

// The digest of the key's public blob.
KeyFingerprint GetFingerprint(const SshKey& key, Digest digest = Digest::Sha256);
// The Bubble Babble form of the SHA-1 digest of the public blob.
std::string BubbleBabble(const SshKey& key);
// The same of a public blob (SshKey::PublicBlob), for several forms of one
// key's fingerprint without encoding its blob for each.
KeyFingerprint GetFingerprint(std::span<const std::uint8_t> public_blob, Digest digest = Digest::Sha256);
std::string BubbleBabble(std::span<const std::uint8_t> public_blob);

// --- Public key lines -----------------------------------------------------

// "type Base64" and, when the key has one, " comment".
std::string OpenSshPublicLine(const SshKey& key, bool with_comment = true);
// One "type Base64 [comment]" line (no options or host names).
Result<SshKey> ParseOpenSshPublicLine(std::string_view line);

// --- Signatures -----------------------------------------------------------

// The hash of an RSA signature; other key types have one algorithm each
// (ssh-dss over SHA-1, ECDSA over its curve's hash, Ed25519).
enum class RsaHash { Sha1, Sha256, Sha512 };

// The SSH signature blob of `data` (string algorithm name, string signature,
// RFC 4253 6.6, RFC 8332, RFC 5656, RFC 8709): "rsa-sha2-512" for RSA unless
// another hash is asked for. NoPrivateKey for a public key.
Result<Bytes> SignData(const SshKey& key, std::span<const std::uint8_t> data,
                       RsaHash rsa_hash = RsaHash::Sha512);
// Checks a signature blob over `data` made by `key`. SignatureInvalid when it
// does not verify; Damaged when the blob is malformed; WrongKeyType when its
// algorithm is not one of the key's.
Outcome VerifySignature(const SshKey& key, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> signature);
// The algorithm name a signature blob carries ("rsa-sha2-256", ...).
Result<std::string> SignatureAlgorithm(std::span<const std::uint8_t> signature);

// --- Generation -----------------------------------------------------------

// The public exponent every SSH tool gives the RSA keys it makes (F4).
inline constexpr std::uint64_t kRsaExponentF4 = 65537;

struct KeySpec {
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
    // RSA and DSA: the modulus size; ECDSA: 256, 384 or 521 (the curve).
    // 0: the type's default_bits.
    int bits = 0;
    std::string comment = {};
    // RSA only: the public exponent, odd and at least 3 (kRsaExponentF4 is
    // what ssh-keygen makes). 0: the library's default, 35, the exponent
    // Keys::Generate has always given. InvalidArgument for another type.
    std::uint64_t rsa_exponent = 0;
};

Result<SshKey> GenerateKey(const KeySpec& spec);

}  // namespace varnel
