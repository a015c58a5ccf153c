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

// Whether the numbers of an RSA private key (d present) make one key: e odd
// with 3 <= e < n; with p and q, n = p * q, and e * (d mod (p - 1)) = 1
// mod (p - 1) and likewise for q (so e * d = 1 modulo the group's order);
// dmp1, dmq1 and iqmp, where present, d mod (p - 1), d mod (q - 1) and
// q^-1 mod p. A key without its primes is tried on one number instead:
// (2^e)^d = 2 mod n. Null when they agree, else what does not.
const char* RsaPrivateMismatch(const RsaKey& key);

}  // namespace varnel
