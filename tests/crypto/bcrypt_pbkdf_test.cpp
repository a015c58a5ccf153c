#include "crypto/bcrypt_pbkdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.hpp"

namespace varnel {
namespace {

using test::FromHex;
using test::ToHex;

struct Vector {
    std::string_view passphrase_hex;
    std::string_view salt_hex;
    std::uint32_t rounds;
    std::string_view key_hex;
};

// OpenBSD's bcrypt_pbkdf regression vectors (also published by pyca/bcrypt):
// NUL bytes inside the pass phrase and salt, outputs of 16 to 256 bytes
// (strides 1 to 8) and several round counts.
constexpr Vector kVectors[] = {
    {"70617373776f7264", "73616c74", 4, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
    {"70617373776f7264", "00", 4, "c12b566235eee04c212598970a579a67"},
    {"00", "73616c74", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
    {"70617373776f726400", "73616c7400", 4,
     "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
    {"7061737300776f72", "7361006c", 4, "c2bffd9db38f6569efef4372f4de83c0"},
    {"7061737300776f7264", "7361006c74", 4, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
    {"70617373776f7264", "73616c74", 8,
     "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec76227ea66088b849b20ab7aa478010246"
     "e74bba51723fefa9f9474d6508845e8d"},
    {"70617373776f7264", "73616c74", 42, "833cf0dcf56db65608e8f0dc0ce882bd"},
    {"0db3ac94b3ee53284f4a22893b3c24ae", "3a62f0f0dbcef823cfcc854856ea1028", 8,
     "204438175eee7ce136c91b49a67923ff"},
    {"0db3ac94b3ee53284f4a22893b3c24ae", "3a62f0f0dbcef823cfcc854856ea1028", 8,
     "2054b9fff34e3721440334746828e9ed38de4b72e0a69adc170a13b5e8d646385ea4034ae6d26600ee2332c5ed40ad55"
     "7c86e3403fbb30e4e1dc1ae06b99a071368f518d2c426651c9e7e437fd6c915b1bbfc3a4cea71491490ea7afb7dd0290"
     "a678a4f441128db1792eab2776b21eb4238e0715add4127dff44e4b3e4cc4c4f9970083f3f74bd698873fdf648844f75"
     "c9bf7f9e0c4d9e5d89a7783997492966616707611cb901de31a19726b6e08c3a8001661f2d5c9dcc33b4aa072f90dd0b"
     "3f548d5eeba4211397e2fb062e526e1d68f46a4ce256185b4badc2685fbe78e1c7657b59f83ab9ab80cf9318d6add1f5"
     "933f12d6f36182c8e8115f68030a1244"},
    {"e1bd88ceb4cf85cf83cf83ceb5cf8dcf82", "cea4ceb7cebbceadcebcceb1cf87cebfcf82", 8,
     "43666c9b09ef33ed8c27e8e8f3e2d8e6"},
};

TEST(BcryptPbkdf, PublishedVectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(std::string(v.passphrase_hex) + " / " + std::string(v.salt_hex) + " / " +
                     std::to_string(v.rounds) + " rounds");
        const auto pass = FromHex(v.passphrase_hex);
        const auto salt = FromHex(v.salt_hex);
        const auto expected = FromHex(v.key_hex);
        std::vector<std::uint8_t> key(expected.size());
        ASSERT_EQ(BcryptPbkdf({reinterpret_cast<const char*>(pass.data()), pass.size()}, salt, v.rounds, key),
                  KdfStatus::Ok);
        EXPECT_EQ(ToHex(key), v.key_hex);
    }
}

// Output lengths that are not a multiple of the stride leave the last block
// short; the bytes a longer output shares with a shorter one of the same
// stride must agree.
TEST(BcryptPbkdf, OutputLayoutAcrossLengths) {
    const std::vector<std::uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    auto derive = [&](std::size_t n) {
        std::vector<std::uint8_t> out(n);
        EXPECT_EQ(BcryptPbkdf("layout", salt, 2, out), KdfStatus::Ok);
        return out;
    };
    const auto k32 = derive(32);
    const auto k33 = derive(33);  // stride 2: block 1 at even places (17 bytes), block 2 at odd ones
    const auto k64 = derive(64);
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(k33[2 * i], k64[2 * i]);
        EXPECT_EQ(k33[2 * i + 1], k64[2 * i + 1]);
        EXPECT_EQ(k33[2 * i], k32[i]);
    }
    EXPECT_EQ(k33[32], k64[32]);
}

TEST(BcryptPbkdf, RefusesBeforeAnyWork) {
    const std::vector<std::uint8_t> salt(16, 7);
    const std::vector<std::uint8_t> long_salt(kMaxBcryptSaltLength + 1, 7);
    struct Case {
        const char* why;
        std::string_view passphrase;
        std::span<const std::uint8_t> salt;
        std::uint32_t rounds;
        std::size_t out_length;
        KdfStatus expected;
    };
    const Case cases[] = {
        // OpenSSH refuses an empty pass phrase: a clear key has cipher "none".
        {"empty pass phrase", "", salt, 16, 48, KdfStatus::Invalid},
        {"empty salt", "pass", {}, 16, 48, KdfStatus::Invalid},
        {"zero rounds", "pass", salt, 0, 48, KdfStatus::Invalid},
        {"nothing to derive", "pass", salt, 16, 0, KdfStatus::Invalid},
        // 32 blocks of 32 bytes is all the stride layout places.
        {"output over 1024 bytes", "pass", salt, 16, kMaxBcryptOutputLength + 1, KdfStatus::Invalid},
        // A file asking for this many rounds would stall the caller.
        {"rounds over the ceiling", "pass", salt, kMaxBcryptRounds + 1, 48, KdfStatus::LimitExceeded},
        {"most rounds a file can say", "pass", salt, 0xffffffff, 48, KdfStatus::LimitExceeded},
        {"salt over the ceiling", "pass", long_salt, 16, 48, KdfStatus::LimitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::uint8_t> out(c.out_length, 0xaa);
        EXPECT_EQ(BcryptPbkdf(c.passphrase, c.salt, c.rounds, out), c.expected);
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.out_length, 0)) << "a refused call must leave no bytes";
    }
    // The ceilings themselves are accepted.
    std::vector<std::uint8_t> out(kMaxBcryptOutputLength);
    EXPECT_EQ(BcryptPbkdf("pass", salt, 1, out), KdfStatus::Ok);
}

}  // namespace
}  // namespace varnel
