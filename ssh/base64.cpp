#include "ssh/base64.hpp"

#include <array>
#include <cstring>
#include <vector>

#include <varnel/secure.hpp>

namespace varnel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::size_t kLineLength = 70;

constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kSpace = -2;
constexpr std::int8_t kPadding = -3;

// Character classes for the decoder: 0..63 a value, or one of the markers.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = kSpace;
    table[static_cast<unsigned char>(kPad)] = kPadding;
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

std::int8_t Class(char c) { return kDecode[static_cast<unsigned char>(c)]; }

const char* SkipSpace(const char* p) {
    while (*p != '\0' && Class(*p) == kSpace) ++p;
    return p;
}

// The text after the "=" (or "==") of a group with state 3: only whitespace
// may follow, and the leftover bits of the last character must be zero.
int FinishPadded(const char* p, const std::uint8_t* target, std::size_t index) {
    if (*SkipSpace(p) != '\0') return -1;
    if (target != nullptr && target[index] != 0) return -1;
    return static_cast<int>(index);
}

}  // namespace

int Base64Encode(const std::uint8_t* source, std::size_t length, char* target, std::size_t capacity) {
    std::size_t out = 0;
    std::size_t i = 0;
    for (; length - i >= 3; i += 3) {
        if (out + 4 > capacity) return -1;
        const std::uint8_t b0 = source[i], b1 = source[i + 1], b2 = source[i + 2];
        target[out++] = kAlphabet[b0 >> 2];
        target[out++] = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        target[out++] = kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
        target[out++] = kAlphabet[b2 & 63];
    }
    if (const std::size_t rest = length - i; rest != 0) {
        if (out + 4 > capacity) return -1;
        const std::uint8_t b0 = source[i], b1 = rest == 2 ? source[i + 1] : 0;
        target[out++] = kAlphabet[b0 >> 2];
        target[out++] = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        target[out++] = rest == 2 ? kAlphabet[(b1 & 15) << 2] : kPad;
        target[out++] = kPad;
    }
    if (out >= capacity) return -1;
    target[out] = '\0';
    return static_cast<int>(out);
}

int Base64Decode(const char* text, std::uint8_t* target, std::size_t capacity) {
    int state = 0;
    std::size_t index = 0;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        // Fast path: a whole group of four characters at state 0 writes
        // exactly target[index .. index + 2], the bytes the state machine
        // below would write, under the same capacity rule.
        while (state == 0 && target != nullptr && index + 3 <= capacity) {
            const int a = Class(p[0]);
            if (a < 0) break;
            const int b = Class(p[1]);
            if (b < 0) break;
            const int c = Class(p[2]);
            if (c < 0) break;
            const int d = Class(p[3]);
            if (d < 0) break;
            const unsigned group = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                                   static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
            target[index] = static_cast<std::uint8_t>(group >> 16);
            target[index + 1] = static_cast<std::uint8_t>(group >> 8);
            target[index + 2] = static_cast<std::uint8_t>(group);
            index += 3;
            p += 4;
        }
        if (*p == '\0') break;
        const std::int8_t v = Class(*p);
        if (v == kSpace) continue;
        if (v == kPadding) break;
        if (v == kInvalid) return -1;
        if (target == nullptr) {
            if (state != 0) ++index;
            state = (state + 1) % 4;
            continue;
        }
        switch (state) {
            case 0:
                if (index >= capacity) return -1;
                target[index] = static_cast<std::uint8_t>(v << 2);
                break;
            case 1:
                if (index + 1 >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v >> 4);
                target[index] = static_cast<std::uint8_t>((v & 15) << 4);
                break;
            case 2:
                if (index + 1 >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v >> 2);
                target[index] = static_cast<std::uint8_t>((v & 3) << 6);
                break;
            default:
                if (index >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v);
                break;
        }
        state = (state + 1) % 4;
    }

    if (*p == '\0') return state == 0 ? static_cast<int>(index) : -1;

    // *p is the first "=".
    switch (state) {
        case 2:
            p = SkipSpace(p + 1);
            if (*p != kPad) return -1;
            return FinishPadded(p + 1, target, index);
        case 3:
            return FinishPadded(p + 1, target, index);
        default:
            return -1;
    }
}

int Base64DecodeLine(const char* text, std::uint8_t* target, std::size_t capacity) {
    const std::size_t length = std::strlen(text);
    std::vector<char> copy(text, text + length + 1);
    char* p = copy.data();
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    *p = '\0';
    const int result = Base64Decode(copy.data(), target, capacity);
    SecureWipe(copy.data(), copy.size());  // the line may carry key material
    return result;
}

std::size_t Base64EncodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

std::string Base64EncodeToString(std::span<const std::uint8_t> bytes) {
    std::string text(Base64EncodedLength(bytes.size()) + 1, '\0');
    const int n = Base64Encode(bytes.data(), bytes.size(), text.data(), text.size());
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text;
}

void WrapBase64(char* target, const std::uint8_t* source, std::size_t length) {
    const std::string text = Base64EncodeToString({source, length});
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        target[out++] = text[i];
        if ((i + 1) % kLineLength == 0) {
            target[out++] = '\r';
            target[out++] = '\n';
        }
    }
    if (text.size() % kLineLength != 0) {
        target[out++] = '\r';
        target[out++] = '\n';
    }
}

std::string WrapBase64ToString(std::span<const std::uint8_t> bytes) {
    const std::size_t chars = Base64EncodedLength(bytes.size());
    std::string text(chars + 2 * (chars / kLineLength + 1), '\0');
    WrapBase64(text.data(), bytes.data(), bytes.size());
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace varnel
