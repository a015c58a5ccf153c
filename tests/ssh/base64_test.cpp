// Base64: encoder and decoder with their capacity rules, the first-word line
// decoder and the 70-column wrapper, cross-checked against the library's
// EVP_EncodeBlock.
#include "ssh/base64.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec Text(std::string_view s) { return ByteVec(s.begin(), s.end()); }

std::string LibraryEncode(const ByteVec& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

ByteVec RandomBytes(std::size_t n) {
    ByteVec v(n);
    if (n != 0) RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

struct Encoded {
    int result;
    std::string text;  // up to the first NUL of the target
};

Encoded Encode(const ByteVec& source, std::size_t capacity) {
    std::vector<char> target(capacity + 8, '#');
    const int result = Base64Encode(source.data(), source.size(), target.data(), capacity);
    return {result,
            std::string(target.data(), std::find(target.begin(), target.end(), '\0') - target.begin())};
}

// Decodes into a target of `capacity` bytes (guarded behind); none for -1.
std::optional<ByteVec> Decode(const char* text, std::size_t capacity) {
    ByteVec target(capacity + 8, 0xCC);
    const int n = Base64Decode(text, target.data(), capacity);
    EXPECT_TRUE(std::all_of(target.begin() + static_cast<std::ptrdiff_t>(capacity), target.end(),
                            [](std::uint8_t b) { return b == 0xCC; }))
        << "wrote past the capacity";
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// ---- Encoding -----------------------------------------------------------------

TEST(Base64Encode, GroupsAndPadding) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {"abcde", "YWJjZGU="},
        {"abcdef", "YWJjZGVm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Encoded e = Encode(Text(c.source), 64);
        EXPECT_EQ(e.result, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(e.text, c.text);
    }
}

TEST(Base64Encode, AgreesWithTheLibrary) {
    for (std::size_t n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const ByteVec source = RandomBytes(n);
        const std::string expected = LibraryEncode(source);
        const Encoded e = Encode(source, expected.size() + 1);
        EXPECT_EQ(e.result, static_cast<int>(expected.size()));
        EXPECT_EQ(e.text, expected);
        EXPECT_EQ(Base64EncodeToString(source), expected);
    }
}

TEST(Base64Encode, NeedsRoomForEveryGroupAndTheTerminator) {
    struct Case {
        const char* source;
        std::size_t capacity;
        int result;
        const char* left_in_target;  // what stays written before a failure
    };
    const Case cases[] = {
        {"abc", 4, -1, "YWJj"},  // the group fits, the NUL does not
        {"abc", 5, 4, "YWJj"},       {"abc", 3, -1, ""},         {"a", 4, -1, "YQ=="}, {"a", 5, 4, "YQ=="},
        {"abcd", 7, -1, "YWJj"},  // the padded group needs 4 more
        {"abcd", 8, -1, "YWJjZA=="}, {"abcd", 9, 8, "YWJjZA=="}, {"", 0, -1, ""},      {"", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.capacity));
        const Encoded e = Encode(Text(c.source), c.capacity);
        EXPECT_EQ(e.result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(e.text.substr(0, std::strlen(c.left_in_target)), c.left_in_target);
        } else {
            EXPECT_EQ(e.text, c.left_in_target);
        }
    }
}

// Whole blocks of 12 bytes go out 16 characters at a time; a target too
// small still holds exactly the groups that fit, whatever the block edges.
TEST(Base64Encode, TooSmallKeepsTheGroupsThatFitAcrossBlocks) {
    for (const std::size_t n : {12u, 13u, 14u, 26u, 40u}) {
        const ByteVec source = RandomBytes(n);
        const std::string flat = LibraryEncode(source);
        for (std::size_t capacity = 0; capacity <= flat.size(); ++capacity) {
            SCOPED_TRACE(testing::Message() << n << " bytes into " << capacity);
            std::vector<char> target(capacity + 8, '#');
            EXPECT_EQ(Base64Encode(source.data(), source.size(), target.data(), capacity), -1);
            const std::size_t kept = std::min(flat.size(), capacity / 4 * 4);
            std::string expected = flat.substr(0, kept) + std::string(target.size() - kept, '#');
            EXPECT_EQ(std::string(target.begin(), target.end()), expected);
        }
    }
}

// ---- Decoding -----------------------------------------------------------------

TEST(Base64Decode, AcceptsAndRefuses) {
    struct Case {
        const char* why;
        const char* text;
        std::optional<std::string> bytes;  // none: -1
        // Leftover bits are checked in the target only: the check-only form
        // accepts these and counts the bytes.
        bool caught_by_target_only = false;
    };
    const Case cases[] = {
        {"one group", "YWJj", "abc"},
        {"a blank inside", "YW Jj", "abc"},
        {"every whitespace byte", " \tY\nW\vJ\fj\r ", "abc"},
        {"one pad", "YWI=", "ab"},
        {"two pads", "YQ==", "a"},
        {"whitespace after the pads", "YQ== \r\n", "a"},
        {"whitespace between the pads", "YQ= \n=", "a"},
        {"two groups", "YWJjZA==", "abcd"},
        {"empty", "", ""},
        {"whitespace only", " \r\n", ""},
        {"bytes of value 0", "AAAA", std::string(3, '\0')},
        {"the whole alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
         std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                     "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                     "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48)},
        // Refused:
        {"a pad at the start of a group", "YWJj=", std::nullopt},
        {"a pad after one character", "YWJjY===", std::nullopt},
        {"four pads", "====", std::nullopt},
        {"ends after two characters", "YQ", std::nullopt},
        {"ends after three characters", "YWI", std::nullopt},
        {"ends after one character", "Y", std::nullopt},
        {"one pad where two are needed", "YQ=", std::nullopt},
        {"something else after a single pad of a two-pad group", "YQ=x", std::nullopt},
        {"leftover bits after two pads", "YR==", std::nullopt, true},
        {"leftover bits after one pad", "YWJ=", std::nullopt, true},
        {"data after the pads", "YQ==x", std::nullopt},
        {"a second group after the pads", "YQ==YQ==", std::nullopt},
        {"a third pad", "YWI==", std::nullopt},
        {"a character outside the alphabet", "YW*j", std::nullopt},
        {"URL-safe alphabet", "YW-_", std::nullopt},
        {"a byte of 0x80 or above is no whitespace", "YWJj\xA0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = Decode(c.text, 64);
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        if (got) {
            EXPECT_EQ(*got, Text(*c.bytes));
        }
        // The check-only form agrees on the outcome and the count.
        const int count = Base64Decode(c.text, nullptr, 0);
        if (c.caught_by_target_only) {
            EXPECT_GT(count, 0);
        } else {
            EXPECT_EQ(count, got ? static_cast<int>(got->size()) : -1);
        }
    }
}

TEST(Base64Decode, PaddedTextsNeedOneSpareByte) {
    struct Case {
        const char* text;
        std::size_t capacity;
        int result;
    };
    const Case cases[] = {
        {"YQ==", 1, -1},     {"YQ==", 2, 1},  // 1 byte, written one ahead
        {"YWI=", 2, -1},     {"YWI=", 3, 2},  // 2 bytes likewise
        {"YWJj", 2, -1},     {"YWJj", 3, 3},  // whole groups need no spare byte
        {"YWJjYWJj", 5, -1}, {"YWJjYWJj", 6, 6}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.capacity));
        const auto got = Decode(c.text, c.capacity);
        EXPECT_EQ(got ? static_cast<int>(got->size()) : -1, c.result);
    }
}

