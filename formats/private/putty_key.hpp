// Reader of the PuTTY private key file, versions 1, 2 and 3.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/result.hpp>

#include "crypto/argon2_kdf.hpp"
#include "model/key.hpp"

namespace varnel {

// The ceilings a version 3 file's Argon2 parameters must keep to, checked
// before any work. The defaults are the KDF's own ceilings; a caller may set
// lower ones (the fuzzing harness does, to keep every input cheap).
struct PuttyLimits {
    std::uint32_t argon2_memory_kib = kMaxArgon2MemoryKib;
    std::uint32_t argon2_passes = kMaxArgon2Passes;
    std::uint32_t argon2_parallelism = kMaxArgon2Parallelism;
    std::uint64_t argon2_work_kib = kMaxArgon2WorkKib;  // memory times passes
};

// `text` is the loaded text as it stands; its last line may lack its line
// end only when `last_line_may_end_the_text` (a key text given in place of
// a file name). The pass phrase may be empty.
//
// NotKeyFile when the first line is no PuTTY key file header; otherwise the
// key (with the file's comment) or why not: Damaged, PassphraseMissing,
// PassphraseWrong (the MAC of an encrypted file proves it), UnsupportedCipher,
// UnsupportedKdf, UnsupportedKeyType, UnsupportedFormat (another version),
// LimitExceeded, InvalidKey (RSA primes no CRT numbers follow from). The
// model's CheckKey is left to the caller.
Result<Key> ReadPuttyPrivateKey(std::span<const std::uint8_t> text, bool last_line_may_end_the_text,
                                std::string_view passphrase, const PuttyLimits& limits = {});

}  // namespace varnel
