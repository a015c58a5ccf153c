// The key material of the PuTTY key file: what a pass phrase gives a file
// (cipher key, IV, MAC key), the decryption of its private blob and its MAC.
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
// not a whole number of blocks or the library fails.
bool DecryptCbc(const FileKeys& keys, std::span<std::uint8_t> data);

// HMAC under `key` with `digest` over `parts`, each taken as an SSH string
// (uint32 length, then its bytes) when `as_strings`, else as it stands.
// `out` holds the digest's length. False when the library fails.
bool ComputeMac(DigestKind digest, std::span<const std::uint8_t> key,
                std::initializer_list<std::span<const std::uint8_t>> parts, bool as_strings,
                std::span<std::uint8_t> out);

}  // namespace varnel::ppk
