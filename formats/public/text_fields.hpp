// Small pieces the public key text readers share: the blanks between
// fields, and the strict Base64 of a key field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace varnel {

// The UTF-8 byte-order mark some Windows editors put at the start of a text
// file.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// `text` without a leading byte-order mark.
inline std::span<const std::uint8_t> WithoutBom(std::span<const std::uint8_t> text) noexcept {
    const std::string_view start(reinterpret_cast<const char*>(text.data()),
                                 std::min(text.size(), kUtf8Bom.size()));
    return start == kUtf8Bom ? text.subspan(kUtf8Bom.size()) : text;
}

// A blank between the fields of a key line: a space or a tab.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// `text` without blanks (and CR, LF) at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;

// The next blank-delimited word of `rest`, which is consumed up to the word's
// end; empty when only blanks are left.
std::string_view NextWord(std::string_view& rest) noexcept;

// The bytes of a Base64 text with nothing but the alphabet in it ("="
// padding at the end, or none); none for any other character, a misplaced
// "=", or a length no encoding has. The blanks and line ends between the
// lines of a wrapped text are removed by the caller.
std::optional<std::vector<std::uint8_t>> DecodeBase64Field(std::string_view text);

// True when every character is in the Base64 alphabet (padding included):
// what a key field looks like, before it is decoded.
bool LooksLikeBase64(std::string_view text) noexcept;

}  // namespace varnel
