// Load of the files the openssl tool writes: every PEM, PKCS#8 and PKCS#12
// form must give the key whose fingerprint ssh-keygen printed.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include <openssl/pem.h>

#include "crypto/ossl.hpp"
#include "support/openssl_fixtures.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

using test::ExpectedMd5;
using test::FixturePassphrase;
using test::Md5Of;
using test::OpensslFixture;

struct LoadCase {
    const char* file;
    bool encrypted;   // needs the pass phrase
    const char* key;  // fingerprint file of the key it holds
    std::int32_t type;
    KeySource source;
};

constexpr LoadCase kCases[] = {
    {"rsa_trad_plain.pem", false, "rsa", RSAkey, KeySource::Pem},
    {"rsa_trad_des3.pem", true, "rsa", RSAkey, KeySource::Pem},
    {"rsa_trad_aes128.pem", true, "rsa", RSAkey, KeySource::Pem},
    {"rsa_trad_aes256.pem", true, "rsa", RSAkey, KeySource::Pem},
    {"dsa_trad_plain.pem", false, "dsa", DSAkey, KeySource::Pem},
    {"dsa_trad_des3.pem", true, "dsa", DSAkey, KeySource::Pem},
    {"rsa_pkcs8_plain.pem", false, "rsa", RSAkey, KeySource::Pem},
    {"rsa_pkcs8_aes.pem", true, "rsa", RSAkey, KeySource::Pem},
    {"rsa_pkcs8_pbe3des.pem", true, "rsa", RSAkey, KeySource::Pem},
    {"dsa_pkcs8_aes.pem", true, "dsa", DSAkey, KeySource::Pem},
    {"rsa_cert_then_key.pem", false, "rsa", RSAkey, KeySource::Pem},
    {"rsa_pkcs8_enc.der", true, "rsa", RSAkey, KeySource::Pkcs8Der},
    {"rsa_default.p12", true, "rsa", RSAkey, KeySource::Pkcs12},
    {"rsa_legacy.p12", true, "rsa", RSAkey, KeySource::Pkcs12},
    {"rsa_nocert.p12", true, "rsa", RSAkey, KeySource::Pkcs12},
    {"dsa.p12", true, "dsa", DSAkey, KeySource::Pkcs12},
    // Two shrouded key bags: the later one (rsa2) is the key.
    {"two_keys.p12", true, "rsa2", RSAkey, KeySource::Pkcs12},
    // Made with an empty password: no pass phrase is the right one.
    {"rsa_emptypass.p12", false, "rsa", RSAkey, KeySource::Pkcs12},
    // A clear keyBag; the MAC is keyed with no password rather than "".
    {"keybag_nopass.p12", false, "rsa", RSAkey, KeySource::Pkcs12},
};

std::int32_t Other(std::int32_t type) { return type == RSAkey ? DSAkey : RSAkey; }

TEST(LoadOpensslFiles, WithThePassPhraseGivesTheKeySshKeygenSees) {
    const std::string pass = FixturePassphrase();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        Keys keys;
        KeySource source = KeySource::None;
        ASSERT_EQ(keys.Load(OpensslFixture(c.file), c.encrypted ? pass : std::string(), &source), kOk);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(Md5Of(keys, c.type), ExpectedMd5(c.key));
        EXPECT_TRUE(keys.HasPrivateKey(c.type));
        EXPECT_FALSE(keys.HasKey(Other(c.type)));
    }
}

TEST(LoadOpensslFiles, WithoutOrWithAWrongPassPhrase) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        Keys keys;
        if (c.encrypted) {
            // No reader knows the file without its pass phrase.
            EXPECT_EQ(keys.Load(OpensslFixture(c.file)), kErrImport);
            EXPECT_EQ(keys.Load(OpensslFixture(c.file), "not the pass phrase"), kErrImport);
            EXPECT_FALSE(keys.HasKey(RSAkey));
            EXPECT_FALSE(keys.HasKey(DSAkey));
        } else {
            // A clear key loads whatever pass phrase comes with it.
            ASSERT_EQ(keys.Load(OpensslFixture(c.file)), kOk);
            EXPECT_EQ(Md5Of(keys, c.type), ExpectedMd5(c.key));
        }
    }
}

