// The SSH protocol 1 RSA public key line: bits, exponent and modulus in
// decimal.
#pragma once

#include <optional>
#include <string>

#include "crypto/key_numbers.hpp"

namespace varnel {

// "<bits> <e> <n>", without comment or line end. None when the key lacks
// n or e, or a decimal conversion fails.
std::optional<std::string> Ssh1PublicKeyLine(const RsaKey& key);

}  // namespace varnel
