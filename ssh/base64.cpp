#include "ssh/base64.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace varnel {
namespace {

// Base64 text often carries key material (a private key's PEM or PuTTY
// lines), so no character or 6-bit value ever indexes a table or picks a
// branch: each is mapped with comparisons done as arithmetic, one character
// at a time or sixteen at once in the lanes of a vector. Only the
// positions of whitespace, padding and invalid characters, which are not
// secret, decide the flow.

constexpr char kPad = '=';
constexpr std::size_t kLineLength = 70;

constexpr int kInvalid = -1;
constexpr int kSpace = -2;
constexpr int kPadding = -3;

// ---- One character ----------------------------------------------------------

// All ones when lo <= c <= hi, else zero, for c, lo and hi in 0..255: both
// differences are negative only inside the range.
constexpr int InRange(int c, int lo, int hi) { return ((lo - 1 - c) & (c - hi - 1)) >> 8; }

// The character of a 6-bit value: 'A' + v, moved on at each range boundary.
// (b - v) >> 8 is all ones exactly when v > b.
constexpr char EncodeSextet(unsigned v) {
    unsigned c = v + 'A';
    c += ((25u - v) >> 8) & 6;   // 26..51: 'a' - 26
    c -= ((51u - v) >> 8) & 75;  // 52..61: '0' - 52
    c -= ((61u - v) >> 8) & 15;  // 62: '+'
    c += ((62u - v) >> 8) & 3;   // 63: '/'
    return static_cast<char>(c);
}

// A character's class for the decoder: its value 0..63, or one of the
// markers. Each term adds its offset from kInvalid when its range matches.
constexpr int Class(char ch) {
    const int c = static_cast<unsigned char>(ch);
    int v = kInvalid;
    v += InRange(c, 'A', 'Z') & (c - 'A' - kInvalid);
    v += InRange(c, 'a', 'z') & (c - 'a' + 26 - kInvalid);
    v += InRange(c, '0', '9') & (c - '0' + 52 - kInvalid);
    v += InRange(c, '+', '+') & (62 - kInvalid);
    v += InRange(c, '/', '/') & (63 - kInvalid);
    v += InRange(c, '=', '=') & (kPadding - kInvalid);
    v += (InRange(c, '\t', '\r') | InRange(c, ' ', ' ')) & (kSpace - kInvalid);
    return v;
}

// ---- Sixteen characters at once ---------------------------------------------
//
// Whole blocks go through 16-byte vectors (GCC and Clang vector types: SSE2
// on x86-64, NEON on ARM), lane k being character k of the text; each lane
// is classified and mapped with the same comparisons as above, and a
// block's bytes are gathered with shifts of wider lanes. The lane order of
// those wider lanes is the little-endian one; elsewhere only the
// one-character code runs.

constexpr bool kBlocks = std::endian::native == std::endian::little;

// Signed lanes: SSE2 compares signed bytes only. Every range tested lies in
// 0..127, so a byte of 0x80 or above, negative here, falls in none.
using Bytes16 = std::int8_t __attribute__((vector_size(16)));
using Words16 = std::uint16_t __attribute__((vector_size(16)));
using Words32 = std::uint32_t __attribute__((vector_size(16)));
using Words64 = std::uint64_t __attribute__((vector_size(16)));
using Word = std::uint64_t;

// Encoding moves on in blocks of twelve bytes and sixteen characters.
constexpr std::size_t kBlockBytes = 12;
constexpr std::size_t kBlockChars = 16;
// A block reads its twelve bytes as two 8-byte words at 0 and 6.
constexpr std::size_t kBlockRead = 14;

Bytes16 Mask(auto lanes) { return reinterpret_cast<Bytes16>(lanes); }

// Six source bytes at p, big-endian, as eight 6-bit values in the bytes of
// a word (byte k the value of character k).
Word SpreadSextets(const std::uint8_t* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    w = __builtin_bswap64(w);                                             // p[0] on top
    Word x = w >> 40 | (w >> 16 & 0xFFFFFF) << 32;                        // 24 bits per half
    x = (x >> 12 & 0x00000FFF00000FFF) | (x & 0x00000FFF00000FFF) << 16;  // 12 per quarter
    return (x >> 6 & 0x003F003F003F003F) | (x & 0x003F003F003F003F) << 8;
}

// The sixteen characters of twelve source bytes, as EncodeSextet gives them.
void EncodeBlock(const std::uint8_t* source, char* target) {
    // Built in registers: two 8-byte stores read back as one 16-byte load
    // would stall the store forwarding.
    const Bytes16 v = reinterpret_cast<Bytes16>(Words64{SpreadSextets(source), SpreadSextets(source + 6)});
    const Bytes16 c =
        v + 'A' + (Mask(v > 25) & 6) - (Mask(v > 51) & 75) - (Mask(v > 61) & 15) + (Mask(v > 62) & 3);
    std::memcpy(target, &c, sizeof c);
}

// The twelve bytes of sixteen characters, or false (nothing written) when
// any of them is not in the alphabet. Folding bit 5 away maps 'a'..'z' onto
// 'A'..'Z' and nothing else there, so one range finds the letters.
bool DecodeBlock(const char* text, std::uint8_t* target) {
    Bytes16 c;
    std::memcpy(&c, text, sizeof c);
    const Bytes16 folded = c & ~0x20;
    const Bytes16 letter = Mask(folded >= 'A') & Mask(folded <= 'Z');
    const Bytes16 digit = Mask(c >= '0') & Mask(c <= '9');
    const Bytes16 sign = Mask((c | 4) == '/');  // '+' or '/'
    Word known[2];
    const Bytes16 any = letter | digit | sign;
    std::memcpy(known, &any, sizeof known);
    if ((known[0] & known[1]) != ~Word{0}) return false;
    // Low five bits 1..26 for a letter, plus 26 for the lower case.
    const Bytes16 letters = (c & 0x1F) - 1 + (Mask((c & 0x20) != 0) & 26);
    const Bytes16 digits = (c & 0x0F) + 52;
    const Bytes16 signs = 62 + (Mask((c & 4) != 0) & 1);
    const Bytes16 values = (letters & letter) | (digits & digit) | (signs & sign);
    // Two values to 12 bits, two of those to 24.
    Words16 pairs = reinterpret_cast<Words16>(values);
    pairs = (pairs & 0x3F) << 6 | pairs >> 8;
    Words32 groups = reinterpret_cast<Words32>(pairs);
    groups = (groups & 0xFFF) << 12 | groups >> 16;
    Word halves[2];
    std::memcpy(halves, &groups, sizeof halves);
    for (Word h : halves) {
        // Groups a (low half) and b as the big-endian bytes a2 a1 a0 b2 b1 b0.
        const Word bytes = __builtin_bswap64(((h & 0xFFFFFF) << 24 | h >> 32) << 16);
        std::memcpy(target, &bytes, 6);
        target += 6;
    }
    return true;
}

// ---- The text ---------------------------------------------------------------

const char* SkipSpace(const char* p, const char* end) {
    while (p != end && Class(*p) == kSpace) ++p;
    return p;
}

// The text after the "=" (or "==") of a group with state 3: only whitespace
// may follow, and the leftover bits of the last character must be zero.
int FinishPadded(const char* p, const char* end, const std::uint8_t* target, std::size_t index) {
    if (SkipSpace(p, end) != end) return -1;
    if (target != nullptr && target[index] != 0) return -1;
    return static_cast<int>(index);
}

// Base64Decode over text[0 .. end), which holds no NUL.
int DecodeText(const char* p, const char* end, std::uint8_t* target, std::size_t capacity) {
    int state = 0;
    std::size_t index = 0;
    // The whole-group paths below run at state 0 only and write exactly the
    // bytes the state machine would, under the same capacity rule (a group
    // at index needs index + 3 <= capacity); without a target they count.
    const auto room = [&](std::size_t bytes) { return target == nullptr || index + bytes <= capacity; };
    for (; p != end; ++p) {
        while (kBlocks && state == 0 && end - p >= static_cast<std::ptrdiff_t>(kBlockChars) &&
               room(kBlockBytes)) {
            std::uint8_t bytes[kBlockBytes];
            if (!DecodeBlock(p, target != nullptr ? target + index : bytes)) break;
            index += kBlockBytes;
            p += kBlockChars;
        }
        while (state == 0 && end - p >= 4 && room(3)) {
            const int a = Class(p[0]), b = Class(p[1]), c = Class(p[2]), d = Class(p[3]);
            if ((a | b | c | d) < 0) break;
            if (target != nullptr) {
                const unsigned group = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                                       static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
                target[index] = static_cast<std::uint8_t>(group >> 16);
                target[index + 1] = static_cast<std::uint8_t>(group >> 8);
                target[index + 2] = static_cast<std::uint8_t>(group);
            }
            index += 3;
            p += 4;
        }
        if (p == end) break;
        const int v = Class(*p);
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

    if (p == end) return state == 0 ? static_cast<int>(index) : -1;

    // *p is the first "=".
    switch (state) {
        case 2:
            p = SkipSpace(p + 1, end);
            if (p == end || *p != kPad) return -1;
            return FinishPadded(p + 1, end, target, index);
        case 3:
            return FinishPadded(p + 1, end, target, index);
        default:
            return -1;
    }
}

// The characters of `length` source bytes, the last group padded, at
// target[0 ..) without a terminator. Returns the count written.
std::size_t EncodeFlat(const std::uint8_t* source, std::size_t length, char* target) {
    std::size_t out = 0, i = 0;
    if constexpr (kBlocks)
        for (; length - i >= kBlockRead; i += kBlockBytes, out += kBlockChars)
            EncodeBlock(source + i, target + out);
    for (; length - i >= 3; i += 3) {
        const std::uint8_t b0 = source[i], b1 = source[i + 1], b2 = source[i + 2];
        target[out++] = EncodeSextet(b0 >> 2);
        target[out++] = EncodeSextet(((b0 & 3) << 4) + (b1 >> 4));
        target[out++] = EncodeSextet(((b1 & 15) << 2) + (b2 >> 6));
        target[out++] = EncodeSextet(b2 & 63);
    }
    if (const std::size_t rest = length - i; rest != 0) {
        const std::uint8_t b0 = source[i], b1 = rest == 2 ? source[i + 1] : 0;
        target[out++] = EncodeSextet(b0 >> 2);
        target[out++] = EncodeSextet(((b0 & 3) << 4) + (b1 >> 4));
        target[out++] = rest == 2 ? EncodeSextet((b1 & 15) << 2) : kPad;
        target[out++] = kPad;
    }
    return out;
}

}  // namespace

int Base64Encode(const std::uint8_t* source, std::size_t length, char* target, std::size_t capacity) {
    const std::size_t needed = Base64EncodedLength(length);
    if (needed < capacity) {
        EncodeFlat(source, length, target);
        target[needed] = '\0';
        return static_cast<int>(needed);
    }
    // Too small: the groups that fit stay written, as a group-by-group
    // encoder leaves them.
    const std::size_t groups = capacity / 4;
    EncodeFlat(source, std::min(length, groups * 3), target);
    return -1;
}

int Base64Decode(const char* text, std::uint8_t* target, std::size_t capacity) {
    return DecodeText(text, text + std::strlen(text), target, capacity);
}

int Base64DecodeLine(const char* text, std::uint8_t* target, std::size_t capacity) {
    // The word ends at the first blank or tab after it; the blanks before it
    // are whitespace to the decoder.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    return DecodeText(text, p, target, capacity);
}

int Base64DecodeLine(std::string_view text, std::uint8_t* target, std::size_t capacity) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    while (p != end && *p != ' ' && *p != '\t') ++p;
    return DecodeText(text.data(), p, target, capacity);
}

