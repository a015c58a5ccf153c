// The key pair object: the error table, Version, the status codes of every
// member for an invalid key type, an absent key and a public-only key, and
// the independence of the two slots.
#include <functional>

#include <gtest/gtest.h>
#include <openssl/provider.h>
#include <varnel/keys.hpp>
#include <varnel/version.hpp>

#include "support/process.hpp"

namespace varnel {
namespace {

TEST(ErrorTable, MessagesAreTheSystemsOwn) {
    const struct {
        std::int32_t code;
        const char* message;
    } kCases[] = {
        {0, "No error."},
        {30000, "Password too short. It should be at least 4 bytes."},
        {30001, "Failed to create file on disk."},
        {30002, "Invalid key type."},
        {30003, "Failed to write key."},
        {30004, "Failed to generate new key."},
        {30005, "Failed to open key file."},
        {30006, "Failed to import key from file."},
        {30007, "Unknown key format."},
        {30010, "Keys not loaded or generated."},
        {30011, "Only public key is available."},
        {30012, "Failed to import key from XML data."},
        // Codes the table does not hold, the closing entry's code included.
        {30008, "Unrecognized Error."},
        {30009, "Unrecognized Error."},
        {8, "Unrecognized Error."},
        {-1, "Unrecognized Error."},
        {1, "Unrecognized Error."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(ErrorMessage(c.code), c.message);
    }
}

// The version is the project's, in four numbers.
TEST(Keys, VersionOnAnyObject) {
    const std::string expected =
        std::to_string(VARNEL_VERSION_MAJOR) + "." + std::to_string(VARNEL_VERSION_MINOR) + "." +
        std::to_string(VARNEL_VERSION_PATCH) + "." + std::to_string(VARNEL_VERSION_TWEAK);
    Keys keys;
    EXPECT_EQ(keys.Version(), expected);
    ASSERT_EQ(keys.Generate(RSAkey, 512), kOk);
    EXPECT_EQ(keys.Version(), expected);
}

// One member called with a key type; the codes it must give for each state.
struct MemberCase {
    const char* name;
    std::function<Status(Keys&, std::int32_t)> call;
    Status invalid_type;
    Status absent;
    Status public_only;  // kOk where the member works on a public-only key
};

std::vector<MemberCase> MemberCases(const std::string& scratch) {
    return {
        {"FingerPrint",
         [](Keys& k, std::int32_t t) {
             std::string s;
             return k.FingerPrint(t, s);
         },
         30002, 30010, kOk},
        {"FingerPrintData",
         [](Keys& k, std::int32_t t) {
             Bytes b;
             return k.FingerPrintData(t, kDigestSha1, b);
         },
         30002, 30010, kOk},
        {"BubbleBabble",
         [](Keys& k, std::int32_t t) {
             std::string s;
             return k.BubbleBabble(t, s);
         },
         30002, 30010, kOk},
        {"BitCount",
         [](Keys& k, std::int32_t t) {
             std::int16_t b;
             return k.BitCount(t, b);
         },
         30002, 30002, kOk},
        {"PublicKey",
         [](Keys& k, std::int32_t t) {
             std::string s;
             return k.PublicKey(t, s);
         },
         30002, 30002, kOk},
        {"PublicKeyData",
         [](Keys& k, std::int32_t t) {
             Bytes b;
             return k.PublicKeyData(t, b);
         },
         30002, 30002, kOk},
        {"PublicKeyOpenSSH",
         [](Keys& k, std::int32_t t) {
             std::string s;
             return k.PublicKeyOpenSSH(t, s);
         },
         30002, 30002, kOk},
        {"PublicKeySSH",
         [](Keys& k, std::int32_t t) {
             std::string s;
             return k.PublicKeySSH(t, s);
         },
         30002, 30002, kOk},
        {"PrivateKey",
         [](Keys& k, std::int32_t t) {
             SecureString s;
             return k.PrivateKey(t, s);
         },
         30002, 30010, 30011},
        {"PrivateKeyData",
         [](Keys& k, std::int32_t t) {
             SecureBytes b;
             return k.PrivateKeyData(t, b);
         },
         30002, 30010, 30011},
        {"ToXmlString private",
         [](Keys& k, std::int32_t t) {
             SecureString s;
             return k.ToXmlString(t, true, s);
         },
         30002, 30010, 30011},
        {"Save", [scratch](Keys& k, std::int32_t t) { return k.Save(t, scratch + "/key.pem"); }, 30002, 30003,
         30003},
        {"PublicKeySave",
         [scratch](Keys& k, std::int32_t t) { return k.PublicKeySave(t, scratch + "/key.pub"); }, 30002,
         30003, kOk},
    };
}

// A key pair holding the public half of `type` only, through the XML form.
Keys PublicOnly(std::int32_t type) {
    Keys full;
    EXPECT_EQ(full.Generate(type, 512), kOk);
    SecureString xml;
    EXPECT_EQ(full.ToXmlString(type, false, xml), kOk);
    Keys keys;
    EXPECT_EQ(keys.FromXmlString(xml), kOk);
    EXPECT_TRUE(keys.HasKey(type));
    EXPECT_FALSE(keys.HasPrivateKey(type));
    return keys;
}

TEST(Keys, StatusCodesByKeyState) {
    test::TempDir dir;
    for (const auto& member : MemberCases(dir.path().string())) {
        SCOPED_TRACE(member.name);
        for (std::int32_t invalid : {4, -1, 5}) {
            Keys both;
            ASSERT_EQ(both.Generate(RSAkey, 512), kOk);
            ASSERT_EQ(both.Generate(DSAkey, 512), kOk);
            EXPECT_EQ(member.call(both, invalid), member.invalid_type) << "type " << invalid;
        }
        for (std::int32_t type : {RSAkey, DSAkey}) {
            SCOPED_TRACE(type);
            Keys empty;
            EXPECT_EQ(member.call(empty, type), member.absent) << "absent";
            // Only the other type held: still absent for this one.
            Keys other;
            ASSERT_EQ(other.Generate(type == RSAkey ? DSAkey : RSAkey, 512), kOk);
            EXPECT_EQ(member.call(other, type), member.absent) << "other type held";
            Keys public_only = PublicOnly(type);
            EXPECT_EQ(member.call(public_only, type), member.public_only) << "public only";
        }
    }
}

TEST(Keys, PublicKeyRSA1NeedsTheRsaKey) {
    Keys keys;
    std::string line;
    EXPECT_EQ(keys.PublicKeyRSA1(line), kErrInvalidKeyType);
    ASSERT_EQ(keys.Generate(DSAkey, 512), kOk);
    EXPECT_EQ(keys.PublicKeyRSA1(line), kErrInvalidKeyType);
    EXPECT_TRUE(line.empty()) << "outputs are set only on success";
}

TEST(Keys, SlotsAreIndependent) {
    Keys keys;
    ASSERT_EQ(keys.Generate(DSAkey, 512), kOk);
    Bytes dsa_before;
    ASSERT_EQ(keys.FingerPrintData(DSAkey, dsa_before), kOk);

    ASSERT_EQ(keys.Generate(RSAkey, 512), kOk);
    Bytes rsa_first;
    ASSERT_EQ(keys.FingerPrintData(RSAkey, rsa_first), kOk);
    ASSERT_EQ(keys.Generate(RSAkey, 512), kOk);
    Bytes rsa_second, dsa_after;
    ASSERT_EQ(keys.FingerPrintData(RSAkey, rsa_second), kOk);
    ASSERT_EQ(keys.FingerPrintData(DSAkey, dsa_after), kOk);

    EXPECT_NE(rsa_first, rsa_second) << "a second Generate replaces the key";
    EXPECT_EQ(dsa_before, dsa_after) << "the DSA key is not touched by RSA generation";
}

TEST(Keys, OutputsUntouchedOnFailure) {
    Keys keys;
    std::string text = "unchanged";
    Bytes bytes = {1, 2, 3};
    std::int16_t bits = 77;
    EXPECT_NE(keys.FingerPrint(RSAkey, text), kOk);
    EXPECT_NE(keys.FingerPrintData(RSAkey, bytes), kOk);
    EXPECT_NE(keys.BitCount(RSAkey, bits), kOk);
    EXPECT_NE(keys.PublicKeyOpenSSH(DSAkey, text), kOk);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(bits, 77);
}

TEST(Keys, MovedFromObjectKeepsNothingTwice) {
    Keys a;
    ASSERT_EQ(a.Generate(RSAkey, 512), kOk);
    Keys b(std::move(a));
    EXPECT_TRUE(b.HasKey(RSAkey));
    std::int16_t bits = 0;
    EXPECT_EQ(b.BitCount(RSAkey, bits), kOk);
    EXPECT_EQ(bits, 512);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The component never changes the host process's default library context
// for the files that can do without: a key pair, a PuTTY file, an encrypted
// PEM and SSH.com file (whose old ciphers would come from its own context).
// (CTest runs each test in a process of its own, so nothing before this
// test loaded the provider.)
TEST(Keys, LeavesTheDefaultLibraryContextAlone) {
    const std::string fixtures = VARNEL_FIXTURES_DIR;
    Keys keys;
    EXPECT_EQ(keys.Load(fixtures + "/putty/rsa.ppk"), kOkForeignFormat);
    EXPECT_EQ(keys.Load(fixtures + "/openssl/rsa_trad_des3.pem", test::ReadFile(fixtures + "/openssl/PASS")),
              kOk);
    EXPECT_EQ(
        keys.Load(fixtures + "/sshcom/dsa_enc.sshcom", test::ReadFile(fixtures + "/sshcom/dsa_enc.pass")),
        kOkForeignFormat);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

}  // namespace
}  // namespace varnel
