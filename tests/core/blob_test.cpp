// Key blobs and the key properties built on them.
#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

// Checks the SSH wire form of keys by driving Keys through its text and byte calls and comparing
// the results with blobs built here from length-prefixed fields. The two helpers write one field
// each through a fresh SshBuffer, and joining their results gives a whole blob, which the toy key
// constants do once for several tests. Strings are built from pointer and length, since fields
// contain zero bytes. A magnitude with its top bit set gains a zero sign byte, so 0x8F becomes 00
// 00 00 02 00 8F.
std::string Mpint(std::initializer_list<std::uint8_t> magnitude) {
    ossl::Bignum n(BN_bin2bn(std::data(magnitude), static_cast<int>(magnitude.size()), nullptr));
    SshBuffer b;
    WriteMpint(b, n.get());
    return {reinterpret_cast<const char*>(b.Data()), b.Remaining()};
}

std::string String(std::string_view s) {
    SshBuffer b;
    b.WriteString(s.data(), s.size());
    return {reinterpret_cast<const char*>(b.Data()), b.Remaining()};
}

TEST(PublicKey, RsaBlobOfA1024BitKeyWithExponent35Is149Bytes) {
    Keys keys;
    // No size is passed, so this relies on the default of 1024 bits: 128 bytes of modulus plus the
    // sign byte give the 129 below.
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    std::string text;
    ASSERT_EQ(keys.PublicKey(RSAkey, text), kOk);
    ASSERT_EQ(text.size(), 4u + 7 + 4 + 1 + 4 + 129);
    // The explicit lengths matter here, because a literal taken as a C string would end at its
    // first zero byte.
    EXPECT_EQ(text.substr(0, 11), std::string("\0\0\0\7ssh-rsa", 11));
    EXPECT_EQ(text.substr(11, 5), std::string("\0\0\0\1\x23", 5)) << "e = 35";
    EXPECT_EQ(text.substr(16, 5), std::string("\0\0\0\x81\0", 5)) << "n with its sign byte";

    Bytes data;
    ASSERT_EQ(keys.PublicKeyData(RSAkey, data), kOk);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
}

TEST(PublicKeyOpenSSH, LineEncodesThePublicBlob) {
    // Base64 packs the 11 bytes of length and name into 14 full characters and part of a 15th.
    // That last one is still fixed, because the next field's length starts with a zero byte.
    for (auto [type, prefix] :
         {std::pair{RSAkey, "ssh-rsa AAAAB3NzaC1yc2E"}, {DSAkey, "ssh-dss AAAAB3NzaC1kc3M"}}) {
        SCOPED_TRACE(prefix);
        Keys keys;
        ASSERT_EQ(keys.Generate(type, 512), kOk);
        std::string line;
        ASSERT_EQ(keys.PublicKeyOpenSSH(type, line), kOk);
        EXPECT_EQ(line.rfind(prefix, 0), 0u);
        // The search starts at 8 to step over the seven-letter name and the one space that belongs
        // there.
        EXPECT_EQ(line.find_first_of(" \r\n", 8), std::string::npos) << "no comment, no line end";

        Bytes blob;
        ASSERT_EQ(keys.PublicKeyData(type, blob), kOk);
        Bytes decoded(blob.size() + 1);
        const int n = Base64Decode(line.c_str() + 8, decoded.data(), decoded.size());
        // Has to stop the test on a mismatch, as a negative count cast to size_t below would ask
        // for a huge resize.
        ASSERT_EQ(n, static_cast<int>(blob.size()));
        // The buffer was one byte larger than the blob, so it is cut to the decoded length before
        // the vectors are compared.
        decoded.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(decoded, blob);
    }
}

// Toy keys whose numbers agree as a key's must. RSA: p = 11, q = 13,
// n = 143, e = 7, d = 7^-1 mod 120 = 103, d mod 10 = 3, d mod 12 = 7,
// 13^-1 mod 11 = 6. DSA: p = 23, q = 11, g = 4 (of order 11), x = 5,
// y = 4^5 mod 23 = 12.
const std::string kToyRsaToD = String("ssh-rsa") + Mpint({0x8F}) + Mpint({0x07}) + Mpint({0x67});
// Field order is n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p. Must stay below kToyRsaToD,
// since constants in one file are initialised in order of definition.
const std::string kToyRsa = kToyRsaToD + Mpint({0x0B}) + Mpint({0x0D}) + Mpint({3}) + Mpint({7}) + Mpint({6});
// Field order is p, q, g, y, x: the public 12 comes before the private 5.
const std::string kToyDsa =
    String("ssh-dss") + Mpint({0x17}) + Mpint({0x0B}) + Mpint({0x04}) + Mpint({0x0C}) + Mpint({0x05});

