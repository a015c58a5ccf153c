// Why Load refused a file, as Keys::LastError() tells it, for the forms the
// crypto library reads: missing and wrong pass phrases, damage, texts that
// are no private key, and files that ask for more key derivation work than
// the limits allow (refused before any of it runs).
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "support/openssl_fixtures.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

using test::FixturePassphrase;
using test::OpensslFixture;

std::string LimitsFixture(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/limits/" + name;
}

// A clear PEM key with Base64 lines taken out of its middle: the armour
// still decodes, the DER inside does not.
std::string CutPem(const std::string& pem) {
    std::istringstream in(pem);
    std::string out;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        if (n < 5 || n > 8) out += line + "\n";
    }
    return out;
}

struct ReasonCase {
    const char* why;
    std::string name;  // a file, or the text itself
    std::string passphrase;
    Reason reason;
    const char* detail;  // null: not compared
};

TEST(LoadReasons, TheLibrarysForms) {
    const std::string pass = FixturePassphrase();
    test::TempDir dir;
    const std::string cut = dir / "cut.pem";
    test::WriteFile(cut, CutPem(test::ReadFile(OpensslFixture("rsa_trad_plain.pem"))));

    const ReasonCase cases[] = {
        {"traditional PEM, no pass phrase", OpensslFixture("rsa_trad_des3.pem"), "",
         Reason::PassphraseMissing, "DES-EDE3-CBC"},
        {"traditional PEM, AES, no pass phrase", OpensslFixture("rsa_trad_aes256.pem"), "",
         Reason::PassphraseMissing, "AES-256-CBC"},
        // Its padding check cannot tell a wrong pass phrase from damage.
        {"traditional PEM, wrong pass phrase", OpensslFixture("rsa_trad_des3.pem"), "wrong",
         Reason::PassphraseWrongOrDamaged, nullptr},
        {"PKCS#8 PEM, no pass phrase", OpensslFixture("rsa_pkcs8_aes.pem"), "", Reason::PassphraseMissing,
         "PBES2"},
        {"PKCS#8 PEM, wrong pass phrase", OpensslFixture("rsa_pkcs8_aes.pem"), "wrong",
         Reason::PassphraseWrongOrDamaged, nullptr},
        {"PKCS#8 PEM, PKCS#12 scheme, no pass phrase", OpensslFixture("rsa_pkcs8_pbe3des.pem"), "",
         Reason::PassphraseMissing, nullptr},
        {"DER PKCS#8, no pass phrase", OpensslFixture("rsa_pkcs8_enc.der"), "", Reason::PassphraseMissing,
         "PBES2"},
        {"DER PKCS#8, wrong pass phrase", OpensslFixture("rsa_pkcs8_enc.der"), "wrong",
         Reason::PassphraseWrongOrDamaged, nullptr},
        {"PKCS#12, no pass phrase", OpensslFixture("rsa_nocert.p12"), "", Reason::PassphraseMissing, nullptr},
        // The MAC proves the pass phrase wrong.
        {"PKCS#12, wrong pass phrase", OpensslFixture("rsa_nocert.p12"), "wrong", Reason::PassphraseWrong,
         nullptr},
        {"PKCS#12 with a certificate, wrong pass phrase", OpensslFixture("rsa_default.p12"), "wrong",
         Reason::PassphraseWrong, nullptr},
        {"a clear PEM key cut inside", cut, "", Reason::Damaged, nullptr},
        {"a PEM public key", OpensslFixture("rsa_pub.pem"), pass, Reason::NotKeyFile, "a public key"},
        {"a certificate", OpensslFixture("rsa_cert.pem"), pass, Reason::NotKeyFile, "a certificate"},
        {"clear DER PKCS#8 is not one of the forms", OpensslFixture("rsa_pkcs8_plain.der"), "",
         Reason::NotKeyFile, "unencrypted DER PKCS#8 is not read by Load"},
        {"text that is no key", "hello", "", Reason::NotKeyFile, ""},
        // Work limits, with the right pass phrase: nothing is derived.
        {"PKCS#8 PEM, 5,000,000 PBKDF2 iterations", LimitsFixture("rsa_pkcs8_iter5m.pem"), pass,
         Reason::LimitExceeded, nullptr},
        {"DER PKCS#8, 5,000,000 PBKDF2 iterations", LimitsFixture("rsa_pkcs8_iter5m.der"), pass,
         Reason::LimitExceeded, nullptr},
        {"PKCS#8, scrypt with p 64", LimitsFixture("rsa_pkcs8_scrypt_p64.pem"), pass, Reason::LimitExceeded,
         nullptr},
        {"PKCS#12 key bag, 5,000,000 iterations", LimitsFixture("rsa_iter5m.p12"), pass,
         Reason::LimitExceeded, nullptr},
        {"PKCS#8, 5,000,000 iterations, no pass phrase", LimitsFixture("rsa_pkcs8_iter5m.pem"), "",
         Reason::LimitExceeded, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Keys keys;
        EXPECT_EQ(keys.Load(c.name, c.passphrase), kErrImport);
        ASSERT_TRUE(keys.LastError().has_value());
        EXPECT_EQ(keys.LastError()->reason, c.reason) << keys.LastError()->Describe();
        if (c.detail != nullptr) {
            EXPECT_EQ(keys.LastError()->detail, c.detail);
        }
        EXPECT_FALSE(keys.HasKey(RSAkey));
    }
}

// The same key under openssl's default count loads: the limit is what
// refused the others.
TEST(LoadReasons, DefaultIterationCountsLoad) {
    Keys keys;
    ASSERT_EQ(keys.Load(LimitsFixture("rsa_pkcs8_2048.pem"), FixturePassphrase()), kOk);
    std::istringstream expected(test::ReadFile(LimitsFixture("rsa.md5")));
    std::string bits, digest;
    expected >> bits >> digest;
    EXPECT_EQ("MD5:" + test::Md5Of(keys, RSAkey), digest);
}

}  // namespace
}  // namespace varnel
