// The consistency check every private key passes before it is held: run by
// every reader (files of any format), every put of a private blob and every
// XML import, each reporting it with its own status and keeping the key it
// held. Public keys are taken with any RSA exponent, so that listings show
// them.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>
#include <varnel/varnel.hpp>

#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"
#include "ssh/buffer.hpp"
#include "support/openssl_fixtures.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

const fs::path kDamaged = fs::path(VARNEL_FIXTURES_DIR) / "damaged";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Md5(const Keys& keys, std::int32_t type) {
    std::string md5;
    EXPECT_EQ(keys.FingerPrint(type, md5), kOk);
    return md5;
}

struct DamagedCase {
    const char* file;
    std::int32_t type;
    const char* why;  // the words of the refusal
};

// tools/fixtures/damaged.sh: a real key with one number changed.
constexpr DamagedCase kDamagedFiles[] = {
    {"rsa_p.pem", RSAkey, "not the product of its primes"},
    {"rsa_p_pkcs8.pem", RSAkey, "not the product of its primes"},
    {"rsa_d.pem", RSAkey, "private exponent does not match"},
    {"rsa_dmp1.pem", RSAkey, "CRT exponent"},
    {"rsa_dmq1.pem", RSAkey, "CRT exponent"},
    {"rsa_iqmp.pem", RSAkey, "CRT coefficient"},
    {"rsa_e_even.pem", RSAkey, "public exponent"},
    {"rsa_e_one.pem", RSAkey, "public exponent"},
    {"rsa_e_n.pem", RSAkey, "public exponent"},
    {"dsa_x.pem", DSAkey, "DSA private key does not match"},
    {"p256_d.pem", ECDSAkey, "ECDSA private key does not match"},
    {"p256_d.key", ECDSAkey, "ECDSA private key does not match"},
    {"ed25519_seed.key", Ed25519key, "Ed25519 private key does not match"},
    {"ed25519_v2.pem", Ed25519key, "Ed25519 private key does not match"},
    {"ed25519_v2.der", Ed25519key, "Ed25519 private key does not match"},
};

TEST(KeyCheck, DamagedFilesAreRefusedByEveryReaderAndLoadKeepsTheHeldKey) {
    for (const DamagedCase& c : kDamagedFiles) {
        SCOPED_TRACE(c.file);
        auto read = LoadPrivateKey((kDamaged / c.file).string());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason, Reason::InvalidKey);
        EXPECT_NE(read.error().detail.find(c.why), std::string::npos) << read.error().Describe();

        Keys keys;
        ASSERT_EQ(keys.Generate(c.type), kOk);
        const std::string before = Md5(keys, c.type);
        EXPECT_EQ(keys.Load((kDamaged / c.file).string()), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, Reason::InvalidKey);
        EXPECT_EQ(Md5(keys, c.type), before);
    }
}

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

// Toy RSA key: p = 11, q = 13, n = 143, e = 7, d = 103, d mod 10 = 3,
// d mod 12 = 7, 13^-1 mod 11 = 6 (blob order n e d p q dmp1 dmq1 iqmp).
std::string ToyRsa(std::uint8_t n, std::uint8_t e, std::uint8_t d, std::uint8_t p, std::uint8_t dmp1,
                   std::uint8_t iqmp) {
    return String("ssh-rsa") + Mpint({n}) + Mpint({e}) + Mpint({d}) + Mpint({p}) + Mpint({13}) +
           Mpint({dmp1}) + Mpint({7}) + Mpint({iqmp});
}

// Toy DSA key: p = 23, q = 11, g = 4, y = 4^5 mod 23 = 12, x = 5.
std::string ToyDsa(std::uint8_t y, std::uint8_t x) {
    return String("ssh-dss") + Mpint({23}) + Mpint({11}) + Mpint({4}) + Mpint({y}) + Mpint({x});
}

TEST(KeyCheck, PutPrivateKeyRefusesNumbersThatMakeNoKey) {
    const struct {
        const char* why;
        std::int32_t type;
        std::string blob;
    } kRefused[] = {
        {"n is not p * q", RSAkey, ToyRsa(145, 7, 103, 11, 3, 6)},
        {"d does not invert e", RSAkey, ToyRsa(143, 7, 101, 11, 3, 6)},
        {"dmp1 is not d mod (p - 1)", RSAkey, ToyRsa(143, 7, 103, 11, 5, 6)},
        {"iqmp is not q^-1 mod p", RSAkey, ToyRsa(143, 7, 103, 11, 3, 5)},
        {"even e", RSAkey, ToyRsa(143, 8, 103, 11, 3, 6)},
        {"e below 3", RSAkey, ToyRsa(143, 1, 103, 11, 3, 6)},
        {"e not below n", RSAkey, ToyRsa(143, 143, 103, 11, 3, 6)},
        {"y is not g^x", DSAkey, ToyDsa(13, 5)},
        {"x not below q", DSAkey, ToyDsa(12, 16)},
    };
    Keys keys;
    ASSERT_EQ(keys.PutPrivateKey(RSAkey, ToyRsa(143, 7, 103, 11, 3, 6)), kOk);
    ASSERT_EQ(keys.PutPrivateKey(DSAkey, ToyDsa(12, 5)), kOk);
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.why);
        const std::string before = Md5(keys, c.type);
        SecureString held;
        ASSERT_EQ(keys.PrivateKey(c.type, held), kOk);
        EXPECT_EQ(keys.PutPrivateKey(c.type, c.blob), kErrInvalidKeyType);
        EXPECT_EQ(keys.PutPrivateKeyData(
                      c.type, {reinterpret_cast<const std::uint8_t*>(c.blob.data()), c.blob.size()}),
                  kErrInvalidKeyType);
        SecureString after;
        ASSERT_EQ(keys.PrivateKey(c.type, after), kOk);
        EXPECT_EQ(after, held);
    }
}

