// Big numbers: SSH2 mpints written to an SshBuffer, and SSH2 mpints, SSH1
// and SSH.com numbers read through the checked cursor.
#include "ssh/bignum_io.hpp"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <string>
#include <vector>

#include "crypto/ossl.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec Contents(const SshBuffer& b) { return ByteVec(b.Data(), b.Data() + b.Remaining()); }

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

// The readers go through the checked cursor: a read that fails consumes
// nothing and leaves the number as it was ("2A").
struct ReadCase {
    const char* why;
    ByteVec input;
    bool ok;
    const char* hex;  // the value afterwards
    std::size_t remaining_after;
};

template <class Read>
void RunReadCases(std::initializer_list<ReadCase> cases, Read read) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.why);
        ByteReader in(c.input);
        ossl::Bignum n = FromHex("2A");
        EXPECT_EQ(read(in, n), c.ok);
        EXPECT_TRUE(HasValue(n.get(), c.hex));
        EXPECT_EQ(in.size(), c.ok ? c.remaining_after : c.input.size());
    }
}

TEST(Mpint, ReadMpint) {
    RunReadCases(
        {
            {"the empty string is zero", {0, 0, 0, 0}, true, "0", 0},
            {"0x80 with its sign byte", {0, 0, 0, 2, 0x00, 0x80}, true, "80", 0},
            {"a set top bit is no sign", {0, 0, 0, 1, 0x80}, true, "80", 0},
            {"leading zero bytes vanish", {0, 0, 0, 4, 0, 0, 0x01, 0x02}, true, "102", 0},
            {"what follows stays", {0, 0, 0, 1, 0x05, 0xAA}, true, "5", 1},
            {"too short a length field", {0, 0, 1}, false, "2A", 0},
            {"string cut short", {0, 0, 0, 3, 0x01, 0x02}, false, "2A", 0},
            {"string too long", {0, 4, 0, 1, 0x01}, false, "2A", 0},
        },
        [](ByteReader& in, ossl::Bignum& n) { return ReadMpint(in, n); });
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
        ByteReader in(std::span(b.Data(), b.Remaining()));
        ossl::Bignum back(BN_new());
        EXPECT_TRUE(ReadMpint(in, back));
        EXPECT_EQ(BN_cmp(n.get(), back.get()), 0);
        EXPECT_TRUE(in.empty());
    }
}

TEST(Ssh1Bignum, ReadSsh1Bignum) {
    RunReadCases(
        {
            {"bit count 0 is zero", {0, 0}, true, "0", 0},
            {"8 bits", {0, 8, 0xFF}, true, "FF", 0},
            {"9 bits take 2 bytes", {0, 9, 0x01, 0x02}, true, "102", 0},
            {"16 bits, rest stays", {0, 16, 0xAB, 0xCD, 0xEF}, true, "ABCD", 1},
            {"big-endian count", {0x01, 0x00, 0x80}, false, "2A", 0},
            {"9 bits, one byte present", {0, 9, 0x01}, false, "2A", 0},
            {"one byte only", {0}, false, "2A", 0},
            {"nothing", {}, false, "2A", 0},
        },
        [](ByteReader& in, ossl::Bignum& n) { return ReadSsh1Bignum(in, n); });
}

TEST(Ssh1Bignum, ReadsA1024BitModulus) {
    ossl::Bignum n(BN_new());
    ASSERT_EQ(BN_rand(n.get(), 1024, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
    ByteVec input = {0x04, 0x00};
    input.resize(2 + 128);
    BN_bn2bin(n.get(), input.data() + 2);
    ByteReader in(input);
    ossl::Bignum back(BN_new());
    EXPECT_TRUE(ReadSsh1Bignum(in, back));
    EXPECT_EQ(BN_cmp(n.get(), back.get()), 0);
    EXPECT_TRUE(in.empty());
}

TEST(SshComBignum, ReadSshComBignum) {
    RunReadCases(
        {
            {"5 bits", {0, 0, 0, 5, 0x1F}, true, "1F", 0},
            {"9 bits take 2 bytes, rest stays", {0, 0, 0, 9, 0x01, 0xFF, 0x77}, true, "1FF", 1},
            {"4 bits", {0, 0, 0, 4, 0x0F}, false, "2A", 0},
            {"a zero word", {0, 0, 0, 0, 0x0F}, false, "2A", 0},
            {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, "2A", 0},
            {"most negative count", {0x80, 0, 0, 0, 0x01}, false, "2A", 0},
            {"value cut short", {0, 0, 0, 16, 0x01}, false, "2A", 0},
            {"largest positive count", {0x7F, 0xFF, 0xFF, 0xFF, 0x01}, false, "2A", 0},
            {"fewer than 4 bytes", {0, 0, 5}, false, "2A", 0},
        },
        [](ByteReader& in, ossl::Bignum& n) { return ReadSshComBignum(in, &n); });
}

TEST(SshComBignum, AbsentNumberIsConsumedAndDiscarded) {
    const ByteVec input{0, 0, 0, 12, 0x0A, 0xBC, 0x55};
    ByteReader in(input);
    EXPECT_TRUE(ReadSshComBignum(in, nullptr));
    EXPECT_EQ(ByteVec(in.rest().begin(), in.rest().end()), ByteVec{0x55});
}

}  // namespace
}  // namespace varnel
