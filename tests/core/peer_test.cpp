// Cross-checks against OpenSSH's ssh-keygen: it must accept the OpenSSH line
// and print the same MD5 and SHA-1 digests and the same Bubble Babble.
#include <sstream>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "ssh/base64.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

// "SHA1:" + unpadded Base64, as ssh-keygen prints a SHA-1 digest.
std::string OpenSshBase64(const Bytes& digest) {
    std::string text = Base64EncodeToString(digest);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string Field(const std::string& line, int index) {
    std::istringstream in(line);
    std::string word;
    for (int i = 0; i <= index; ++i) in >> word;
    return word;
}

std::string LastField(const std::string& line) {
    std::istringstream in(line);
    std::string word, last;
    while (in >> word) last = word;
    return last;
}

TEST(SshKeygen, AgreesOnGeneratedKeys) {
    ASSERT_TRUE(test::HaveTool("ssh-keygen")) << "ssh-keygen (openssh-client) is needed";
    const struct {
        std::int32_t type;
        std::int16_t bits;
        const char* label;
    } kCases[] = {{RSAkey, 1024, "(RSA)"}, {RSAkey, 2048, "(RSA)"}, {DSAkey, 1024, "(DSA)"}};
    test::TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.label << " " << c.bits);
        Keys keys;
        ASSERT_EQ(keys.Generate(c.type, c.bits), kOk);
        std::string line;
        ASSERT_EQ(keys.PublicKeyOpenSSH(c.type, line), kOk);
        const std::string pub = dir / "key.pub";
        test::WriteFile(pub, line + "\n");

        Bytes md5, sha1;
        ASSERT_EQ(keys.FingerPrintData(c.type, md5), kOk);
        ASSERT_EQ(keys.FingerPrintData(c.type, kDigestSha1, sha1), kOk);
        std::string bubble;
        ASSERT_EQ(keys.BubbleBabble(c.type, bubble), kOk);

        const auto by_md5 = test::Run("ssh-keygen -l -E md5 -f " + pub);
        ASSERT_EQ(by_md5.exit_code, 0) << "ssh-keygen refused the line: " << line;
        EXPECT_EQ(Field(by_md5.output, 0), std::to_string(c.bits));
        EXPECT_EQ(Field(by_md5.output, 1), "MD5:" + test::Hex(std::string(md5.begin(), md5.end()), ":"));
        EXPECT_EQ(LastField(by_md5.output), c.label);

        const auto by_sha1 = test::Run("ssh-keygen -l -E sha1 -f " + pub);
        ASSERT_EQ(by_sha1.exit_code, 0);
        EXPECT_EQ(Field(by_sha1.output, 1), "SHA1:" + OpenSshBase64(sha1));

        const auto by_bubble = test::Run("ssh-keygen -B -f " + pub);
        ASSERT_EQ(by_bubble.exit_code, 0);
        EXPECT_EQ(Field(by_bubble.output, 1), bubble);
    }
}

}  // namespace
}  // namespace varnel
