// SshBuffer: the limits of reservation and growth, and the integer and
// string encodings (read back through the checked cursor: tests/ssh/reader_test.cpp).
#include "ssh/buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec Contents(const SshBuffer& b) { return ByteVec(b.Data(), b.Data() + b.Remaining()); }

// n bytes that differ from position to position, so a misplaced move shows.
ByteVec Pattern(std::size_t n, std::uint8_t seed = 0) {
    ByteVec v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return v;
}

void AppendAll(SshBuffer& b, const ByteVec& bytes) { b.Append(bytes.data(), bytes.size()); }

SshBuffer BufferOf(const ByteVec& bytes) {
    SshBuffer b;
    AppendAll(b, bytes);
    return b;
}

// ---- Reservation and growth ---------------------------------------------------

TEST(SshBufferGrowth, NewBufferHolds4095BytesAndThe4096thGrowsIt) {
    SshBuffer b;
    EXPECT_EQ(b.Capacity(), 4096u);
    EXPECT_EQ(b.Remaining(), 0u);
    const ByteVec first = Pattern(4095);
    AppendAll(b, first);
    EXPECT_EQ(b.Capacity(), 4096u);
    EXPECT_EQ(b.Remaining(), 4095u);
    const std::uint8_t last = 0xEE;
    b.Append(&last, 1);
    EXPECT_EQ(b.Capacity(), 4096u + 1 + 32768);
    ByteVec expected = first;
    expected.push_back(last);
    EXPECT_EQ(Contents(b), expected);
}

TEST(SshBufferGrowth, SingleAppendLimitIs1MiB) {
    struct Case {
        std::size_t length;
        bool accepted;
    };
    const std::uint8_t head[] = {1, 2, 3};
    for (const Case c : {Case{1048576, true}, Case{1048577, false}}) {
        SCOPED_TRACE(c.length);
        const ByteVec big = Pattern(c.length);
        SshBuffer b;
        b.Append(head, sizeof head);
        AppendAll(b, big);
        if (c.accepted) {
            EXPECT_EQ(b.Remaining(), 3 + c.length);
            EXPECT_EQ(b.Capacity(), 4096 + c.length + 32768);
            EXPECT_EQ(std::memcmp(b.Data() + 3, big.data(), big.size()), 0);
        } else {
            EXPECT_EQ(Contents(b), ByteVec(head, head + 3));
            EXPECT_EQ(b.Capacity(), 4096u);
            EXPECT_EQ(b.Reserve(c.length), nullptr);
            b.WriteString(big.data(), big.size());  // the length field alone goes in
            EXPECT_EQ(b.Remaining(), 3u + 4);
        }
    }
}

TEST(SshBufferGrowth, LengthOfMinusOneIsRefused) {
    // A failed decoder's -1, passed on as a length, adds nothing.
    SshBuffer b;
    const std::uint8_t byte = 7;
    b.Append(&byte, 1);
    const int failed = -1;
    b.Append(&byte, static_cast<std::size_t>(failed));
    b.Append(&byte, static_cast<std::uint32_t>(failed));
    EXPECT_EQ(b.Reserve(static_cast<std::size_t>(failed)), nullptr);
    EXPECT_EQ(Contents(b), ByteVec{7});
    EXPECT_EQ(b.Capacity(), 4096u);
}

TEST(SshBufferGrowth, CapacityStopsAt10MiB) {
    const ByteVec mib = Pattern(1048576, 3);
    SshBuffer b;
    // Each 1 MiB append grows the storage by 1 MiB + 32 KiB: nine fit.
    for (int i = 1; i <= 9; ++i) {
        AppendAll(b, mib);
        ASSERT_EQ(b.Remaining(), i * 1048576u);
        ASSERT_EQ(b.Capacity(), 4096u + i * (1048576u + 32768u));
    }
    const std::uint32_t capacity = b.Capacity();  // 9,736,192
    AppendAll(b, mib);                            // would need 10,817,536
    EXPECT_EQ(b.Remaining(), 9 * 1048576u);
    EXPECT_EQ(b.Capacity(), capacity);

    // Growth to exactly the largest capacity is allowed, one byte more is not:
    // the new capacity is capacity + n + 32,768.
    const std::size_t to_limit = SshBuffer::kMaxCapacity - capacity - 32768;  // 716,800
    EXPECT_EQ(b.Reserve(to_limit + 1), nullptr);
    EXPECT_EQ(b.Capacity(), capacity);
    EXPECT_EQ(b.Remaining(), 9 * 1048576u);
    ASSERT_NE(b.Reserve(to_limit), nullptr);
    EXPECT_EQ(b.Capacity(), 10485760u);
    EXPECT_EQ(b.Remaining(), 9 * 1048576u + to_limit);
    // The content survived every move.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(std::memcmp(b.Data() + i * 1048576, mib.data(), mib.size()), 0) << i;
}

