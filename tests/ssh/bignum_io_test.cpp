// Big numbers in an SshBuffer: SSH2 mpints (written and read), SSH1 and
// SSH.com big numbers (read).
#include "ssh/bignum_io.hpp"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <string>
#include <vector>

#include "crypto/ossl.hpp"

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec Contents(const SshBuffer& b) { return ByteVec(b.Data(), b.Data() + b.Remaining()); }

SshBuffer BufferOf(const ByteVec& bytes) {
    SshBuffer b;
    b.Append(bytes.data(), bytes.size());
    return b;
}

ossl::Bignum FromHex(const char* hex) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    return ossl::Bignum(bn);
}

std::string Hex(const BIGNUM* bn) {
    char* text = BN_bn2hex(bn);
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// Compares by value, so "102" and "0102" are the same number.
::testing::AssertionResult HasValue(const BIGNUM* bn, const char* hex) {
    const ossl::Bignum expected = FromHex(hex);
    if (BN_cmp(bn, expected.get()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "value " << Hex(bn) << ", expected " << hex;
}

TEST(Mpint, WriteMpint) {
    struct Case {
        const char* hex;  // BN_hex2bn form, "-" for negative
        ByteVec expected;
    };
    const Case cases[] = {
        {"0", {0, 0, 0, 0}},
        {"1", {0, 0, 0, 1, 0x01}},
        {"7F", {0, 0, 0, 1, 0x7F}},
        {"80", {0, 0, 0, 2, 0x00, 0x80}},
        {"FF", {0, 0, 0, 2, 0x00, 0xFF}},
        {"100", {0, 0, 0, 2, 0x01, 0x00}},
        {"7FFF", {0, 0, 0, 2, 0x7F, 0xFF}},
        {"8000", {0, 0, 0, 3, 0x00, 0x80, 0x00}},
        {"9A378F9B2E332A7", {0, 0, 0, 8, 0x09, 0xA3, 0x78, 0xF9, 0xB2, 0xE3, 0x32, 0xA7}},
        // Keys never hold negative numbers; the rule gives two's complement.
        {"-1", {0, 0, 0, 1, 0xFF}},
        {"-7F", {0, 0, 0, 1, 0x81}},
        {"-80", {0, 0, 0, 2, 0xFF, 0x80}},
        {"-81", {0, 0, 0, 2, 0xFF, 0x7F}},
        {"-100", {0, 0, 0, 2, 0xFF, 0x00}},
        {"-1234", {0, 0, 0, 2, 0xED, 0xCC}},
        {"-DEADBEEF", {0, 0, 0, 5, 0xFF, 0x21, 0x52, 0x41, 0x11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        ossl::Bignum n = FromHex(c.hex);
        ASSERT_TRUE(n);
        SshBuffer b;
        WriteMpint(b, n.get());
        EXPECT_EQ(Contents(b), c.expected);
    }
}

TEST(Mpint, ReadMpint) {
    struct Case {
        const char* why;
        ByteVec input;
        std::uint32_t result;
        const char* hex;  // value afterwards; "2A" is the value before
        std::uint32_t remaining_after;
    };
    const Case cases[] = {
        {"the empty string is zero", {0, 0, 0, 0}, 0, "0", 0},
        {"0x80 with its sign byte", {0, 0, 0, 2, 0x00, 0x80}, 2, "80", 0},
        {"a set top bit is no sign", {0, 0, 0, 1, 0x80}, 1, "80", 0},
        {"leading zero bytes vanish", {0, 0, 0, 4, 0, 0, 0x01, 0x02}, 4, "102", 0},
        {"what follows stays", {0, 0, 0, 1, 0x05, 0xAA}, 1, "5", 1},
        {"too short a length field: unchanged", {0, 0, 1}, 0, "2A", 3},
        {"string cut short: unchanged", {0, 0, 0, 3, 0x01, 0x02}, 0, "2A", 2},
        {"string too long: unchanged", {0, 4, 0, 1, 0x01}, 0, "2A", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SshBuffer b = BufferOf(c.input);
        ossl::Bignum n = FromHex("2A");
        EXPECT_EQ(ReadMpint(b, n.get()), c.result);
        EXPECT_TRUE(HasValue(n.get(), c.hex));
        EXPECT_EQ(b.Remaining(), c.remaining_after);
    }
}

TEST(Mpint, NonNegativeNumbersRoundTrip) {
    for (int bits : {1, 7, 8, 9, 160, 1023, 1024, 2048, 4096}) {
        SCOPED_TRACE(bits);
        ossl::Bignum n(BN_new());
        // Top bit set: the length is known exactly.
        ASSERT_EQ(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
        SshBuffer b;
        WriteMpint(b, n.get());
        const std::uint32_t bytes = static_cast<std::uint32_t>((bits + 7) / 8 + (bits % 8 == 0 ? 1 : 0));
        EXPECT_EQ(b.Remaining(), 4 + bytes);
        ossl::Bignum back(BN_new());
        EXPECT_EQ(ReadMpint(b, back.get()), bytes);
        EXPECT_EQ(BN_cmp(n.get(), back.get()), 0);
        EXPECT_EQ(b.Remaining(), 0u);
    }
}

TEST(Ssh1Bignum, ReadSsh1Bignum) {
    struct Case {
        const char* why;
        ByteVec input;
        std::uint32_t result;
        const char* hex;
        std::uint32_t remaining_after;
    };
    const Case cases[] = {
        {"bit count 0 is zero", {0, 0}, 2, "0", 0},
        {"8 bits", {0, 8, 0xFF}, 3, "FF", 0},
        {"9 bits take 2 bytes", {0, 9, 0x01, 0x02}, 4, "102", 0},
        {"16 bits, rest stays", {0, 16, 0xAB, 0xCD, 0xEF}, 4, "ABCD", 1},
        {"big-endian count", {0x01, 0x00, 0x80}, 0, "2A", 1},
        // Count consumed, value missing.
        {"9 bits, one byte present", {0, 9, 0x01}, 0, "2A", 1},
        // Nothing consumed.
        {"one byte only", {0}, 0, "2A", 1},
        {"nothing", {}, 0, "2A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SshBuffer b = BufferOf(c.input);
        ossl::Bignum n = FromHex("2A");
        EXPECT_EQ(ReadSsh1Bignum(b, n.get()), c.result);
        EXPECT_TRUE(HasValue(n.get(), c.hex));
        EXPECT_EQ(b.Remaining(), c.remaining_after);
    }
}

TEST(Ssh1Bignum, ReadsA1024BitModulus) {
    ossl::Bignum n(BN_new());
    ASSERT_EQ(BN_rand(n.get(), 1024, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
    ByteVec input = {0x04, 0x00};
    input.resize(2 + 128);
    BN_bn2bin(n.get(), input.data() + 2);
    SshBuffer b = BufferOf(input);
    ossl::Bignum back(BN_new());
    EXPECT_EQ(ReadSsh1Bignum(b, back.get()), 130u);
    EXPECT_EQ(BN_cmp(n.get(), back.get()), 0);
}

TEST(SshComBignum, ReadSshComBignum) {
    struct Case {
        const char* why;
        ByteVec input;
        std::uint32_t result;
        const char* hex;
        std::uint32_t remaining_after;
    };
    const Case cases[] = {
        {"5 bits", {0, 0, 0, 5, 0x1F}, 5, "1F", 0},
        {"9 bits take 2 bytes, rest stays", {0, 0, 0, 9, 0x01, 0xFF, 0x77}, 6, "1FF", 1},
        // Bit counts up to 4 fail, count consumed: the reader's leading zero
        // word relies on it.
        {"4 bits", {0, 0, 0, 4, 0x0F}, 0, "2A", 1},
        {"a zero word", {0, 0, 0, 0, 0x0F}, 0, "2A", 1},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0, "2A", 1},
        {"most negative count", {0x80, 0, 0, 0, 0x01}, 0, "2A", 1},
        {"value cut short", {0, 0, 0, 16, 0x01}, 0, "2A", 1},
        {"largest positive count", {0x7F, 0xFF, 0xFF, 0xFF, 0x01}, 0, "2A", 1},
        {"fewer than 4 bytes", {0, 0, 5}, 0, "2A", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SshBuffer b = BufferOf(c.input);
        ossl::Bignum n = FromHex("2A");
        EXPECT_EQ(ReadSshComBignum(b, n.get()), c.result);
        EXPECT_TRUE(HasValue(n.get(), c.hex));
        EXPECT_EQ(b.Remaining(), c.remaining_after);
    }
}

TEST(SshComBignum, AbsentNumberIsConsumedAndDiscarded) {
    SshBuffer b = BufferOf({0, 0, 0, 12, 0x0A, 0xBC, 0x55});
    EXPECT_EQ(ReadSshComBignum(b, nullptr), 6u);
    EXPECT_EQ(Contents(b), ByteVec{0x55});
}

}  // namespace
}  // namespace varnel
