#include "crypto/argon2_kdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

using test::ToHex;

// RFC 9106 section 5: 32 bytes of 01 as the password, 16 of 02 as the salt,
// 8 of 03 as the secret, 12 of 04 as associated data; 32 KiB, 3 passes,
// 4 lanes, version 0x13, a 32-byte tag.
TEST(Argon2Derive, Rfc9106Vectors) {
    const std::vector<std::uint8_t> password(32, 0x01);
    const std::vector<std::uint8_t> salt(16, 0x02);
    const std::vector<std::uint8_t> secret(8, 0x03);
    const std::vector<std::uint8_t> associated(12, 0x04);
    struct Case {
        Argon2Flavour flavour;
        const char* name;
        std::string_view tag_hex;
    };
    const Case cases[] = {
        {Argon2Flavour::Argon2d, "Argon2d",
         "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
        {Argon2Flavour::Argon2i, "Argon2i",
         "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
        {Argon2Flavour::Argon2id, "Argon2id",
         "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Argon2Params params{c.flavour, 32, 3, 4, salt, secret, associated};
        std::vector<std::uint8_t> tag(32);
        ASSERT_EQ(
            Argon2Derive(params, {reinterpret_cast<const char*>(password.data()), password.size()}, tag),
            KdfStatus::Ok);
        EXPECT_EQ(ToHex(tag), c.tag_hex);
    }
}

// The argon2 tool (Debian's argon2 package) on the plain inputs a key file
// uses: pass phrase and salt only, here at puttygen's memory and lanes and
// with the 80 bytes a PuTTY key derives. The pass phrase goes on its input.
TEST(Argon2Derive, MatchesTheArgon2Tool) {
    if (!test::HaveTool("argon2")) GTEST_SKIP() << "argon2 is not installed";
    const std::string salt_text = "ppk-salt-16bytes";
    const std::vector<std::uint8_t> salt(salt_text.begin(), salt_text.end());
    struct Case {
        Argon2Flavour flavour;
        const char* option;
        std::uint32_t memory_log2, passes, lanes;
    };
    const Case cases[] = {
        {Argon2Flavour::Argon2id, "-id", 13, 8, 1},
        {Argon2Flavour::Argon2i, "-i", 13, 3, 1},
        {Argon2Flavour::Argon2d, "-d", 12, 2, 2},
        {Argon2Flavour::Argon2id, "-id", 10, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " m=2^" + std::to_string(c.memory_log2) +
                     " t=" + std::to_string(c.passes) + " p=" + std::to_string(c.lanes));
        const auto tool =
            test::Run("printf '%s' 'correct horse' | argon2 " + salt_text + " " + c.option + " -m " +
                      std::to_string(c.memory_log2) + " -t " + std::to_string(c.passes) + " -p " +
                      std::to_string(c.lanes) + " -l 80 -r");
        ASSERT_EQ(tool.exit_code, 0);
        const Argon2Params params{c.flavour, 1u << c.memory_log2, c.passes, c.lanes, salt};
        std::vector<std::uint8_t> out(80);
        ASSERT_EQ(Argon2Derive(params, "correct horse", out), KdfStatus::Ok);
        EXPECT_EQ(ToHex(out) + "\n", tool.output);
    }
}

TEST(Argon2Derive, RefusesBeforeAnyWork) {
    const std::vector<std::uint8_t> salt(16, 9);
    const std::vector<std::uint8_t> short_salt(7, 9);
    const auto id = Argon2Flavour::Argon2id;
    struct Case {
        const char* why;
        Argon2Params params;
        std::size_t out_length;
        KdfStatus expected;
    };
    const Case cases[] = {
        {"zero passes", {id, 8192, 0, 1, salt}, 32, KdfStatus::Invalid},
        {"zero lanes", {id, 8192, 8, 0, salt}, 32, KdfStatus::Invalid},
        // Argon2 needs two blocks of 1 KiB in each of a lane's four slices.
        {"under 8 KiB per lane", {id, 31, 1, 4, salt}, 32, KdfStatus::Invalid},
        {"salt under 8 bytes", {id, 8192, 1, 1, short_salt}, 32, KdfStatus::Invalid},
        {"output under 4 bytes", {id, 8192, 1, 1, salt}, 3, KdfStatus::Invalid},
        {"output over the ceiling", {id, 8192, 1, 1, salt}, kMaxArgon2OutputLength + 1, KdfStatus::Invalid},
        {"a flavour that is none of the three",
         {static_cast<Argon2Flavour>(7), 8192, 1, 1, salt},
         32,
         KdfStatus::Invalid},
        // The ceilings: a file must not make this process allocate or spin at will.
        {"memory over the ceiling", {id, kMaxArgon2MemoryKib + 1, 1, 1, salt}, 32, KdfStatus::LimitExceeded},
        {"most memory a file can say", {id, 0xffffffff, 1, 1, salt}, 32, KdfStatus::LimitExceeded},
        {"passes over the ceiling", {id, 8192, kMaxArgon2Passes + 1, 1, salt}, 32, KdfStatus::LimitExceeded},
        {"memory times passes over the ceiling",
         {id, kMaxArgon2MemoryKib, 33, 1, salt},
         32,
         KdfStatus::LimitExceeded},
        {"lanes over the ceiling",
         {id, 8192, 1, kMaxArgon2Parallelism + 1, salt},
         32,
         KdfStatus::LimitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::uint8_t> out(c.out_length, 0xaa);
        EXPECT_EQ(Argon2Derive(c.params, "pass", out), c.expected);
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.out_length, 0)) << "a refused call must leave no bytes";
    }
}

// Each input reaches the output; an empty pass phrase is an input like any
// other.
TEST(Argon2Derive, FlavoursAndInputsChangeTheOutput) {
    const std::vector<std::uint8_t> salt(16, 1);
    const std::vector<std::uint8_t> other_salt(16, 2);
    auto derive = [](const Argon2Params& p, std::string_view pass) {
        std::vector<std::uint8_t> out(32);
        EXPECT_EQ(Argon2Derive(p, pass, out), KdfStatus::Ok);
        return out;
    };
    const auto base = derive({Argon2Flavour::Argon2id, 64, 1, 1, salt}, "pass");
    EXPECT_NE(base, derive({Argon2Flavour::Argon2i, 64, 1, 1, salt}, "pass"));
    EXPECT_NE(base, derive({Argon2Flavour::Argon2d, 64, 1, 1, salt}, "pass"));
    EXPECT_NE(base, derive({Argon2Flavour::Argon2id, 64, 1, 1, other_salt}, "pass"));
    EXPECT_NE(base, derive({Argon2Flavour::Argon2id, 64, 2, 1, salt}, "pass"));
    EXPECT_NE(base, derive({Argon2Flavour::Argon2id, 64, 1, 1, salt}, ""));
}

}  // namespace
}  // namespace varnel
