// Pass phrases: from a file, from the environment, typed at a prompt on a
// (pseudo-)terminal; never from the command line, and never in the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const fs::path kProtected = ExamplesDir() / "example-rsa-protected.ppk";
const fs::path kPassFile = ExamplesDir() / "example.passphrase";
const std::string kPass = "correct horse battery staple";
const std::string kPrompt = "Enter pass phrase for ";

// Nothing the program wrote shows the secret.
void ExpectNoLeak(const RunResult& r, const std::string& secret) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
}

std::string Md5Of(const RunResult& r) {
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    return lines.size() == 1 && lines[0]["ok"] == true ? lines[0]["md5"].get<std::string>() : "";
}

std::string ExampleMd5() {
    const RunResult r = Varnel({"info", "--json", (ExamplesDir() / "example-rsa.ppk").string()});
    return Md5Of(r);
}

TEST(CliPassphrase, FromFileAndEnvironment) {
    const TempDir dir;
    WriteFile(dir / "crlf", kPass + "\r\nsecond line\n");
    WriteFile(dir / "wrong", "not the pass phrase\n");
    WriteFile(dir / "empty", "");
    const std::string expected = ExampleMd5();
    ASSERT_FALSE(expected.empty());

    struct Case {
        const char* why;
        std::vector<std::string> args;
        RunOptions options;
        int exit_status;
    };
    const std::string key = kProtected.string();
    const Case cases[] = {
        {"file", {"--passphrase-file", kPassFile.string()}, {}, 0},
        {"file with CR LF and a second line", {"--passphrase-file", (dir / "crlf").string()}, {}, 0},
        {"environment", {}, Env({{"VARNEL_PASSPHRASE", kPass}}), 0},
        {"the file wins over the environment",
         {"--passphrase-file", kPassFile.string()},
         Env({{"VARNEL_PASSPHRASE", "wrong one"}}),
         0},
        {"none", {}, Env({{"VARNEL_PASSPHRASE", std::nullopt}}), 1},
        {"wrong file", {"--passphrase-file", (dir / "wrong").string()}, {}, 1},
        {"empty file is no pass phrase", {"--passphrase-file", (dir / "empty").string()}, {}, 1},
        {"wrong environment", {}, Env({{"VARNEL_PASSPHRASE", "wrong one"}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args{"info", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(key);
        const RunResult r = Varnel(args, c.options);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
        if (c.exit_status == 0) {
            EXPECT_EQ(Md5Of(r), expected);
        } else {
            EXPECT_NE(r.err.find("Failed to import key from file."), std::string::npos);
        }
        ExpectNoLeak(r, kPass);
        ExpectNoLeak(r, "wrong one");
        ExpectNoLeak(r, "not the pass phrase");
    }
}

TEST(CliPassphrase, NewPassphraseEncryptsTheWrittenKey) {
    const TempDir dir;
    const std::string secret = "a new secret for the pem";
    WriteFile(dir / "new.pass", secret + "\n");
    const fs::path out = dir / "key.pem";
    const RunResult r = Varnel({"convert", "--passphrase-file", kPassFile.string(), "--new-passphrase-file",
                                (dir / "new.pass").string(), kProtected.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ExpectNoLeak(r, secret);
    const std::string pem = ReadFile(out);
    EXPECT_NE(pem.find("DEK-Info: DES-EDE3-CFB,"), std::string::npos);
    EXPECT_EQ(pem.find(secret), std::string::npos);

    // openssl reads it with the pass phrase; varnel too, from the environment.
    const RunResult peer = RunTool({"openssl", "rsa", "-in", out.string(), "-passin",
                                    "file:" + (dir / "new.pass").string(), "-check", "-noout"});
    EXPECT_EQ(peer.exit_status, 0) << peer.err;
    const RunResult back = Varnel({"info", "--json", out.string()}, Env({{"VARNEL_PASSPHRASE", secret}}));
    EXPECT_EQ(Md5Of(back), ExampleMd5());
    EXPECT_EQ(Varnel({"info", out.string()}).exit_status, 1);

    // From the environment for generate, and too short is refused before any work.
    const fs::path generated = dir / "gen";
    const RunResult gen = Varnel({"generate", "rsa", "--bits", "1024", "-o", generated.string()},
                                 Env({{"VARNEL_NEW_PASSPHRASE", secret}}));
    ASSERT_EQ(gen.exit_status, 0) << gen.err;
    EXPECT_NE(ReadFile(generated).find("DEK-Info: DES-EDE3-CFB,"), std::string::npos);
    ExpectNoLeak(gen, secret);

    const RunResult short_one =
        Varnel({"generate", "rsa", "-o", (dir / "short").string()}, Env({{"VARNEL_NEW_PASSPHRASE", "Zq#"}}));
    EXPECT_EQ(short_one.exit_status, 1);
    EXPECT_NE(short_one.err.find("Password too short. It should be at least 4 bytes."), std::string::npos);
    ExpectNoLeak(short_one, "Zq#");
    EXPECT_FALSE(fs::exists(dir / "short"));

    // XML has no encryption: a new pass phrase is refused rather than ignored.
    const RunResult xml =
        Varnel({"convert", "--format", "xml", "--new-passphrase-file", (dir / "new.pass").string(),
                (ExamplesDir() / "example-rsa.ppk").string(), "-o", (dir / "key.xml").string()});
    EXPECT_EQ(xml.exit_status, 2);
    EXPECT_FALSE(fs::exists(dir / "key.xml"));
}

TEST(CliPassphrase, AskedOnATerminalWithoutEcho) {
    const PtyResult r = VarnelOnTerminal({"info", "--json", kProtected.string()}, kPrompt, kPass);
    EXPECT_TRUE(r.prompted) << r.transcript;
    EXPECT_EQ(r.exit_status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find(ExampleMd5()), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find(kPass), std::string::npos) << "echoed: " << r.transcript;

    const PtyResult wrong = VarnelOnTerminal({"info", kProtected.string()}, kPrompt, "wrong one");
    EXPECT_TRUE(wrong.prompted);
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_NE(wrong.transcript.find("Failed to import key from file."), std::string::npos);
    EXPECT_EQ(wrong.transcript.find("wrong one"), std::string::npos);

    // A key that loads without one is not asked about.
    const PtyResult plain =
        VarnelOnTerminal({"info", (ExamplesDir() / "example-rsa.ppk").string()}, kPrompt, kPass);
    EXPECT_FALSE(plain.prompted);
    EXPECT_EQ(plain.exit_status, 0);
}

}  // namespace
}  // namespace varnel::cli_test
