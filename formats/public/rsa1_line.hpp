// The SSH protocol 1 RSA public key line: bits, exponent and modulus in
// decimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/key_numbers.hpp"
#include "model/key.hpp"

namespace varnel {

// The most decimal digits a number of the line may have: 16384 bits, the
// largest RSA modulus the component takes, have 4933.
inline constexpr std::size_t kMaxSsh1Digits = 4933;

// "<bits> <e> <n>", without comment or line end. None when the key lacks
// n or e, or a decimal conversion fails.
std::optional<std::string> Ssh1PublicKeyLine(const RsaKey& key);
// The same for any key: UnsupportedKeyType for a key that is not RSA,
// Failed when the conversion fails.
Result<std::string> Ssh1PublicKeyLine(const Key& key);

// True when the line starts with three decimal numbers.
bool LooksLikeSsh1PublicLine(std::string_view line) noexcept;

// "bits e n [comment]" as an RSA public key with the comment in
// key.comment. NotKeyFile when the line is not three numbers; LimitExceeded
// for a number past kMaxSsh1Digits; the key checks' reasons.
Result<Key> ReadSsh1PublicLine(std::string_view line);

}  // namespace varnel
