// Key generation: sizes, the RSA exponent 35, DSA parameters, and what a
// failed generation leaves behind.
#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"
#include "ssh/bignum_io.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

// The numbers of a private blob, in blob order.
std::vector<ossl::Bignum> BlobNumbers(const SecureBytes& blob, const char* expected_type) {
    ByteReader in(blob);
    std::string_view type;
    EXPECT_TRUE(in.ReadString(type) && type == expected_type);
    std::vector<ossl::Bignum> numbers;
    while (!in.empty()) {
        numbers.push_back(ossl::NewBignum());
        if (!ReadMpint(in, numbers.back())) break;
    }
    return numbers;
}

TEST(Generate, Sizes) {
    const struct {
        std::int32_t type;
        std::optional<std::int16_t> requested;
        std::int16_t expected;
    } kCases[] = {
        {RSAkey, std::nullopt, 1024}, {RSAkey, 512, 512}, {RSAkey, 2048, 2048}, {DSAkey, std::nullopt, 1024},
        {DSAkey, 256, 512},           {DSAkey, 512, 512}, {DSAkey, 576, 576},   {DSAkey, 1000, 1024},
        {DSAkey, 2048, 2048},         {DSAkey, -3, 512},  // any request below 512 bits
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.requested.value_or(-1));
        Keys keys;
        ASSERT_EQ(keys.Generate(c.type, c.requested), kOk);
        std::int16_t bits = 0;
        ASSERT_EQ(keys.BitCount(c.type, bits), kOk);
        EXPECT_EQ(bits, c.expected);
    }
}

TEST(Generate, RsaKeyIsConsistentWithExponent35) {
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    SecureBytes blob;
    ASSERT_EQ(keys.PrivateKeyData(RSAkey, blob), kOk);
    const auto v = BlobNumbers(blob, "ssh-rsa");  // n e d p q dmp1 dmq1 iqmp
    ASSERT_EQ(v.size(), 8u);
    EXPECT_TRUE(BN_is_word(v[1].get(), 35));

    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bignum t = ossl::NewBignum(), one = ossl::NewBignum();
    ASSERT_TRUE(BN_one(one.get()));
    ASSERT_TRUE(BN_mul(t.get(), v[3].get(), v[4].get(), ctx.get()));
    EXPECT_EQ(BN_cmp(t.get(), v[0].get()), 0) << "n = p q";
    // d e = 1 mod (p - 1) and mod (q - 1); the CRT numbers agree with d.
    for (int i : {3, 4}) {
        ossl::Bignum pm1(BN_dup(v[i].get())), r = ossl::NewBignum();
        ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
        ASSERT_TRUE(BN_mod_mul(r.get(), v[2].get(), v[1].get(), pm1.get(), ctx.get()));
        EXPECT_TRUE(BN_is_one(r.get()));
        ASSERT_TRUE(BN_mod(r.get(), v[2].get(), pm1.get(), ctx.get()));
        EXPECT_EQ(BN_cmp(r.get(), v[i == 3 ? 5 : 6].get()), 0);
    }
    ASSERT_TRUE(BN_mod_mul(t.get(), v[4].get(), v[7].get(), v[3].get(), ctx.get()));
    EXPECT_TRUE(BN_is_one(t.get())) << "iqmp = q^-1 mod p";
}

TEST(Generate, DsaKeyHas160BitQAndMatchingPublicValue) {
    for (std::int16_t bits : {512, 1024, 2048}) {
        SCOPED_TRACE(bits);
        Keys keys;
        ASSERT_EQ(keys.Generate(DSAkey, bits), kOk);
        SecureBytes blob;
        ASSERT_EQ(keys.PrivateKeyData(DSAkey, blob), kOk);
        const auto v = BlobNumbers(blob, "ssh-dss");  // p q g y x
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(BN_num_bits(v[1].get()), 160);
        EXPECT_LT(BN_cmp(v[4].get(), v[1].get()), 0) << "x < q";
        EXPECT_FALSE(BN_is_zero(v[4].get()));
        ossl::BnCtx ctx(BN_CTX_new());
        ossl::Bignum y = ossl::NewBignum();
        ASSERT_TRUE(BN_mod_exp(y.get(), v[2].get(), v[4].get(), v[0].get(), ctx.get()));
        EXPECT_EQ(BN_cmp(y.get(), v[3].get()), 0) << "y = g^x mod p";
    }
}

TEST(Generate, FreshParametersForEveryDsaKey) {
    Keys a, b;
    ASSERT_EQ(a.Generate(DSAkey, 512), kOk);
    ASSERT_EQ(b.Generate(DSAkey, 512), kOk);
    SecureBytes blob_a, blob_b;
    ASSERT_EQ(a.PrivateKeyData(DSAkey, blob_a), kOk);
    ASSERT_EQ(b.PrivateKeyData(DSAkey, blob_b), kOk);
    EXPECT_NE(BN_cmp(BlobNumbers(blob_a, "ssh-dss")[0].get(), BlobNumbers(blob_b, "ssh-dss")[0].get()), 0);
}

// A generation the library refuses keeps the key that was held.
TEST(Generate, FailureKeepsTheHeldKey) {
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 512), kOk);
    ASSERT_EQ(keys.Generate(DSAkey, 512), kOk);
    Bytes rsa_before, dsa_before;
    ASSERT_EQ(keys.FingerPrintData(RSAkey, rsa_before), kOk);
    ASSERT_EQ(keys.FingerPrintData(DSAkey, dsa_before), kOk);

    for (std::int16_t bad : {0, 16, -1024}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(keys.Generate(RSAkey, bad), kErrGenerate);
    }
    EXPECT_EQ(keys.Generate(4, 512), kErrInvalidKeyType);
    EXPECT_EQ(keys.Generate(-1), kErrInvalidKeyType);

    Bytes rsa_after, dsa_after;
    ASSERT_EQ(keys.FingerPrintData(RSAkey, rsa_after), kOk);
    ASSERT_EQ(keys.FingerPrintData(DSAkey, dsa_after), kOk);
    EXPECT_EQ(rsa_before, rsa_after);
    EXPECT_EQ(dsa_before, dsa_after);
}

}  // namespace
}  // namespace varnel