std::string ToyRsaXml(const char* modulus, const char* exponent, const char* p) {
    return std::string("<RSAKeyValue><Modulus>") + modulus + "</Modulus><Exponent>" + exponent +
           "</Exponent><P>" + p +
           "</P><Q>DQ==</Q><DP>Aw==</DP><DQ>Bw==</DQ><InverseQ>Bg==</InverseQ><D>Zw==</D>"
           "</RSAKeyValue>";
}

// XML: a private key whose numbers disagree is refused (30012) and the held
// key stays; a public one (n and e) loads with any exponent.
TEST(KeyCheck, XmlImportChecksPrivateKeysOnly) {
    Keys keys;
    ASSERT_EQ(keys.FromXmlString(ToyRsaXml("jw==", "Bw==", "Cw==")), kOk);
    ASSERT_TRUE(keys.HasPrivateKey(RSAkey));
    const std::string before = Md5(keys, RSAkey);
    for (const std::string& xml : {ToyRsaXml("kQ==", "Bw==", "Cw=="),     // n = 145
                                   ToyRsaXml("jw==", "AA==", "Cw=="),     // e = 0
                                   ToyRsaXml("jw==", "CA==", "Cw==")}) {  // e = 8
        SCOPED_TRACE(xml);
        EXPECT_EQ(keys.FromXmlString(xml), kErrXmlImport);
        EXPECT_EQ(Md5(keys, RSAkey), before);
        EXPECT_TRUE(keys.HasPrivateKey(RSAkey));
    }
    for (const char* exponent : {"CA==", "AQ=="}) {  // 8, 1
        SCOPED_TRACE(exponent);
        Keys public_only;
        EXPECT_EQ(public_only.FromXmlString(std::string("<RSAKeyValue><Modulus>jw==</Modulus><Exponent>") +
                                            exponent + "</Exponent></RSAKeyValue>"),
                  kOk);
        EXPECT_TRUE(public_only.HasKey(RSAkey));
        EXPECT_FALSE(public_only.HasPrivateKey(RSAkey));
    }
}

// A public key listing shows an RSA key with an even exponent (an audit
// reports it); an ECDSA point off its curve is a problem of its line.
TEST(KeyCheck, ListingsKeepBadExponentsAndRefuseOffCurvePoints) {
    Keys keys;
    ASSERT_EQ(keys.Load(test::OpensslFixture("rsa_trad_plain.pem")), kOk);
    ASSERT_EQ(keys.Generate(ECDSAkey), kOk);
    Bytes rsa_blob, ec_blob;
    ASSERT_EQ(keys.PublicKeyData(RSAkey, rsa_blob), kOk);
    ASSERT_EQ(keys.PublicKeyData(ECDSAkey, ec_blob), kOk);
    // ssh-rsa blob: string name, mpint e (65537: 4 + 3 bytes), mpint n.
    Bytes even(rsa_blob);
    ASSERT_EQ(even[4 + 7 + 4 + 2], 0x01);
    even[4 + 7 + 4 + 2] = 0x02;
    Bytes off_curve(ec_blob);
    off_curve.back() ^= 0x01;

    const std::string text = "ssh-rsa " + Base64EncodeToString(even) + " even exponent\n" +
                             "ecdsa-sha2-nistp256 " + Base64EncodeToString(off_curve) + " off its curve\n" +
                             "ecdsa-sha2-nistp256 " + Base64EncodeToString(ec_blob) + " good\n";
    auto list = ParsePublicKeys({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(list) << list.error().Describe();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].comment, "even exponent");
    EXPECT_EQ((*list)[1].comment, "good");
    ASSERT_EQ(list->problems().size(), 1u);
    EXPECT_EQ(list->problems()[0].line, 2u);
    EXPECT_EQ(list->problems()[0].error.reason, Reason::InvalidKey);
}

// Changing any one character of an encrypted SSH.com file never gives
// another key: what loads is the file's key, or nothing.
TEST(KeyCheck, AnAlteredFileNeverLoadsAsAnotherKey) {
    const fs::path dir = fs::path(VARNEL_FIXTURES_DIR) / "sshcom";
    const std::string text = ReadAll(dir / "rsa_enc.sshcom");
    std::string pass = ReadAll(dir / "rsa_enc.pass");
    while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
    Keys original;
    ASSERT_EQ(original.Load((dir / "rsa_enc.sshcom").string(), pass), kOkForeignFormat);
    const std::string md5 = Md5(original, RSAkey);

    const std::size_t body = text.find("\n", text.find("---- BEGIN")) + 1;
    const test::TempDir dir_altered;
    const fs::path altered = dir_altered.path() / "altered.sshcom";
    int loaded_as_itself = 0;
    int refused = 0;
    for (std::size_t at = body; at + 40 < text.size(); at += 3) {
        const char c = text[at];
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        std::string copy = text;
        copy[at] = c == 'A' ? 'B' : 'A';
        std::ofstream(altered, std::ios::binary | std::ios::trunc) << copy;
        Keys keys;
        const Status status = keys.Load(altered.string(), pass);
        if (status == kOk || status == kOkForeignFormat) {
            EXPECT_EQ(Md5(keys, RSAkey), md5) << "character " << at;
            ++loaded_as_itself;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    SUCCEED() << loaded_as_itself << " loaded as the file's own key, " << refused << " refused";
}

}  // namespace
}  // namespace varnel
