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
    return lines.size() == 1 && lines[0]["ok"] == true ? lines[0]["md5_hex"].get<std::string>() : "";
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
            // Told apart: no pass phrase at all, or one that does not open the file.
            const bool none = std::string(c.why) == "none" || std::string(c.why).starts_with("empty");
            EXPECT_NE(r.err.find(none ? "no pass phrase given" : "wrong pass phrase"), std::string::npos)
                << r.err;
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
    EXPECT_NE(pem.find("DEK-Info: AES-128-CBC,"), std::string::npos);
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
    EXPECT_TRUE(ReadFile(generated).starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_NE(RunTool({"ssh-keygen", "-y", "-P", "", "-f", generated.string()}).exit_status, 0)
        << "not encrypted";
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

    // Three tries, each wrong answer asked again, like ssh-keygen.
    const PtyRun wrong =
        VarnelAnswering({"info", kProtected.string()}, kPrompt, {"wrong one", "wrong two", "wrong three"});
    EXPECT_EQ(wrong.prompts, 3) << wrong.transcript;
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_NE(wrong.transcript.find("wrong pass phrase; try again"), std::string::npos) << wrong.transcript;
    EXPECT_EQ(wrong.transcript.find("wrong one"), std::string::npos);

    // Wrong, then right: the second try opens it.
    const PtyRun second =
        VarnelAnswering({"info", "--json", kProtected.string()}, kPrompt, {"wrong one", kPass});
    EXPECT_EQ(second.prompts, 2) << second.transcript;
    EXPECT_EQ(second.exit_status, 0) << second.transcript;

    // A key that loads without one is not asked about.
    // Nor is a file that is not encrypted: a public key, a stranger's text,
    // a damaged key file.
    const TempDir dir;
    WriteFile(dir / "stranger.txt", "Dear reader,\nthis is a letter, not a key.\n");
    WriteFile(dir / "damaged.ppk", "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: x\n");
    const struct {
        const char* why;
        fs::path file;
        int exit_status;
    } unasked[] = {
        {"clear private key", ExamplesDir() / "example-rsa.ppk", 0},
        {"public key", ExamplesDir() / "example-rsa.pub", 0},
        {"a stranger's text", dir / "stranger.txt", 1},
        {"a damaged clear key", dir / "damaged.ppk", 1},
    };
    for (const auto& c : unasked) {
        SCOPED_TRACE(c.why);
        const PtyRun run =
            VarnelAnswering({"info", c.file.string()}, kPrompt, std::vector<std::string>{kPass});
        EXPECT_EQ(run.prompts, 0) << run.transcript;
        EXPECT_EQ(run.exit_status, c.exit_status) << run.transcript;
    }
}

TEST(CliPassphrase, WithoutATerminalTheMessageSaysHow) {
    const RunResult r = Varnel({"info", kProtected.string()}, Env({{"VARNEL_PASSPHRASE", std::nullopt}}));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "varnel: " + kProtected.string() +
                         ": encrypted (aes256-cbc); no pass phrase given: use --passphrase-file, "
                         "VARNEL_PASSPHRASE, or run it on a terminal\n");
    const RunResult j =
        Varnel({"info", "--json", kProtected.string()}, Env({{"VARNEL_PASSPHRASE", std::nullopt}}));
    const std::vector<nlohmann::json> lines = JsonLines(j.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["reason"], "passphrase-missing");
    EXPECT_EQ(lines[0]["cipher"], "aes256-cbc");
    EXPECT_EQ(lines[0]["key_type"], "ssh-rsa");
}

}  // namespace
}  // namespace varnel::cli_test
