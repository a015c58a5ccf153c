// Completion of an RSA key read from a file that stores d, p and q but not
// every CRT number: the one place the component derives them.
#pragma once

#include "crypto/key_numbers.hpp"

namespace varnel {

// dmp1 = d mod (p - 1) and dmq1 = d mod (q - 1), made when absent and
// overwritten when present; iqmp = q^-1 mod p as well when `with_iqmp`.
// False, with the key's CRT numbers unspecified, when any library call
// fails (p or q equal to 1, no inverse, no memory).
bool ComputeCrtExponents(RsaKey& key, bool with_iqmp = false);

}  // namespace varnel