std::size_t Base64EncodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

std::string Base64EncodeToString(std::span<const std::uint8_t> bytes) {
    std::string text(Base64EncodedLength(bytes.size()), '\0');
    EncodeFlat(bytes.data(), bytes.size(), text.data());
    return text;
}

void WrapBase64(char* target, const std::uint8_t* source, std::size_t length) {
    // The flat text first, then from the last line back each line moved up
    // by the line ends before it (a line never moves onto one not yet moved)
    // and its CR LF written after it. No copy of the text is made.
    const std::size_t chars = EncodeFlat(source, length, target);
    const std::size_t lines = (chars + kLineLength - 1) / kLineLength;
    for (std::size_t line = lines; line-- > 0;) {
        const std::size_t from = line * kLineLength;
        const std::size_t size = std::min(kLineLength, chars - from);
        char* to = target + from + 2 * line;
        std::memmove(to, target + from, size);
        to[size] = '\r';
        to[size + 1] = '\n';
    }
}

std::string WrapBase64ToString(std::span<const std::uint8_t> bytes) {
    const std::size_t chars = Base64EncodedLength(bytes.size());
    std::string text(chars + 2 * ((chars + kLineLength - 1) / kLineLength), '\0');
    WrapBase64(text.data(), bytes.data(), bytes.size());
    return text;
}

}  // namespace varnel
