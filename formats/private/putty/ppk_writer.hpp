// Writer of the PuTTY private key file, versions 3 (puttygen's default since
// PuTTY 0.75) and 2 (for PuTTY before 0.75), in memory. The layout is the
// reader's (formats/private/putty_key.cpp); the key material, cipher and MAC
// are formats/private/putty/ppk_crypto.hpp's, the private fields
// formats/private/putty/ppk_fields.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

#include "crypto/argon2_kdf.hpp"
#include "model/key.hpp"

namespace varnel {

// The key derivation of an encrypted version 3 file: puttygen's defaults,
// 8 MiB and one lane, and as many passes as take 100 ms on the machine that
// writes the file. A fixed count either makes slow machines wait (a count
// tuned on a fast one) or gives fast ones less work than puttygen gives
// them; chosen by timing, a file costs its reader what puttygen's own
// files cost.
inline constexpr std::uint32_t kPpkArgon2MemoryKib = 8192;
inline constexpr std::uint32_t kPpkArgon2Parallelism = 1;
inline constexpr std::uint32_t kPpkArgon2TargetMilliseconds = 100;
// The passes field that asks for the count to be chosen by timing.
inline constexpr std::uint32_t kPpkArgon2TimedPasses = 0;
// puttygen's salt length.
inline constexpr std::size_t kPpkArgon2SaltLength = 16;

// The comment written for a key that has none: what puttygen writes when it
// converts a key file that carries no comment (a PEM file).
inline constexpr std::string_view kPpkDefaultComment = "imported-openssh-key";

struct PpkWriteParams {
    int version = 3;  // 2 or 3
    // Version 3, encrypted only.
    Argon2Flavour flavour = Argon2Flavour::Argon2id;
    std::uint32_t memory_kib = kPpkArgon2MemoryKib;
    // kPpkArgon2TimedPasses: the counts 1, 2, 3, 5, 8, ... (each the sum of
    // the two before) are tried in turn and the first whose derivation takes
    // at least target_milliseconds is written (its derivation is the file's,
    // so the last try is not repeated); the count stays within the reader's
    // ceilings (crypto/argon2_kdf.hpp) whatever the clock says.
    std::uint32_t passes = kPpkArgon2TimedPasses;
    std::uint32_t parallelism = kPpkArgon2Parallelism;
    std::uint32_t target_milliseconds = kPpkArgon2TargetMilliseconds;
    // Empty: a fresh random salt of kPpkArgon2SaltLength bytes.
    std::span<const std::uint8_t> salt = {};
};

// The text of `key` (with its private half) as a PuTTY key file, LF-ended
// lines, Base64 in lines of 64 characters, the key's comment (or
// kPpkDefaultComment). Encrypted with aes256-cbc when `passphrase` is not
// empty, the private blob then padded to whole cipher blocks with the first
// bytes of its SHA-1 digest, as puttygen pads it; a clear file's blob is
// not padded. UnsupportedKeyType for a type the format cannot hold;
// NoPrivateKey; InvalidArgument for a version other than 2 or 3, a comment
// with a CR or LF in it (the format cannot hold one), or Argon2 parameters
// the KDF refuses; Failed when the crypto library fails.
Result<SecureString> WritePuttyPrivateKey(const Key& key, std::string_view passphrase,
                                          const PpkWriteParams& params = {});

}  // namespace varnel
