// The ciphers of OpenSSH's private key files ("openssh-key-v1"), by their
// SSH names, each done by the crypto library. The private section is padded
// to the cipher's block size and encrypted with the key and IV that the KDF
// derived as one run of key_length + iv_length bytes. The AEAD ciphers append
// a tag after the ciphertext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <varnel/secure.hpp>

namespace varnel {

using Bytes = std::vector<std::uint8_t>;

enum class OpensshCipherMode {
    None,        // no encryption ("none")
    Plain,       // an unauthenticated library cipher: CBC or CTR
    Gcm,         // AES-GCM: 12-byte IV, no additional data, 16-byte tag
    ChachaPoly,  // chacha20-poly1305@openssh.com
};

struct OpensshCipher {
    std::string_view name;
    std::size_t key_length;
    std::size_t iv_length;
    std::size_t block_size;  // the private section is a whole number of these
    std::size_t tag_length;  // bytes of tag after the ciphertext, 0 without one
    OpensshCipherMode mode;
    const char* library_name;  // the crypto library's cipher, fetched by name; null for "none"
};

// Every supported cipher, in OpenSSH's order of preference for key files.
std::span<const OpensshCipher> OpensshCiphers() noexcept;

// The cipher called `name`, or null when it is not supported.
const OpensshCipher* FindOpensshCipher(std::string_view name) noexcept;

// Decrypts `in` (a whole number of blocks) with `key_iv` as the KDF produced
// it (exactly key_length + iv_length bytes). For the AEAD ciphers `tag` must
// be tag_length bytes and is checked, in constant time, before any plaintext
// is released; for the others it must be empty. On failure `out` is empty.
bool OpensshDecrypt(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv,
                    std::span<const std::uint8_t> in, std::span<const std::uint8_t> tag, SecureBytes& out);

// Encrypts `in` (a whole number of blocks). `tag` receives the tag of the
// AEAD ciphers and is empty for the others. On failure both are empty.
bool OpensshEncrypt(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv,
                    std::span<const std::uint8_t> in, SecureBytes& out, Bytes& tag);

}  // namespace varnel