TEST(Base64Decode, WithoutTargetOnlyCounts) {
    EXPECT_EQ(Base64Decode("YWJj", nullptr, 0), 3);
    EXPECT_EQ(Base64Decode("YWJjZA==", nullptr, 0), 4);
    // The leftover bits are checked in the target only.
    EXPECT_EQ(Base64Decode("YR==", nullptr, 0), 1);
    EXPECT_EQ(Base64Decode("YR!=", nullptr, 0), -1);
}

TEST(Base64Decode, ReversesTheLibrarysEncoding) {
    for (std::size_t n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const ByteVec source = RandomBytes(n);
        const std::string text = LibraryEncode(source);
        EXPECT_EQ(Decode(text.c_str(), n + 1), source);
    }
}

// ---- Line decoding ------------------------------------------------------------

// The decoder's state machine written out plainly, one character at a time:
// the fast path for whole groups must give the same result, the same bytes
// and the same capacity failures.
int ReferenceDecode(const char* text, std::uint8_t* target, std::size_t capacity) {
    auto value = [](char ch) -> int {
        static const std::string kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto at = kAlphabet.find(ch);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    };
    auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    int state = 0;
    std::size_t index = 0;
    const char* p = text;
    for (; *p != '\0' && *p != '='; ++p) {
        if (space(*p)) continue;
        const int v = value(*p);
        if (v < 0) return -1;
        if (target != nullptr) {
            if (state == 0) {
                if (index >= capacity) return -1;
                target[index] = static_cast<std::uint8_t>(v << 2);
            } else if (state == 1) {
                if (index + 1 >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v >> 4);
                target[index] = static_cast<std::uint8_t>((v & 15) << 4);
            } else if (state == 2) {
                if (index + 1 >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v >> 2);
                target[index] = static_cast<std::uint8_t>((v & 3) << 6);
            } else {
                if (index >= capacity) return -1;
                target[index++] |= static_cast<std::uint8_t>(v);
            }
        } else if (state != 0) {
            ++index;
        }
        state = (state + 1) % 4;
    }
    if (*p == '\0') return state == 0 ? static_cast<int>(index) : -1;
    if (state < 2) return -1;
    ++p;
    if (state == 2) {
        while (space(*p)) ++p;
        if (*p++ != '=') return -1;
    }
    while (space(*p)) ++p;
    if (*p != '\0') return -1;
    if (target != nullptr && target[index] != 0) return -1;
    return static_cast<int>(index);
}