TEST(SshBufferGrowth, ResetEmptiesWithoutShrinking) {
    SshBuffer b = BufferOf(Pattern(5000));
    const std::uint32_t capacity = b.Capacity();
    b.Reset();
    EXPECT_EQ(b.Remaining(), 0u);
    EXPECT_EQ(b.Capacity(), capacity);
    const std::uint8_t byte = 9;
    b.Append(&byte, 1);
    EXPECT_EQ(Contents(b), ByteVec{9});
}

// Reserve hands out zeros where nothing was ever written, in the first
// storage and past a growth alike, and after Reset what was written there.
TEST(SshBufferRaw, ReservedBytesAreZeroUntilWritten) {
    const auto zeros = [](const std::uint8_t* p, std::size_t n) {
        return ByteVec(p, p + n) == ByteVec(n, 0);
    };
    SshBuffer b;
    const ByteVec head = Pattern(300, 5);
    AppendAll(b, head);
    const std::uint8_t* p = b.Reserve(100);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(zeros(p, 100));
    p = b.Reserve(6000);  // past the first storage
    ASSERT_NE(p, nullptr);
    EXPECT_GT(b.Capacity(), 4096u);
    EXPECT_TRUE(zeros(p, 6000));
    EXPECT_EQ(ByteVec(b.Data(), b.Data() + head.size()), head);
    b.Reset();
    p = b.Reserve(head.size() + 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ByteVec(p, p + head.size()), head);
    EXPECT_TRUE(zeros(p + head.size(), 200));
}

TEST(SshBufferRaw, ReserveHandsOutTheEndOfTheContent) {
    SshBuffer b;
    b.AppendText("ab");
    std::uint8_t* p = b.Reserve(3);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "xyz", 3);
    EXPECT_EQ(b.Remaining(), 5u);
    EXPECT_EQ(Contents(b), (ByteVec{'a', 'b', 'x', 'y', 'z'}));
    EXPECT_NE(b.Reserve(0), nullptr);
    EXPECT_EQ(b.Remaining(), 5u);
}

TEST(SshBufferRaw, CopyHoldsTheContent) {
    SshBuffer b = BufferOf({1, 2, 3, 4});
    SshBuffer copy(b);
    EXPECT_EQ(Contents(copy), (ByteVec{1, 2, 3, 4}));
    copy.Reset();
    EXPECT_EQ(b.Remaining(), 4u);
}

// Load hands every reader a copy of a loaded file that may be larger than one
// append may be: the copy must still hold all of it.
TEST(SshBufferRaw, CopyOfContentLargerThanOneAppend) {
    SshBuffer b;
    const ByteVec chunk(SshBuffer::kMaxAppend, 0x5A);
    b.Append(chunk.data(), chunk.size());
    b.Append(chunk.data(), chunk.size());
    b.Append("tail", 4);
    ASSERT_EQ(b.Remaining(), 2 * SshBuffer::kMaxAppend + 4);
    SshBuffer copy(b);
    ASSERT_EQ(copy.Remaining(), b.Remaining());
    EXPECT_EQ(std::memcmp(copy.Data(), b.Data(), b.Remaining()), 0);
}

// ---- Integers and strings -----------------------------------------------------

TEST(SshBufferEncoding, Uint32IsBigEndian) {
    SshBuffer b;
    b.WriteUint32(0x01020304);
    b.WriteUint32(0xFFFFFFFE);
    b.WriteUint32(0);
    EXPECT_EQ(Contents(b), (ByteVec{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}));
}

TEST(SshBufferEncoding, StringsAreLengthPrefixedWithoutTerminator) {
    SshBuffer b;
    b.WriteText("ssh-rsa");
    b.WriteText("");
    const std::uint8_t binary[] = {0, 0x80, 0};
    b.WriteString(binary, sizeof binary);
    b.WriteText(std::string_view("a\0b", 3));
    const ByteVec expected = {0, 0, 0, 7, 's', 's',  'h', '-', 'r', 's', 'a', 0,   0, 0,  0,
                              0, 0, 0, 3, 0,   0x80, 0,   0,   0,   0,   3,   'a', 0, 'b'};
    EXPECT_EQ(Contents(b), expected);
}

}  // namespace
}  // namespace varnel
