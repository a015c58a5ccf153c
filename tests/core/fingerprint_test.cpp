// Fingerprints and Bubble Babble: what is digested, digest selection, the
// text form, and the encoding itself.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <varnel/keys.hpp>

#include "model/bubble_babble.hpp"

namespace varnel {
namespace {

Bytes DigestBytes(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

class FingerprintTest : public testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override { ASSERT_EQ(keys_.Generate(GetParam(), 512), kOk); }
    Keys keys_;
};

TEST_P(FingerprintTest, DigestOfThePublicBlobBySelector) {
    Bytes blob;
    ASSERT_EQ(keys_.PublicKeyData(GetParam(), blob), kOk);
    const Bytes md5 = DigestBytes(EVP_md5(), blob), sha1 = DigestBytes(EVP_sha1(), blob);

    const struct {
        std::optional<std::int32_t> selector;
        const Bytes& expected;
    } kCases[] = {{std::nullopt, md5}, {0, md5}, {2, md5}, {-1, md5}, {kDigestSha1, sha1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.selector.value_or(-100));
        Bytes data;
        ASSERT_EQ(keys_.FingerPrintData(GetParam(), c.selector, data), kOk);
        EXPECT_EQ(data, c.expected);
        // The text form is the same bytes, one character each, not hex.
        std::string text;
        ASSERT_EQ(keys_.FingerPrint(GetParam(), c.selector, text), kOk);
        EXPECT_EQ(text, std::string(c.expected.begin(), c.expected.end()));
    }
    Bytes defaulted;
    ASSERT_EQ(keys_.FingerPrintData(GetParam(), defaulted), kOk);
    EXPECT_EQ(defaulted, md5);
}

TEST_P(FingerprintTest, BubbleBabbleOfTheSha1Digest) {
    Bytes sha1;
    ASSERT_EQ(keys_.FingerPrintData(GetParam(), kDigestSha1, sha1), kOk);
    std::string words;
    ASSERT_EQ(keys_.BubbleBabble(GetParam(), words), kOk);
    EXPECT_EQ(words, BubbleBabbleEncode(sha1));
    ASSERT_EQ(words.size(), 65u);
    EXPECT_EQ(words.front(), 'x');
    EXPECT_EQ(words.back(), 'x');
    for (std::size_t i = 5; i < words.size(); i += 6) EXPECT_EQ(words[i], '-') << "position " << i;
}

TEST_P(FingerprintTest, PrivateNumbersDoNotEnterTheDigest) {
    SecureString xml;
    ASSERT_EQ(keys_.ToXmlString(GetParam(), false, xml), kOk);
    Keys public_only;
    ASSERT_EQ(public_only.FromXmlString(xml), kOk);
    Bytes full, half;
    ASSERT_EQ(keys_.FingerPrintData(GetParam(), full), kOk);
    ASSERT_EQ(public_only.FingerPrintData(GetParam(), half), kOk);
    EXPECT_EQ(full, half);
}

INSTANTIATE_TEST_SUITE_P(BothTypes, FingerprintTest, testing::Values(RSAkey, DSAkey),
                         [](const auto& param_info) { return param_info.param == RSAkey ? "Rsa" : "Dsa"; });

// The published test vectors of the encoding.
TEST(BubbleBabble, PublishedVectors) {
    const struct {
        const char* input;
        const char* expected;
    } kCases[] = {
        {"", "xexax"},
        {"1234567890", "xesef-disof-gytuf-katof-movif-baxux"},
        {"Pineapple", "xigak-nyryk-humil-bosek-sonax"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        const std::string in = c.input;
        EXPECT_EQ(BubbleBabbleEncode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}),
                  c.expected);
    }
}

TEST(FingerPrint, TypeFourIsInvalidWhateverIsHeld) {
    Keys keys;
    ASSERT_EQ(keys.Generate(DSAkey, 512), kOk);
    std::string text;
    EXPECT_EQ(keys.FingerPrint(4, text), kErrInvalidKeyType);
    EXPECT_EQ(keys.FingerPrint(RSAkey, text), kErrNotLoaded);
    EXPECT_EQ(keys.BubbleBabble(RSAkey, text), kErrNotLoaded);
}

}  // namespace
}  // namespace varnel
