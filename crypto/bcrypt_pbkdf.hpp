// bcrypt_pbkdf: the key derivation function of OpenSSH's encrypted private
// keys ("kdfname" bcrypt). A PBKDF2-like loop whose pseudo-random function is
// the bcrypt hash of SHA-512 digests of the pass phrase and the salt, with the
// output bytes of each block spread over the key at a stride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/kdf_status.hpp"

namespace varnel {

// Rounds above this are refused before any work. ssh-keygen writes 16 by
// default and users raise it to 100 or so for a slower guess; one round costs
// about 2.6 ms per 32 bytes of output here, so 2000 rounds for the 48 bytes
// of aes256-ctr take about 10 s. A file asking for more is treated as an
// attempt to stall the caller, not as a key anyone unlocks interactively.
inline constexpr std::uint32_t kMaxBcryptRounds = 2000;

// OpenSSH refuses longer salts; it writes 16 bytes.
inline constexpr std::size_t kMaxBcryptSaltLength = std::size_t{1} << 20;

// 32 blocks of the bcrypt hash's 32 bytes: the stride layout of the output
// cannot place more.
inline constexpr std::size_t kMaxBcryptOutputLength = std::size_t{32} * 32;

// Fills `out` from the pass phrase and salt. Invalid: an empty pass phrase
// (OpenSSH refuses it: an unencrypted key has cipher "none"), an empty salt,
// zero rounds, an empty or too long output. LimitExceeded: rounds or salt
// length above their ceilings. On any status but Ok `out` is zeroed.
KdfStatus BcryptPbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                      std::span<std::uint8_t> out);

}  // namespace varnel
