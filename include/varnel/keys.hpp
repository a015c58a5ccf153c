// The key pair object of the automation interface: one key slot per key type
// (RSA, DSA, ECDSA, Ed25519), with the interface's operations as plain C++
// and its status codes. It is an adapter over the value API of
// <varnel/varnel.hpp>, which a C++ user may take directly.
//
// Spelling of the members:
//  - A method or a property get returns a Status and delivers its value
//    through the last, reference argument, which is written only on
//    success:      Status BitCount(std::int32_t KeyType, std::int16_t& bits).
//  - A property put is spelled Put<Name>, the new value last:
//                    Status PutPrivateKey(std::int32_t KeyType, std::string_view value).
//  - Optional automation arguments are std::optional parameters; where an out
//    argument follows them, an overload without the optional argument stands
//    for leaving it out.
// Arguments keep the order and the defaults of the automation interface.
#pragma once

#include <varnel/export.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/errors.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

namespace detail {
struct KeysState;  // the key slots (internal)
}  // namespace detail

// Key type selector, carried as a signed 32-bit integer; any other value is
// an invalid key type (kErrInvalidKeyType).
enum SSHKeyTypes : std::int32_t {
    RSAkey = 0,
    DSAkey = 1,
    ECDSAkey = 2,  // NIST P-256, P-384 or P-521
    Ed25519key = 3,
};

// Digest selector of FingerPrint and FingerPrintData: 1 is SHA-1, anything
// else (and leaving it out) MD5.
inline constexpr std::int32_t kDigestSha1 = 1;

inline constexpr std::int16_t kDefaultBitCount = 1024;

// The shortest pass phrase Save and SaveAs accept; an empty one means no
// encryption.
inline constexpr std::size_t kMinPassphraseLength = 4;

// Which stage of Load's cascade accepted the key.
enum class KeySource {
    None,
    Pem,  // a PEM private key block, traditional or PKCS#8
    Pkcs12,
    Pkcs8Der,  // DER EncryptedPrivateKeyInfo
    OpenSsh,   // an OpenSSH private key file ("openssh-key-v1")
    Ssh1,
    Putty,
    VanDyke,
    SshCom,
};

// The private key file formats SaveAs writes.
enum KeyFileFormat : std::int32_t {
    PemFormat = 0,      // what Save writes: traditional PEM (PKCS#8 for Ed25519)
    Pkcs8Format = 1,    // "PRIVATE KEY" / "ENCRYPTED PRIVATE KEY" (PBES2)
    OpenSshFormat = 2,  // "OPENSSH PRIVATE KEY", as ssh-keygen writes it
    Ppk3Format = 3,     // PuTTY key file version 3 (Argon2id), puttygen's default
    Ppk2Format = 4,     // PuTTY key file version 2, for PuTTY before 0.75
};

class Keys {
public:
    Keys();
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    // A moved-from object may only be destroyed or assigned to.
    Keys(Keys&&) noexcept;
    Keys& operator=(Keys&&) noexcept;

    // The digest of the key's SSH2 public blob as raw bytes (one char per
    // byte: 16 for MD5, 20 for SHA-1), not hexadecimal.
    Status FingerPrint(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                       std::string& result) const;
    Status FingerPrint(std::int32_t KeyType, std::string& result) const;

    Status BitCount(std::int32_t KeyType, std::int16_t& result) const;

    Status FingerPrintData(std::int32_t KeyType, std::optional<std::int32_t> DigestType, Bytes& result) const;
    Status FingerPrintData(std::int32_t KeyType, Bytes& result) const;

    // A new key; 1024 bits when BitCount is left out. A failure keeps the
    // key that was held.
    Status Generate(std::int32_t KeyType, std::optional<std::int16_t> BitCount = std::nullopt);

    // Filename names a file or, when no such file opens, is the key text
    // itself. Returns kOk, kOkForeignFormat (PuTTY, VanDyke, SSH.com) or an
    // error. `source`, when given, receives the stage that read the key.
    // After a failure, LastError() says why.
    Status Load(std::string_view Filename, std::optional<std::string_view> Password = std::nullopt,
                KeySource* source = nullptr);
    // The status Load gives for a load that failed with `error`:
    // kErrUnknownFormat for a key the crypto library read (`library_stage`)
    // but of a type the component does not hold, else kErrImport.
    static Status LoadStatus(const Error& error, bool library_stage) noexcept;

    // Writes a PEM private key file (mode 0600), encrypted with DES-EDE3-CFB
    // when a pass phrase is given.
    Status Save(std::int32_t KeyType, std::string_view Filename,
                std::optional<std::string_view> Password = std::nullopt) const;

    // Writes the key in one of the formats above, with Save's rules: the
    // shortest pass phrase, atomic replacement, mode 0600. A key type the
    // format cannot hold, or an unknown format, is kErrInvalidKeyType.
    Status SaveAs(std::int32_t KeyType, std::string_view Filename, std::int32_t Format,
                  std::optional<std::string_view> Password = std::nullopt) const;

    // The key's comment: the one its file carried, or one set here; empty
    // when there is none. Written by the formats that carry one.
    Status Comment(std::int32_t KeyType, std::string& result) const;
    Status PutComment(std::int32_t KeyType, std::string_view value);

    // The private key blob as raw bytes in a string.
    Status PrivateKey(std::int32_t KeyType, SecureString& result) const;
    Status PutPrivateKey(std::int32_t KeyType, std::string_view value);

    // The SSH2 public key blob as raw bytes in a string.
    Status PublicKey(std::int32_t KeyType, std::string& result) const;

    Status PublicKeyOpenSSH(std::int32_t KeyType, std::string& result) const;
    Status PublicKeySSH(std::int32_t KeyType, std::string& result) const;
    Status PublicKeyRSA1(std::string& result) const;

    Status PrivateKeyData(std::int32_t KeyType, SecureBytes& result) const;
    Status PutPrivateKeyData(std::int32_t KeyType, std::span<const std::uint8_t> value);

    Status PublicKeyData(std::int32_t KeyType, Bytes& result) const;

    // The library's version, kVersionString of <varnel/version.hpp>
    // ("major.minor.patch.tweak"), whatever the state of the object.
    std::string Version() const;

    Status BubbleBabble(std::int32_t KeyType, std::string& result) const;

    Status PublicKeyLoad(std::string_view Filename);
    Status PublicKeySave(std::int32_t KeyType, std::string_view Filename) const;

    Status ToXmlString(std::int32_t KeyType, bool IncludePrivate, SecureString& result) const;
    Status FromXmlString(std::string_view XmlKey);

    // Plain queries beside the automation members.
    bool HasKey(std::int32_t KeyType) const noexcept;
    bool HasPrivateKey(std::int32_t KeyType) const noexcept;

    // Why the last Load or PublicKeyLoad failed; none after a success.
    const std::optional<Error>& LastError() const noexcept;

private:
    friend struct KeysAccess;  // the component's own code and tests
    std::unique_ptr<detail::KeysState> state_;
};

}  // namespace varnel
