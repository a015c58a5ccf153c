// The text rules of the PuTTY key file: the Base64 line decoder over views
// must say exactly what the component's C-string decoder says of the same
// line (a line with no NUL byte), area size included.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/private/putty/ppk_text.hpp"
#include "ssh/base64.hpp"

namespace varnel {
namespace {

// Base64DecodeLine's verdict on `line` with an area of `capacity` bytes:
// the count, and the bytes when it decoded.
std::pair<int, std::vector<std::uint8_t>> Reference(const std::string& line, std::size_t capacity) {
    std::vector<std::uint8_t> area(capacity);
    const int n = Base64DecodeLine(line.c_str(), area.data(), area.size());
    area.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return {n, area};
}

std::pair<int, std::vector<std::uint8_t>> Ours(const std::string& line, std::size_t capacity) {
    std::vector<std::uint8_t> area(capacity);
    const int n = ppk::DecodeLineWord(line, area);
    area.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return {n, area};
}

TEST(PpkText, Base64LinesDecodeAsTheComponentsDecoderDecodesThem) {
    const std::string cases[] = {
        "",           "AAAA",     "QUJD",
        "QUI=",       "QQ==",     "QQ= =",
        "QR==",  // unused bits set
        "QUJ=",  // likewise
        "Q===",       "QUJDRA",   "  \tQUJD\tignored after the word",
        "QU\vJD",     "QU\rJD\r", "QUJD QUJD",
        "QUI=QUJD",   "QUI= \v",  "QUI=x",
        "not*base64", "=",        "AAAA====",
        "QQ==\r",
    };
    for (const std::string& line : cases) {
        for (const std::size_t capacity : {1u, 2u, 3u, 4u, 5u, 6u, 64u}) {
            SCOPED_TRACE("\"" + line + "\", area " + std::to_string(capacity));
            EXPECT_EQ(Ours(line, capacity), Reference(line, capacity));
        }
    }
}

TEST(PpkText, RandomLinesDecodeAlike) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=  \t\r\v\f*-";
    std::mt19937 random(20240601);
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 24, ' ');
        for (char& c : line) {
            // Mostly Base64 digits, so that many lines decode.
            c = random() % 4 != 0 ? alphabet[random() % 64] : alphabet[random() % alphabet.size()];
        }
        const std::size_t capacity = 1 + random() % 20;  // a null area only counts
        SCOPED_TRACE("\"" + line + "\", area " + std::to_string(capacity));
        ASSERT_EQ(Ours(line, capacity), Reference(line, capacity));
    }
}

TEST(PpkText, CountsAreReadAsAtoiReadsThem) {
    const struct {
        const char* text;
        long long count;
    } cases[] = {
        {"4", 4},
        {"  +4", 4},
        {"4 lines", 4},
        {"-4", -4},
        {"four", 0},
        {"", 0},
        {"\t\v12x", 12},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-99999999999", -2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ppk::LineCount(c.text), c.count);
    }
}

TEST(PpkText, DecimalFieldsAreDigitsOnly) {
    const struct {
        const char* text;
        ppk::Decimal verdict;
        std::uint32_t value;
    } cases[] = {
        {"8192", ppk::Decimal::Ok, 8192},
        {"0", ppk::Decimal::Ok, 0},
        {"4294967295", ppk::Decimal::Ok, 4294967295u},
        {"4294967296", ppk::Decimal::TooLarge, 0},
        {"99999999999999999999999", ppk::Decimal::TooLarge, 0},
        {"99999999999999999999999x", ppk::Decimal::NotANumber, 0},
        {"", ppk::Decimal::NotANumber, 0},
        {" 1", ppk::Decimal::NotANumber, 0},
        {"+1", ppk::Decimal::NotANumber, 0},
        {"1 ", ppk::Decimal::NotANumber, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t value = 0;
        EXPECT_EQ(ppk::ParseDecimal(c.text, value), c.verdict);
        if (c.verdict == ppk::Decimal::Ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
}  // namespace varnel