TEST(LoadOpensslFiles, PemTextInPlaceOfTheFileName) {
    const std::string pass = FixturePassphrase();
    for (const auto& c : kCases) {
        if (c.source != KeySource::Pem) continue;
        SCOPED_TRACE(c.file);
        Keys keys;
        KeySource source = KeySource::None;
        const std::string text = test::ReadFile(OpensslFixture(c.file));
        ASSERT_EQ(keys.Load(text, c.encrypted ? pass : std::string(), &source), kOk);
        EXPECT_EQ(source, KeySource::Pem);
        EXPECT_EQ(Md5Of(keys, c.type), ExpectedMd5(c.key));
    }
}

TEST(LoadOpensslFiles, KeepsTheKeyOfTheOtherType) {
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    const std::string rsa = Md5Of(keys, RSAkey);
    ASSERT_EQ(keys.Load(OpensslFixture("dsa_trad_plain.pem")), kOk);
    EXPECT_EQ(Md5Of(keys, RSAkey), rsa);
    EXPECT_EQ(Md5Of(keys, DSAkey), ExpectedMd5("dsa"));
    // And a loaded key replaces a held one of its type.
    ASSERT_EQ(keys.Load(OpensslFixture("rsa_trad_plain.pem")), kOk);
    EXPECT_EQ(Md5Of(keys, RSAkey), ExpectedMd5("rsa"));
    EXPECT_EQ(Md5Of(keys, DSAkey), ExpectedMd5("dsa"));
}

// A PKCS#8 PEM text of a key type the component does not hold.
std::string X25519Pkcs8() {
    ossl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    ossl::Bio out(BIO_new(BIO_s_mem()));
    if (!key || !out ||
        PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// EC keys read by the library go to the ECDSA slot; the others stay.
TEST(LoadOpensslFiles, EcKeysGoToTheirOwnSlot) {
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    ASSERT_EQ(keys.Generate(DSAkey), kOk);
    const std::string rsa = Md5Of(keys, RSAkey);
    const std::string dsa = Md5Of(keys, DSAkey);
    for (const char* file : {"ec_trad.pem", "ec_pkcs8.pem"}) {
        SCOPED_TRACE(file);
        KeySource source = KeySource::None;
        ASSERT_EQ(keys.Load(OpensslFixture(file), FixturePassphrase(), &source), kOk);
        EXPECT_EQ(source, KeySource::Pem);
        EXPECT_TRUE(keys.HasPrivateKey(ECDSAkey));
        EXPECT_EQ(Md5Of(keys, RSAkey), rsa);
        EXPECT_EQ(Md5Of(keys, DSAkey), dsa);
    }
}

TEST(LoadOpensslFiles, RefusedInputsLeaveBothKeys) {
    struct Refused {
        std::string name;
        Status status;
        const char* why;
    };
    const Refused kRefused[] = {
        {X25519Pkcs8(), kErrUnknownFormat, "an X25519 key has no SSH form"},
        {OpensslFixture("rsa_pkcs8_plain.der"), kErrImport, "clear DER PKCS#8 is not one of the forms"},
        {OpensslFixture("rsa_cert.pem"), kErrImport, "a certificate holds no private key"},
        {OpensslFixture("no-such-file.pem"), kErrImport, "a missing file is text that is no key"},
        {"", kErrOpenFile, "empty file name"},
    };
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    ASSERT_EQ(keys.Generate(DSAkey), kOk);
    const std::string rsa = Md5Of(keys, RSAkey);
    const std::string dsa = Md5Of(keys, DSAkey);
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.why);
        KeySource source = KeySource::Putty;
        EXPECT_EQ(keys.Load(r.name, FixturePassphrase(), &source), r.status);
        EXPECT_EQ(source, KeySource::Putty) << "the stage is reported only on success";
        EXPECT_EQ(Md5Of(keys, RSAkey), rsa);
        EXPECT_EQ(Md5Of(keys, DSAkey), dsa);
    }
}

