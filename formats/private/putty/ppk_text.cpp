#include "formats/private/putty/ppk_text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

namespace varnel::ppk {
namespace {

constexpr bool IsCSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr int kInvalid = -1;
constexpr int kSpace = -2;
constexpr int kPadding = -3;

// 0..63 for a Base64 digit, or one of the markers, for every byte value.
constexpr std::array<std::int8_t, 256> MakeClasses() noexcept {
    std::array<std::int8_t, 256> classes{};
    classes.fill(kInvalid);
    constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kDigits.size(); ++i)
        classes[static_cast<unsigned char>(kDigits[i])] = static_cast<std::int8_t>(i);
    classes['='] = kPadding;
    for (int c = 0; c < 256; ++c) {
        if (IsCSpace(static_cast<char>(c))) classes[static_cast<std::size_t>(c)] = kSpace;
    }
    return classes;
}
constexpr std::array<std::int8_t, 256> kClasses = MakeClasses();

int Class(char c) noexcept { return kClasses[static_cast<unsigned char>(c)]; }

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only white space in `rest`.
bool AllSpace(std::string_view rest) noexcept {
    for (const char c : rest) {
        if (Class(c) != kSpace) return false;
    }
    return true;
}

}  // namespace

long long LineCount(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

int DecodeLineWord(std::string_view line, std::span<std::uint8_t> area) noexcept {
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    const std::string_view word =
        line.substr(begin, std::min(line.find(' ', begin), line.find('\t', begin)) - begin);

    std::uint32_t group = 0;  // the digits of the group so far
    int digits = 0;
    std::size_t out = 0;
    std::size_t at = 0;
    for (; at < word.size(); ++at) {
        // Four digits in a row make a group at once.
        while (digits == 0 && at + 4 <= word.size()) {
            const int a = Class(word[at]);
            const int b = Class(word[at + 1]);
            const int c = Class(word[at + 2]);
            const int d = Class(word[at + 3]);
            if ((a | b | c | d) < 0) break;  // a blank, padding or no digit: one at a time
            if (out + 3 > area.size()) return -1;
            const auto whole = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
            area[out++] = static_cast<std::uint8_t>(whole >> 16);
            area[out++] = static_cast<std::uint8_t>(whole >> 8);
            area[out++] = static_cast<std::uint8_t>(whole);
            at += 4;
        }
        if (at == word.size()) break;
        const int v = Class(word[at]);
        if (v < 0) {
            if (v == kSpace) continue;
            if (v == kPadding) break;
            return -1;
        }
        group = group << 6 | static_cast<std::uint32_t>(v);
        if (++digits < 4) continue;
        if (out + 3 > area.size()) return -1;
        area[out++] = static_cast<std::uint8_t>(group >> 16);
        area[out++] = static_cast<std::uint8_t>(group >> 8);
        area[out++] = static_cast<std::uint8_t>(group);
        group = 0;
        digits = 0;
    }
    if (at == word.size()) return digits == 0 ? static_cast<int>(out) : -1;

    // word[at] is the first "=": two digits need "==", three need "=".
    std::string_view rest = word.substr(at + 1);
    if (digits == 2) {
        std::size_t next = 0;
        while (next < rest.size() && Class(rest[next]) == kSpace) ++next;
        if (next == rest.size() || rest[next] != '=') return -1;
        rest.remove_prefix(next + 1);
        if (!AllSpace(rest) || (group & 0xF) != 0 || out + 2 > area.size()) return -1;
        area[out++] = static_cast<std::uint8_t>(group >> 4);
        return static_cast<int>(out);
    }
    if (digits == 3) {
        if (!AllSpace(rest) || (group & 0x3) != 0 || out + 3 > area.size()) return -1;
        area[out++] = static_cast<std::uint8_t>(group >> 10);
        area[out++] = static_cast<std::uint8_t>(group >> 2);
        return static_cast<int>(out);
    }
    return -1;
}

bool ParseHex(std::string_view hex, std::span<std::uint8_t> out) noexcept {
    if (hex.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

Decimal ParseDecimal(std::string_view text, std::uint32_t& value) noexcept {
    if (text.empty()) return Decimal::NotANumber;
    std::uint64_t n = 0;
    bool too_large = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return Decimal::NotANumber;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > UINT32_MAX) {
            too_large = true;
            n = UINT32_MAX;  // keeps reading, so a later non-digit still says NotANumber
        }
    }
    if (too_large) return Decimal::TooLarge;
    value = static_cast<std::uint32_t>(n);
    return Decimal::Ok;
}

}  // namespace varnel::ppk