// A private blob built by hand, read in and written back byte for byte.
TEST(PrivateKey, HandBuiltBlobsRoundTripExactly) {
    const std::string& rsa = kToyRsa;
    const std::string& dsa = kToyDsa;
    for (auto [type, blob] : {std::pair{RSAkey, rsa}, {DSAkey, dsa}}) {
        SCOPED_TRACE(type);
        Keys keys;
        ASSERT_EQ(keys.PutPrivateKey(type, blob), kOk);
        SecureString text;
        ASSERT_EQ(keys.PrivateKey(type, text), kOk);
        EXPECT_EQ(std::string(text), blob);
        SecureBytes data;
        ASSERT_EQ(keys.PrivateKeyData(type, data), kOk);
        EXPECT_EQ(std::string(data.begin(), data.end()), blob);

        // Starts from an empty Keys, so a private key found in it can only have come from the byte
        // form.
        Keys by_data;
        ASSERT_EQ(by_data.PutPrivateKeyData(type, {data.data(), data.size()}), kOk);
        EXPECT_TRUE(by_data.HasPrivateKey(type));
    }
}

TEST(PrivateKey, GeneratedKeyRoundTripsThroughBothForms) {
    for (std::int32_t type : {RSAkey, DSAkey}) {
        SCOPED_TRACE(type);
        Keys source;
        ASSERT_EQ(source.Generate(type, 512), kOk);
        SecureString text;
        ASSERT_EQ(source.PrivateKey(type, text), kOk);
        Keys copy;
        ASSERT_EQ(copy.PutPrivateKey(type, text), kOk);
        Bytes a, b;
        ASSERT_EQ(source.FingerPrintData(type, a), kOk);
        ASSERT_EQ(copy.FingerPrintData(type, b), kOk);
        EXPECT_EQ(a, b);
        // Comparing the exported blob as well covers the private numbers, byte for byte.
        SecureString again;
        ASSERT_EQ(copy.PrivateKey(type, again), kOk);
        EXPECT_EQ(again, text);
    }
}

// A refused blob keeps the key that was held (it is not released first).
TEST(PrivateKey, RefusedPutKeepsTheHeldKey) {
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 512), kOk);
    ASSERT_EQ(keys.Generate(DSAkey, 512), kOk);
    SecureString dss_blob;
    ASSERT_EQ(keys.PrivateKey(DSAkey, dss_blob), kOk);
    Bytes rsa_before;
    ASSERT_EQ(keys.FingerPrintData(RSAkey, rsa_before), kOk);

    // Each entry fails on the type name at the front. The last one announces 7 bytes and has none
    // after the length.
    const struct {
        const char* why;
        std::string blob;
    } kRefused[] = {
        {"blob of the other type", std::string(dss_blob)},
        {"empty text", ""},
        {"type name too short", String("ssh-rs")},
        {"type name with more after it", String("ssh-rsa2") + Mpint({1})},
        {"length field only", std::string("\0\0\0\7", 4)},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(keys.PutPrivateKey(RSAkey, c.blob), kErrInvalidKeyType);
        EXPECT_EQ(keys.PutPrivateKeyData(
                      RSAkey, {reinterpret_cast<const std::uint8_t*>(c.blob.data()), c.blob.size()}),
                  kErrInvalidKeyType);
        Bytes after;
        ASSERT_EQ(keys.FingerPrintData(RSAkey, after), kOk);
        EXPECT_EQ(after, rsa_before);
    }
    // The failed RSA puts must leave the other slot alone too.
    EXPECT_TRUE(keys.HasKey(DSAkey));
    // The blob itself is a well-formed DSA one, so the refusal comes from the type argument.
    EXPECT_EQ(keys.PutPrivateKey(4, std::string(dss_blob)), kErrInvalidKeyType);
}

// A blob that stops short of a number is refused and the held key stays (it
// used to be taken with the missing numbers as zero, and Save then wrote an
// all-zero private key); bytes after the last number are ignored.
TEST(PrivateKey, ShortAndLongBlobs) {
    Keys keys;
    SecureString text;
    const std::string& cut_after_d = kToyRsaToD;
    const std::string& full = kToyRsa;
    ASSERT_EQ(keys.PutPrivateKey(RSAkey, full), kOk);
    // One blob ends right after the name, the other after d, with the last five numbers absent.
    for (const std::string& refused : {std::string(String("ssh-rsa")), cut_after_d}) {
        EXPECT_EQ(keys.PutPrivateKey(RSAkey, refused), kErrInvalidKeyType);
        ASSERT_EQ(keys.PrivateKey(RSAkey, text), kOk);
        EXPECT_EQ(std::string(text), full);
    }
    std::int16_t bits = 0;
    ASSERT_EQ(keys.BitCount(RSAkey, bits), kOk);
    // 143 lies between 128 and 255, so it takes 8 bits; the sign byte in the blob does not count.
    EXPECT_EQ(bits, 8);

    const std::string& dsa = kToyDsa;
    ASSERT_EQ(keys.PutPrivateKey(DSAkey, dsa + "trailing bytes"), kOk);
    ASSERT_EQ(keys.PrivateKey(DSAkey, text), kOk);
    // Equality with the blob without its tail shows that the extra bytes are not carried into the
    // export.
    EXPECT_EQ(std::string(text), dsa);
}

}  // namespace
}  // namespace varnel
