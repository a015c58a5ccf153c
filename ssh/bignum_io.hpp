// The big-number encodings: the SSH2 mpint written to an SshBuffer, and the
// SSH2 mpint, SSH1 and SSH.com numbers read through the checked cursor.
#pragma once

#include <cstdint>

#include <openssl/bn.h>

#include "ssh/buffer.hpp"

namespace varnel {

// Appends the mpint (two's complement string) of `number`; zero, and an
// absent (null) number, is the empty string.
void WriteMpint(SshBuffer& buffer, const BIGNUM* number);

}  // namespace varnel

// The same encodings read through the checked cursor. Each fails, consuming
// nothing, on short input or on a number past the ceiling; the value is then
// left as it was.
#include "crypto/ossl.hpp"
#include "ssh/reader.hpp"

namespace varnel {

// 16384 bits is the largest RSA key OpenSSH will generate or accept, and the
// cap Go's SSH library puts on key sizes; no key of any type the component
// holds has a number larger than that.
inline constexpr std::size_t kMaxNumberBits = 16384;
// An mpint of that size may carry one sign byte before its magnitude.
inline constexpr std::size_t kMaxMpintBytes = kMaxNumberBits / 8 + 1;

// An mpint, taken as an unsigned magnitude (a sign byte is a leading zero).
bool ReadMpint(ByteReader& in, ossl::Bignum& number);
// 16-bit bit count B, then (B + 7) / 8 magnitude bytes.
bool ReadSsh1Bignum(ByteReader& in, ossl::Bignum& number);
// uint32 bit count B (B > 4), then (B + 7) / 8 magnitude bytes; `number` may
// be null to skip the value.
bool ReadSshComBignum(ByteReader& in, ossl::Bignum* number);

}  // namespace varnel
