// The library's groups of the three NIST curves, made once per process and
// then only read: the point arithmetic takes a group as const, so one group
// serves every key and every thread. Building a group costs more than the
// multiplication a key check needs, so none is built per key.
#pragma once

#include <openssl/ec.h>

#include "crypto/key_numbers.hpp"

namespace varnel {

// Null only when the library cannot make the group.
const EC_GROUP* CurveGroup(EcCurve curve) noexcept;

// The library's number of the curve (NID_X9_62_prime256v1, ...).
int CurveNid(EcCurve curve) noexcept;

}  // namespace varnel
