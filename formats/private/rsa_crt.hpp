// Completion of an RSA key read from a file that stores d, p and q but not
// the CRT exponents.
#pragma once

#include "crypto/key_numbers.hpp"

namespace varnel {

// dmp1 = d mod (p - 1) and dmq1 = d mod (q - 1), into the key's existing
// numbers. False when the library fails (for instance p or q equal to 1).
bool ComputeCrtExponents(RsaKey& key);

}  // namespace varnel
