// The checked cursor: every read either succeeds and consumes exactly its
// bytes, or fails and consumes nothing.
#include "ssh/reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

struct Case {
    const char* why;
    std::string input;
    std::function<bool(ByteReader&)> read;
    bool succeeds;
    std::size_t left;  // bytes left after a successful read
};

TEST(ByteReader, ReadsConsumeNothingWhenTheyFail) {
    const std::string max_string_length = Bytes({0x00, 0x04, 0x00, 0x01});  // kMaxString + 1
    const Case kCases[] = {
        {"u8 from nothing", "",
         [](ByteReader& r) {
             std::uint8_t v;
             return r.ReadU8(v);
         },
         false, 0},
        {"u8 exact", "a",
         [](ByteReader& r) {
             std::uint8_t v;
             return r.ReadU8(v) && v == 'a';
         },
         true, 0},
        {"u16 short", "a",
         [](ByteReader& r) {
             std::uint16_t v;
             return r.ReadU16(v);
         },
         false, 0},
        {"u16 long", "abc",
         [](ByteReader& r) {
             std::uint16_t v;
             return r.ReadU16(v) && v == 0x6162;
         },
         true, 1},
        {"u32 short", "abc",
         [](ByteReader& r) {
             std::uint32_t v;
             return r.ReadU32(v);
         },
         false, 0},
        {"u32 exact", Bytes({1, 2, 3, 4}),
         [](ByteReader& r) {
             std::uint32_t v;
             return r.ReadU32(v) && v == 0x01020304;
         },
         true, 0},
        {"u32 of zero is a value, not a failure", Bytes({0, 0, 0, 0}),
         [](ByteReader& r) {
             std::uint32_t v = 7;
             return r.ReadU32(v) && v == 0;
         },
         true, 0},
        {"bytes overlong", "ab",
         [](ByteReader& r) {
             std::span<const std::uint8_t> b;
             return r.ReadBytes(3, b);
         },
         false, 0},
        {"bytes exact", "abc",
         [](ByteReader& r) {
             std::span<const std::uint8_t> b;
             return r.ReadBytes(3, b) && AsText(b) == "abc";
         },
         true, 0},
        {"string length only", Bytes({0, 0, 0, 2}),
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s);
         },
         false, 0},
        {"string shorter than its length", Bytes({0, 0, 0, 3}) + "ab",
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s);
         },
         false, 0},
        {"string exact", Bytes({0, 0, 0, 2}) + "ab",
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s) && s == "ab";
         },
         true, 0},
        {"string with more after it", Bytes({0, 0, 0, 1}) + "ab",
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s) && s == "a";
         },
         true, 1},
        {"string past the ceiling", max_string_length + std::string(ByteReader::kMaxString + 1, 'x'),
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s);
         },
         false, 0},
        {"string past a caller's ceiling", Bytes({0, 0, 0, 3}) + "abc",
         [](ByteReader& r) {
             std::string_view s;
             return r.ReadString(s, 2);
         },
         false, 0},
        {"empty string", Bytes({0, 0, 0, 0}),
         [](ByteReader& r) {
             std::string_view s = "x";
             return r.ReadString(s) && s.empty();
         },
         true, 0},
        {"line without LF when it must have one", "abc",
         [](ByteReader& r) {
             std::string_view l;
             return r.ReadLine(l, false);
         },
         false, 0},
        {"last line without LF", "abc",
         [](ByteReader& r) {
             std::string_view l;
             return r.ReadLine(l) && l == "abc";
         },
         true, 0},
        {"line with CR LF", "ab\r\ncd",
         [](ByteReader& r) {
             std::string_view l;
             return r.ReadLine(l) && l == "ab";
         },
         true, 2},
        {"only one CR is dropped", "ab\r\r\n",
         [](ByteReader& r) {
             std::string_view l;
             return r.ReadLine(l) && l == "ab\r";
         },
         true, 0},
        {"no line in nothing", "",
         [](ByteReader& r) {
             std::string_view l;
             return r.ReadLine(l);
         },
         false, 0},
        {"prefix that is not there", "abc", [](ByteReader& r) { return r.SkipPrefix("abd"); }, false, 0},
        {"prefix", "abc", [](ByteReader& r) { return r.SkipPrefix("ab"); }, true, 1},
        {"mpint", Bytes({0, 0, 0, 2, 0x01, 0x00}),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadMpint(r, n) && BN_get_word(n.get()) == 256;
         },
         true, 0},
        {"mpint of zero is a value", Bytes({0, 0, 0, 0}),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadMpint(r, n) && BN_is_zero(n.get());
         },
         true, 0},
        {"mpint short", Bytes({0, 0, 0, 2, 0x01}),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadMpint(r, n);
         },
         false, 0},
        {"mpint past 16384 bits", Bytes({0, 0, 0x08, 0x02}) + std::string(0x802, '\x7f'),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadMpint(r, n);
         },
         false, 0},
        {"mpint of 16384 bits with its sign byte", Bytes({0, 0, 0x08, 0x01}) + std::string(0x801, '\x00'),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadMpint(r, n);
         },
         true, 0},
        {"SSH1 number short", Bytes({0, 16, 1}),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadSsh1Bignum(r, n);
         },
         false, 0},
        {"SSH1 number past 16384 bits", Bytes({0x40, 0x01}) + std::string(2049, 'x'),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadSsh1Bignum(r, n);
         },
         false, 0},
        {"SSH.com number of 4 bits is refused", Bytes({0, 0, 0, 4, 1}),
         [](ByteReader& r) { return ReadSshComBignum(r, nullptr); }, false, 0},
        {"SSH.com number", Bytes({0, 0, 0, 9, 1, 2}),
         [](ByteReader& r) {
             ossl::Bignum n;
             return ReadSshComBignum(r, &n) && BN_get_word(n.get()) == 258;
         },
         true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        ByteReader reader(c.input);
        const bool ok = c.read(reader);
        EXPECT_EQ(ok, c.succeeds);
        EXPECT_EQ(reader.size(), ok ? c.left : c.input.size()) << "a failed read consumed bytes";
    }
}

TEST(ByteReader, ChildReadersAreViewsOfTheParent) {
    const std::string text = Bytes({0, 0, 0, 3}) + "abc" + "rest";
    ByteReader reader(text);
    ByteReader child;
    ASSERT_TRUE(reader.ReadString(child));
    EXPECT_EQ(child.rest_text(), "abc");
    EXPECT_EQ(child.rest().data(), reinterpret_cast<const std::uint8_t*>(text.data()) + 4) << "no copy";
    EXPECT_EQ(reader.rest_text(), "rest");
}

}  // namespace
}  // namespace varnel
