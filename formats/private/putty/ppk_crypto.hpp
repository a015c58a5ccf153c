// The key material of the PuTTY key file: what a pass phrase gives a file
// (cipher key, IV, MAC key), the cipher of its private blob and its MAC,
// for the reader and the writer alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <varnel/secure.hpp>

#include "crypto/argon2_kdf.hpp"
#include "crypto/digest.hpp"

namespace varnel::ppk {

// aes256-cbc, the one cipher of the format.
inline constexpr std::size_t kCipherKeyLength = 32;
inline constexpr std::size_t kIvLength = 16;
inline constexpr std::size_t kCipherBlock = 16;
// Version 3: HMAC-SHA-256 under a 32-byte key.
inline constexpr std::size_t kArgon2MacKeyLength = 32;

// The keys of one file; the cipher key and IV are empty for a clear file.
struct FileKeys {
    SecureBytes cipher_key;
    SecureBytes iv;
    SecureBytes mac_key;
};

// Versions 1 and 2. Cipher key: the first 32 bytes of SHA-1(00 00 00 00 |
// pass phrase) | SHA-1(00 00 00 01 | pass phrase), a zero IV. MAC key:
// SHA-1("putty-private-key-file-mac-key" | pass phrase), the pass phrase
// only when the file is encrypted. False when the library fails.
bool DeriveSha1Keys(std::string_view passphrase, bool encrypted, FileKeys& keys);

// Version 3, encrypted: Argon2 of the pass phrase with the file's
// parameters, 80 bytes taken as cipher key (32), IV (16) and HMAC-SHA-256
// key (32). A clear version 3 file has no cipher key or IV and an empty MAC
// key. The KDF's status; the keys are meaningful only on Ok.
KdfStatus DeriveArgon2Keys(const Argon2Params& params, std::string_view passphrase, FileKeys& keys);

// AES-256-CBC without padding over `data`, in place. False when `data` is
// not a whole number of blocks (nothing written then) or the library fails.
bool DecryptCbc(const FileKeys& keys, std::span<std::uint8_t> data);
bool EncryptCbc(const FileKeys& keys, std::span<std::uint8_t> data);

// HMAC under `key` with `digest` over `parts`, each taken as an SSH string
// (uint32 length, then its bytes) when `as_strings`, else as it stands.
// `out` holds the digest's length. False when the library fails.
bool ComputeMac(DigestKind digest, std::span<const std::uint8_t> key,
                std::initializer_list<std::span<const std::uint8_t>> parts, bool as_strings,
                std::span<std::uint8_t> out);

// What the MAC of a file covers, each text as the file spells it; the
// private blob decrypted, its padding included.
struct MacInput {
    std::string_view key_type;
    std::string_view encryption;
    std::string_view comment;
    std::span<const std::uint8_t> public_blob;
    std::span<const std::uint8_t> private_blob;
};

// HMAC-SHA-1 (20 bytes) for versions 1 and 2, HMAC-SHA-256 (32) for 3.
inline constexpr std::size_t kMaxMacLength = 32;
std::size_t MacLength(int version) noexcept;

// The file's MAC under `mac_key` into `out` (MacLength(version) bytes):
// version 1 over the private blob alone, as it stands; versions 2 and 3
// over the five parts, each as an SSH string. False when the library fails.
bool FileMac(int version, std::span<const std::uint8_t> mac_key, const MacInput& input,
             std::span<std::uint8_t> out);

}  // namespace varnel::ppk
