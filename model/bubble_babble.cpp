#include "model/bubble_babble.hpp"

namespace varnel {
namespace {

constexpr char kVowels[] = "aeiouy";
constexpr char kConsonants[] = "bcdfghklmnprstvzx";

}  // namespace

std::string BubbleBabbleEncode(std::span<const std::uint8_t> d) {
    const std::size_t len = d.size();
    const std::size_t rounds = len / 2 + 1;
    unsigned seed = 1;
    std::string out = "x";
    for (std::size_t i = 0; i < rounds; ++i) {
        const bool last = i + 1 == rounds;
        if (!last || len % 2 != 0) {
            const unsigned b0 = d[2 * i];
            out += kVowels[(((b0 >> 6) & 3) + seed) % 6];
            out += kConsonants[(b0 >> 2) & 15];
            out += kVowels[((b0 & 3) + seed / 6) % 6];
            if (!last) {
                const unsigned b1 = d[2 * i + 1];
                out += kConsonants[(b1 >> 4) & 15];
                out += '-';
                out += kConsonants[b1 & 15];
                seed = (seed * 5 + b0 * 7 + b1) % 36;
            }
        } else {
            out += kVowels[seed % 6];
            out += 'x';
            out += kVowels[seed / 6];
        }
    }
    out += 'x';
    return out;
}

}  // namespace varnel
