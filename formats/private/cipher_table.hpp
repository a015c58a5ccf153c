// The symmetric cipher table: the SSH ciphers the component knows, each with
// its SSH1 cipher number, block size, key length and the crypto library's
// algorithm that does the work, and a cipher context that binds one row to
// one keyed library cipher state.
//
// The SSH1 private key reader is the one user: it looks the cipher up by the
// number in the file, keys it from the pass phrase and decrypts the private
// part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/ossl.hpp"

namespace varnel {

// SSH1 number of the rows that have none.
inline constexpr std::int32_t kNoSsh1Number = -3;

inline constexpr std::int32_t kCipherEncrypt = 1;  // any other direction decrypts

struct SshCipher {
    const char* name;          // SSH name
    std::int32_t number;       // SSH1 cipher number, or kNoSsh1Number
    std::uint32_t block_size;  // crypt lengths are multiples of this
    std::uint32_t key_length;  // bytes of key needed at least
    const char* library_name;  // the library's algorithm, fetched by name
};

// The whole table, in lookup order.
std::span<const SshCipher> CipherRows() noexcept;

// The first row whose number equals `number`, or null.
const SshCipher* FindCipherByNumber(std::int32_t number) noexcept;

// One row bound to one library cipher state. The library state is released
// and cleared by the owners it lives in; a context is used from a successful
// CipherInit on and belongs to one caller.
struct CipherContext {
    std::int32_t plaintext = 0;  // 1 for the "none" row
    ossl::CipherCtx library_context;
    ossl::Cipher library_cipher;
    const SshCipher* cipher = nullptr;

    // Releases the library state (which clears its key material) and forgets
    // the row.
    void Wipe() noexcept;
    ~CipherContext() { Wipe(); }
};

// Keys `context` for `row`. A key shorter than the row's key length, or an IV
// shorter than its block size, fails; without an IV the IV is all zero.
// "des" uses the first 8 bytes of a longer key.
bool CipherInit(CipherContext& context, const SshCipher& row, const std::uint8_t* key, std::size_t key_length,
                const std::uint8_t* iv, std::size_t iv_length, std::int32_t direction);

// CipherInit with the MD5 digest of the pass phrase as a 16-byte key and a
// zero IV.
bool CipherSetKeyFromPassphrase(CipherContext& context, const SshCipher& row, std::string_view passphrase,
                                std::int32_t direction);

// Runs the cipher over `length` bytes, which must be a multiple of the row's
// block size; otherwise nothing is written and false is returned. Source and
// destination may be the same area.
bool CipherCrypt(CipherContext& context, std::uint8_t* destination, const std::uint8_t* source,
                 std::size_t length);

// Does nothing: wiping the context is its owner's job (CipherContext::Wipe).
void CipherCleanup(CipherContext& context) noexcept;

}  // namespace varnel
