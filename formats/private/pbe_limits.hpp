// Limits on the work a password-encrypted PKCS#8 or PKCS#12 structure can
// demand. The iteration counts and scrypt costs live in the file, so a file
// can ask for hours of key derivation; each is read from the DER and refused
// before any derivation runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include <varnel/key_files.hpp>
#include <varnel/result.hpp>

namespace varnel {

// PBKDF2 and the PKCS#5 v1 / PKCS#12 derivations, per derivation. openssl
// writes 2048 by default, PKCS#12 tools 2048 or 10,000, and 600,000 is the
// highest count in current advice for PBKDF2-HMAC-SHA-256; 1,000,000 is above
// them all and costs about 0.2 s with SHA-256 and 0.7 s with SHA-1 for a
// two-block key here (measured with `openssl kdf`), so no file can ask for
// more than a second or so per derivation.
inline constexpr std::uint64_t kMaxPbeIterations = 1'000'000;

// scrypt: the memory N * r * 128 bytes is capped at 32 MiB, the ceiling the
// library itself puts on scrypt in PBES2 (so N * r <= 2^18), and the work
// N * r * p at 2^21 blocks, 16 times openssl's default (N 16384, r 8, p 1),
// about 0.6 s here.
inline constexpr std::uint64_t kMaxScryptMemoryBlocks = std::uint64_t{1} << 18;  // N * r
inline constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 21;          // N * r * p

// LimitExceeded (detail: which limit) when the algorithm identifier of a
// password-based scheme (PBES2 with PBKDF2 or scrypt, a PKCS#5 v1 or PKCS#12
// PBE) asks for more; success for every other identifier and for parameters
// that do not decode (the library refuses those itself).
Outcome CheckPbeWork(const X509_ALGOR* algorithm);

// What the algorithm identifier of a password-based scheme names: PBES2's
// cipher ("AES-256-CBC") and key derivation ("PBKDF2" with its iterations,
// "scrypt" with N, r and p); a PKCS#5 v1 or PKCS#12 scheme's name as the
// cipher ("PBE-SHA1-3DES"), its derivation "PKCS#5 v1" or "PKCS#12" with
// its iterations. Empty fields for what does not decode.
struct PbeFacts {
    std::string cipher;
    std::string kdf;
    std::vector<KdfParameter> cost;
};
PbeFacts DescribePbe(const X509_ALGOR* algorithm);

// The same for the iteration count of a PKCS#12 MAC (null: one iteration).
Outcome CheckIterations(const ASN1_INTEGER* iterations);

// The checks above, then the derivation charged to the load's budget
// (crypto/kdf_budget.hpp): to be called just before the derivation runs.
Outcome ChargePbeWork(const X509_ALGOR* algorithm);
Outcome ChargeIterations(const ASN1_INTEGER* iterations);
Outcome ChargeIterations(std::uint64_t iterations);

// The library's short name of the cipher a password-based scheme encrypts
// with ("DES-CBC", "AES-256-CBC", "RC4", ...); empty when the identifier is no
// such scheme or its parameters do not decode.
std::string PbeCipherName(const X509_ALGOR* algorithm);

}  // namespace varnel