// The PKCS#12 MAC is checked with the pass phrase: a file whose MAC does not
// match is refused even though its key bag would still decrypt.
TEST(LoadOpensslFiles, Pkcs12WithADamagedMacIsRefused) {
    test::TempDir dir;
    std::string bytes = test::ReadFile(OpensslFixture("rsa_nocert.p12"));
    // The file ends in the MAC data: ... OCTET STRING (32-byte SHA-256 MAC),
    // OCTET STRING (8-byte salt), INTEGER (2 bytes of iteration count).
    constexpr std::size_t kMacLastByteFromEnd = 4 + 10 + 1;
    ASSERT_GT(bytes.size(), kMacLastByteFromEnd);
    bytes[bytes.size() - kMacLastByteFromEnd] ^= 0x01;
    const std::string damaged = dir / "damaged.p12";
    test::WriteFile(damaged, bytes);

    Keys keys;
    EXPECT_EQ(keys.Load(damaged, FixturePassphrase()), kErrImport);
    EXPECT_FALSE(keys.HasKey(RSAkey));
    // The untouched file loads, so it is the MAC that made the difference.
    EXPECT_EQ(keys.Load(OpensslFixture("rsa_nocert.p12"), FixturePassphrase()), kOk);
}

// After the library's stage come the component's own readers, each on its
// own copy of the loaded text; key text in place of a file name reaches them
// too. (The fixtures belong to those readers' tests.)
TEST(LoadCascade, OwnReadersFollowTheLibrary) {
    const std::string fixtures = VARNEL_FIXTURES_DIR;
    const struct {
        std::string file;
        std::string pass_file;
        std::string md5_file;
        std::int32_t type;
        Status status;
        KeySource source;
    } kForeign[] = {
        {"/putty/rsa1.key", "", "/putty/rsa1.md5", RSAkey, kOk, KeySource::Ssh1},
        {"/putty/rsa_enc.ppk", "/putty/rsa_enc.pass", "/putty/rsa.md5", RSAkey, kOkForeignFormat,
         KeySource::Putty},
        {"/putty/dsa.ppk", "", "/putty/dsa.md5", DSAkey, kOkForeignFormat, KeySource::Putty},
        {"/sshcom/rsa_enc.sshcom", "/sshcom/rsa_enc.pass", "/sshcom/rsa.md5", RSAkey, kOkForeignFormat,
         KeySource::SshCom},
    };
    for (const auto& c : kForeign) {
        SCOPED_TRACE(c.file);
        const std::string path = fixtures + c.file;
        const std::string pass = c.pass_file.empty() ? std::string() : test::ReadFile(fixtures + c.pass_file);
        std::istringstream expected(test::ReadFile(fixtures + c.md5_file));
        std::string bits, digest;
        expected >> bits >> digest;

        Keys keys;
        KeySource source = KeySource::None;
        ASSERT_EQ(keys.Load(path, pass, &source), c.status);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ("MD5:" + Md5Of(keys, c.type), digest);

        if (c.source == KeySource::Ssh1) continue;  // a binary file, no text
        Keys from_text;
        ASSERT_EQ(from_text.Load(test::ReadFile(path), pass, &source), c.status);
        EXPECT_EQ(Md5Of(from_text, c.type), Md5Of(keys, c.type));
    }
}

// A text that two stages could read goes to the first in the cascade: a
// PuTTY key followed by a PEM block is read by the library's stage, and the
// PuTTY reader never sees it.
TEST(LoadCascade, TheFirstReaderThatCanTakeItWins) {
    const std::string fixtures = VARNEL_FIXTURES_DIR;
    const std::string putty_rsa = test::ReadFile(fixtures + "/putty/rsa.ppk");
    const std::string pem_dsa = test::ReadFile(OpensslFixture("dsa_trad_plain.pem"));

    test::TempDir dir;
    const std::string both = dir / "both.txt";
    test::WriteFile(both, putty_rsa + pem_dsa);

    Keys keys;
    KeySource source = KeySource::None;
    ASSERT_EQ(keys.Load(both, std::nullopt, &source), kOk);
    EXPECT_EQ(source, KeySource::Pem);
    EXPECT_TRUE(keys.HasKey(DSAkey));
    EXPECT_FALSE(keys.HasKey(RSAkey)) << "the PuTTY key is not read as well";
    EXPECT_EQ(Md5Of(keys, DSAkey), ExpectedMd5("dsa"));

    // Without the PEM block the same text goes to the PuTTY reader.
    Keys putty_only;
    ASSERT_EQ(putty_only.Load(putty_rsa, std::nullopt, &source), kOkForeignFormat);
    EXPECT_EQ(source, KeySource::Putty);
}

}  // namespace
}  // namespace varnel
