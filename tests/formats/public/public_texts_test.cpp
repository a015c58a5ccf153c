// PublicKeySSH and PublicKeyRSA1, checked against ssh-keygen and openssl.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"
#include "support/openssl_fixtures.hpp"

namespace varnel {
namespace {

using test::OpensslFixture;

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

std::string FirstTwoWords(const std::string& line) {
    std::istringstream in(line);
    std::string type, base64;
    in >> type >> base64;
    return type + " " + base64;
}

TEST(PublicKeySSH, SshKeygenConvertsItToTheOpenSshLine) {
    VARNEL_REQUIRE_TOOL("ssh-keygen");
    const struct {
        const char* file;
        std::int32_t type;
        const char* pub;
    } kCases[] = {{"rsa_trad_plain.pem", RSAkey, "rsa.pub"}, {"dsa_trad_plain.pem", DSAkey, "dsa.pub"}};
    test::TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        Keys keys;
        ASSERT_EQ(keys.Load(OpensslFixture(c.file)), kOk);
        std::string text, line;
        ASSERT_EQ(keys.PublicKeySSH(c.type, text), kOk);
        ASSERT_EQ(keys.PublicKeyOpenSSH(c.type, line), kOk);

        const std::vector<std::string> lines = CrLfLines(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "---- BEGIN SSH2 PUBLIC KEY ----");
        EXPECT_EQ(lines.back(), "---- END SSH2 PUBLIC KEY ----");
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            SCOPED_TRACE(i);
            if (i + 2 < lines.size()) {
                EXPECT_EQ(lines[i].size(), 70u);
            } else {
                EXPECT_GE(lines[i].size(), 1u);
                EXPECT_LE(lines[i].size(), 70u);
            }
        }

        const std::string path = dir / "key.ssh2";
        test::WriteFile(path, text);
        const auto converted = test::Run("ssh-keygen -i -m RFC4716 -f " + path);
        ASSERT_EQ(converted.exit_code, 0) << text;
        EXPECT_EQ(converted.output, line + "\n");
        EXPECT_EQ(line, FirstTwoWords(test::ReadFile(OpensslFixture(c.pub))));
    }
}

TEST(PublicKeySSH, NeedsAHeldKeyOfAValidType) {
    Keys keys;
    ASSERT_EQ(keys.Load(OpensslFixture("dsa_trad_plain.pem")), kOk);
    std::string text = "unchanged";
    EXPECT_EQ(keys.PublicKeySSH(RSAkey, text), kErrInvalidKeyType);
    EXPECT_EQ(keys.PublicKeySSH(4, text), kErrInvalidKeyType);
    EXPECT_EQ(text, "unchanged");
}

// openssl prints the modulus in hexadecimal; its decimal form must match.
std::string OpensslModulusInDecimal(const std::string& file) {
    const auto out = test::Run("openssl rsa -noout -modulus -in " + file);
    EXPECT_EQ(out.exit_code, 0);
    const std::string prefix = "Modulus=";
    std::string hex = out.output.substr(prefix.size());
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    BIGNUM* raw = nullptr;
    EXPECT_GT(BN_hex2bn(&raw, hex.c_str()), 0);
    const ossl::Bignum n(raw);
    const ossl::OsslString dec(BN_bn2dec(n.get()));
    return dec ? std::string(dec.get()) : std::string();
}

TEST(PublicKeyRSA1, BitsExponentAndModulusInDecimal) {
    VARNEL_REQUIRE_TOOL("openssl");
    Keys keys;
    ASSERT_EQ(keys.Load(OpensslFixture("rsa_trad_plain.pem")), kOk);
    std::string line;
    ASSERT_EQ(keys.PublicKeyRSA1(line), kOk);
    EXPECT_EQ(line, "2048 65537 " + OpensslModulusInDecimal(OpensslFixture("rsa_trad_plain.pem")));
}

TEST(PublicKeyRSA1, NeedsAnRsaKey) {
    Keys keys;
    std::string line = "unchanged";
    EXPECT_EQ(keys.PublicKeyRSA1(line), kErrInvalidKeyType);
    ASSERT_EQ(keys.Load(OpensslFixture("dsa_trad_plain.pem")), kOk);
    EXPECT_EQ(keys.PublicKeyRSA1(line), kErrInvalidKeyType);
    EXPECT_EQ(line, "unchanged");
}

}  // namespace
}  // namespace varnel