TEST(Base64Decode, AgreesWithThePlainStateMachine) {
    std::mt19937 random(20261222);
    const std::string kChars = "AQgw/+Zz09 \t\r\n=*";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = random() % 24;
        for (std::size_t i = 0; i < length; ++i) text += kChars[random() % kChars.size()];
        if (round % 3 == 0) text = LibraryEncode(RandomBytes(random() % 20));
        const std::size_t capacity = random() % 20;
        SCOPED_TRACE(testing::Message() << '"' << text << "\" capacity " << capacity);
        ByteVec ours(capacity + 1, 0xEE), reference(capacity + 1, 0xEE);
        ASSERT_EQ(Base64Decode(text.c_str(), ours.data(), capacity),
                  ReferenceDecode(text.c_str(), reference.data(), capacity));
        ASSERT_EQ(ours, reference);
        ASSERT_EQ(Base64Decode(text.c_str(), nullptr, 0), ReferenceDecode(text.c_str(), nullptr, 0));
    }
}

// The decoder takes 16 characters (12 bytes) at a time while all are in the
// alphabet and the target has room; each byte value at each position of
// texts around that size, and each capacity, must still give the plain
// state machine's result and bytes.
TEST(Base64Decode, BlocksAgreeWithThePlainStateMachine) {
    for (const std::size_t n : {11u, 12u, 13u, 23u, 24u, 25u, 36u}) {
        const std::string clean = LibraryEncode(RandomBytes(n));
        for (std::size_t at = 0; at < clean.size(); ++at) {
            for (int byte = 1; byte < 256; ++byte) {
                std::string text = clean;
                text[at] = static_cast<char>(byte);
                // Every capacity for one of the characters, a roomy one for the rest.
                const bool every_capacity = byte == ' ' || byte == 'A';
                for (std::size_t capacity = every_capacity ? 0 : n + 2; capacity <= n + 2; ++capacity) {
                    SCOPED_TRACE(testing::Message() << '"' << text << "\" capacity " << capacity);
                    ByteVec ours(capacity + 1, 0xEE), reference(capacity + 1, 0xEE);
                    ASSERT_EQ(Base64Decode(text.c_str(), ours.data(), capacity),
                              ReferenceDecode(text.c_str(), reference.data(), capacity));
                    ASSERT_EQ(ours, reference);
                }
                ASSERT_EQ(Base64Decode(text.c_str(), nullptr, 0), ReferenceDecode(text.c_str(), nullptr, 0));
            }
        }
    }
}

