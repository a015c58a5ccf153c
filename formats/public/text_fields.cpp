#include "formats/public/text_fields.hpp"

#include <array>

namespace varnel {
namespace {

constexpr std::uint8_t kNotBase64 = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotBase64);
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

constexpr bool IsLineSpace(char c) noexcept { return IsBlank(c) || c == '\r' || c == '\n'; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsLineSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsLineSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view NextWord(std::string_view& rest) noexcept {
    std::size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return word;
}

bool LooksLikeBase64(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text) {
        if (kDecode[static_cast<unsigned char>(c)] == kNotBase64 && c != kPad) return false;
    }
    return true;
}

// Four characters give three bytes; a last group of two or three characters
// (with or without its padding) gives one or two.
std::optional<std::vector<std::uint8_t>> DecodeBase64Field(std::string_view text) {
    std::size_t pad = 0;
    while (!text.empty() && text.back() == kPad && pad < 2) {
        text.remove_suffix(1);
        ++pad;
    }
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    if (pad != 0 && (text.size() + pad) % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const std::uint8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == kNotBase64) return std::nullopt;
        group = (group << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
            group &= (1u << bits) - 1;
        }
    }
    return out;
}

}  // namespace varnel
