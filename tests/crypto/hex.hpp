// Hexadecimal text to bytes for the known-answer tables.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace varnel::test {

// Spaces are skipped; anything else that is not a hex digit pair is a test bug.
inline std::vector<std::uint8_t> FromHex(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int d = digit(c);
        if (d < 0) return {};
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    return out;
}

template <class Bytes>
std::string ToHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[static_cast<std::uint8_t>(b) >> 4];
        out += kDigits[static_cast<std::uint8_t>(b) & 15];
    }
    return out;
}

}  // namespace varnel::test