TEST(Base64DecodeLine, DecodesTheFirstBlankDelimitedWord) {
    struct Case {
        const char* why;
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"blanks around, another word after", "  YWJj  extra", "abc"},
        {"tabs", "\tYWJj\tZZZZ", "abc"},
        {"the word alone", "YWJj", "abc"},
        {"line breaks do not end the word", "YW\r\nJj", "abc"},
        {"a trailing line break", "YQ==\r\n", "a"},
        {"a second word of valid Base64 is not read", "YWJj YWJj", "abc"},
        {"padding then a word", "YQ== x", "a"},
        {"empty", "", ""},
        {"blanks only", "  \t ", ""},
        {"a bad first word", "!!!! YWJj", std::nullopt},
        {"a first word cut short", "YWI YWJj", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ByteVec target(64);
        const int n = Base64DecodeLine(c.text, target.data(), target.size());
        ASSERT_EQ(n >= 0, c.bytes.has_value()) << n;
        if (c.bytes) {
            target.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(target, Text(*c.bytes));
        }
    }
}

TEST(Base64DecodeLine, KeepsTheCapacityRules) {
    std::uint8_t target[4] = {};
    EXPECT_EQ(Base64DecodeLine(" YQ== rest", target, 1), -1);
    EXPECT_EQ(Base64DecodeLine(" YQ== rest", target, 2), 1);
    EXPECT_EQ(target[0], 'a');
}

// ---- Wrapping -----------------------------------------------------------------

// WrapBase64 into a zero-filled target far larger than needed; the text up to
// the first NUL, and whether anything at all was written behind it.
std::string Wrap(const ByteVec& source, bool* wrote_past_text = nullptr) {
    std::vector<char> target(2 * source.size() + 256, '\0');
    WrapBase64(target.data(), source.data(), source.size());
    const std::string text(target.data());
    if (wrote_past_text != nullptr)
        *wrote_past_text = std::any_of(target.begin() + static_cast<std::ptrdiff_t>(text.size()),
                                       target.end(), [](char ch) { return ch != '\0'; });
    return text;
}

TEST(WrapBase64, SeventyCharactersALineEachEndedByCrLf) {
    struct Case {
        std::size_t source_length;
        std::vector<std::size_t> line_lengths;
    };
    const Case cases[] = {
        {3, {4}},           {1, {4}},
        {51, {68}},         {52, {70, 2}},  // 72 characters
        {105, {70, 70}},                    // 140 characters: no empty line after the last
        {106, {70, 70, 4}}, {210, {70, 70, 70, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_length);
        const ByteVec source = RandomBytes(c.source_length);
        bool wrote_past = true;
        const std::string text = Wrap(source, &wrote_past);
        EXPECT_FALSE(wrote_past);
        std::string expected;
        const std::string flat = LibraryEncode(source);
        std::size_t at = 0;
        for (std::size_t len : c.line_lengths) {
            expected += flat.substr(at, len) + "\r\n";
            at += len;
        }
        ASSERT_EQ(at, flat.size());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(WrapBase64ToString(source), expected);
    }
}

TEST(WrapBase64, ThreeBytes) { EXPECT_EQ(Wrap(Text("abc")), "YWJj\r\n"); }

}  // namespace
}  // namespace varnel
