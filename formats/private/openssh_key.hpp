// The OpenSSH private key file ("openssh-key-v1"), as ssh-keygen writes it
// by default since OpenSSH 7.8:
//
//   -----BEGIN OPENSSH PRIVATE KEY-----
//   Base64 of:
//     "openssh-key-v1" 0x00
//     string cipher name            "none" or a cipher of crypto/openssh_ciphers.hpp
//     string KDF name               "none" or "bcrypt"
//     string KDF options            empty, or: string salt, uint32 rounds
//     uint32 number of keys         1 (ssh-keygen never writes more)
//     string public key blob
//     string private section        encrypted, a whole number of cipher blocks
//     byte[] tag                    the AEAD ciphers' tag; nothing for the others
//   -----END OPENSSH PRIVATE KEY-----
//
// The private section, once decrypted:
//     uint32 check, uint32 check    the same random number twice
//     string type name, then the type's private fields (its key type row)
//     string comment
//     byte   1, 2, 3, ...           padding up to the cipher's block size
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

#include "crypto/bcrypt_pbkdf.hpp"
#include "formats/private/key_text.hpp"
#include "model/key.hpp"

namespace varnel {

struct OpenSshReadOptions {
    // Files asking for more bcrypt rounds are refused (LimitExceeded) before
    // any work. Never above kMaxBcryptRounds; a caller that must stay quick
    // (a fuzzing harness) lowers it.
    std::uint32_t max_rounds = kMaxBcryptRounds;
};

// The key of an OpenSSH private key file, its comment the file's (the pair
// is not yet checked: Load does that with CheckKey).
//
// Reasons: NotKeyFile when the first line is not the BEGIN line (another
// reader may know the text); Damaged for an armour without its END line,
// Base64 or fields that do not parse, check integers that differ in a clear
// file, bad padding; UnsupportedCipher, UnsupportedKdf, UnsupportedKeyType
// (security keys, certificates) with the name; UnsupportedFormat for more
// than one key; LimitExceeded for bcrypt rounds past the limit (before any
// work); PassphraseMissing (detail "CIPHER, bcrypt") and PassphraseWrong
// (check integers or AEAD tag); InvalidKey when the public blob is not the
// private key's.
Result<Key> ReadOpenSshPrivateKey(const KeyText& text, std::string_view passphrase,
                                  const OpenSshReadOptions& options = {});

// ssh-keygen's defaults: aes256-ctr, bcrypt with 16 rounds and a 16-byte
// random salt.
inline constexpr std::string_view kOpenSshDefaultCipher = "aes256-ctr";
inline constexpr std::uint32_t kOpenSshDefaultRounds = 16;
inline constexpr std::size_t kOpenSshSaltLength = 16;

struct OpenSshWriteOptions {
    // Used when a pass phrase is given; without one the file is "none".
    std::string_view cipher = kOpenSshDefaultCipher;
    std::uint32_t rounds = kOpenSshDefaultRounds;
};

// The key as an OpenSSH private key file, LF line ends, Base64 in lines of
// 70 characters as ssh-keygen writes them. Encrypted when `passphrase` is
// not empty. The comment is key.comment (empty when none was set).
// NoPrivateKey for a key without its private half, UnsupportedCipher for a
// cipher name the reader would not know, InvalidArgument for rounds of 0 or
// above kMaxBcryptRounds.
Result<SecureString> WriteOpenSshPrivateKey(const Key& key, std::string_view passphrase,
                                            const OpenSshWriteOptions& options = {});

}  // namespace varnel
