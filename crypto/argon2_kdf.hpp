// Argon2 (version 0x13) through libargon2: the key derivation function of
// PuTTY's version 3 private key files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/kdf_status.hpp"

namespace varnel {

enum class Argon2Flavour { Argon2d, Argon2i, Argon2id };

struct Argon2Params {
    Argon2Flavour flavour = Argon2Flavour::Argon2id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::span<const std::uint8_t> salt;
    // Argon2's optional inputs; key files use neither.
    std::span<const std::uint8_t> secret = {};
    std::span<const std::uint8_t> associated_data = {};
};

// Every ceiling is checked before any memory is allocated. puttygen writes
// 8192 KiB, 1 lane, and as many passes as take about 100 ms on the machine
// that writes the file (34 here; 8 to 21 on slower ones).
//
// The file chooses how much this process allocates, and the component runs
// inside other programs: 256 MiB is 32 times puttygen's default and leaves
// room for keys made with a raised --kdf-memory, without letting a file ask
// for gigabytes.
inline constexpr std::uint32_t kMaxArgon2MemoryKib = 256 * 1024;
// Far above what puttygen's time tuning gives at its default memory.
inline constexpr std::uint32_t kMaxArgon2Passes = 1000;
// Memory times passes: the work. 8 GiB-passes (256 MiB at 32 passes, or the
// default 8 MiB at the passes ceiling) take about 5 s here.
inline constexpr std::uint64_t kMaxArgon2WorkKib = std::uint64_t{8} * 1024 * 1024;
// puttygen writes 1. Lanes are computed one after another here (no threads
// are started), so more lanes only split the same memory.
inline constexpr std::uint32_t kMaxArgon2Parallelism = 64;
// PuTTY derives 80 bytes (cipher key, IV, MAC key).
inline constexpr std::size_t kMaxArgon2OutputLength = 1024;

// Fills `out` with the Argon2 tag of the pass phrase. Invalid: zero passes or
// parallelism, memory below 8 KiB per lane, a salt under 8 bytes, an output
// under 4 bytes or above kMaxArgon2OutputLength. LimitExceeded: memory,
// passes, their product or parallelism above the ceilings above. Failed: the
// library failed (memory could not be allocated). On any status but Ok `out`
// is zeroed.
KdfStatus Argon2Derive(const Argon2Params& params, std::string_view passphrase, std::span<std::uint8_t> out);

}  // namespace varnel
