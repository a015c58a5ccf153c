// The text-level rules of the PuTTY key file: counts as atoi reads them,
// Base64 lines as the component has always decoded them, hex fields. Plain
// functions over views, so that the rules can be tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace varnel::ppk {

// As atoi reads it: leading white space, an optional sign, digits up to the
// first non-digit; no digits give 0. Saturates at INT_MAX (and -INT_MAX)
// instead of overflowing.
long long LineCount(std::string_view text) noexcept;

// The first blank- or tab-delimited word of `line` decoded as Base64 into
// `area` (white space inside it ignored, "=" padding only at its end, the
// unused bits of the last character zero). The byte count, or -1 when the
// word does not decode or does not fit: a whole last group needs its three
// bytes, a padded one a spare byte beyond its own.
int DecodeLineWord(std::string_view line, std::span<std::uint8_t> area) noexcept;

// Exactly 2 * out.size() hex digits of either case into `out`.
bool ParseHex(std::string_view hex, std::span<std::uint8_t> out) noexcept;

// A decimal number of digits only (no sign, no blanks).
enum class Decimal { Ok, NotANumber, TooLarge };
Decimal ParseDecimal(std::string_view text, std::uint32_t& value) noexcept;

}  // namespace varnel::ppk
