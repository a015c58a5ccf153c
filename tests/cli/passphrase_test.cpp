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

// A command that needs the private half: the key written in the clear to
// `out`, whose MD5 fingerprint `OutMd5` then reads.
std::vector<std::string> ConvertArgs(const fs::path& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"convert", "--format", "pem",       "--no-passphrase",
                                  "--force", "-o",       out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(kProtected.string());
    return args;
}

std::string OutMd5(const fs::path& out) { return Md5Of(Varnel({"info", "--json", out.string()})); }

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
        const fs::path out = dir / "opened.pem";
        fs::remove(out);
        const RunResult r = Varnel(ConvertArgs(out, c.args), c.options);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
        if (c.exit_status == 0) {
            EXPECT_EQ(OutMd5(out), expected);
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
    const TempDir dir;
    const fs::path out = dir / "opened.pem";
    const PtyResult r = VarnelOnTerminal(ConvertArgs(out), kPrompt, kPass);
    EXPECT_TRUE(r.prompted) << r.transcript;
    EXPECT_EQ(r.exit_status, 0) << r.transcript;
    EXPECT_EQ(OutMd5(out), ExampleMd5());
    EXPECT_EQ(r.transcript.find(kPass), std::string::npos) << "echoed: " << r.transcript;

    // Three tries, each wrong answer asked again, like ssh-keygen.
    const PtyRun wrong =
        VarnelAnswering(ConvertArgs(out), kPrompt, {"wrong one", "wrong two", "wrong three"});
    EXPECT_EQ(wrong.prompts, 3) << wrong.transcript;
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_NE(wrong.transcript.find("wrong pass phrase; try again"), std::string::npos) << wrong.transcript;
    EXPECT_EQ(wrong.transcript.find("wrong one"), std::string::npos);

    // Wrong, then right: the second try opens it.
    const PtyRun second = VarnelAnswering(ConvertArgs(out), kPrompt, {"wrong one", kPass});
    EXPECT_EQ(second.prompts, 2) << second.transcript;
    EXPECT_EQ(second.exit_status, 0) << second.transcript;

    // A key that loads without one is not asked about, nor is a file that is
    // not encrypted: a public key, a stranger's text, a damaged key file.
    // Nor, by info, an encrypted file that keeps its public half in the
    // clear.
    WriteFile(dir / "stranger.txt", "Dear reader,\nthis is a letter, not a key.\n");
    WriteFile(dir / "damaged.ppk", "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: x\n");
    const struct {
        const char* why;
        fs::path file;
        int exit_status;
    } unasked[] = {
        {"clear private key", ExamplesDir() / "example-rsa.ppk", 0},
        {"encrypted PuTTY key", kProtected, 0},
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
    const TempDir dir;
    const RunResult r = Varnel(ConvertArgs(dir / "opened.pem"), Env({{"VARNEL_PASSPHRASE", std::nullopt}}));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "varnel: " + kProtected.string() +
                         ": encrypted (aes256-cbc); no pass phrase given: use --passphrase-file, "
                         "VARNEL_PASSPHRASE, or run it on a terminal\n");
    // A PEM file keeps nothing in the clear: info must open it, and says why
    // it cannot.
    const fs::path pem = FixturesDir() / "openssl" / "rsa_trad_des3.pem";
    const RunResult j = Varnel({"info", "--json", pem.string()}, Env({{"VARNEL_PASSPHRASE", std::nullopt}}));
    EXPECT_EQ(j.exit_status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(j.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["reason"], "passphrase-missing");
    EXPECT_EQ(lines[0]["cipher"], "DES-EDE3-CBC");
    EXPECT_EQ(lines[0]["encrypted"], true);
}

// info of an encrypted file that keeps its public half in the clear tells
// the key, the cipher, the key derivation and its cost without a pass phrase.
TEST(CliPassphrase, InfoOfAnEncryptedOpenSshOrPuttyFileNeverAsks) {
    const fs::path openssh = FixturesDir() / "openssh" / "ed25519_enc.key";
    const fs::path ppk3 = FixturesDir() / "ppk3" / "ed25519_enc.ppk";
    const RunOptions none = Env({{"VARNEL_PASSPHRASE", std::nullopt}});
    const RunResult j = Varnel({"info", "--json", openssh.string(), ppk3.string()}, none);
    ASSERT_EQ(j.exit_status, 0) << j.err;
    const std::vector<nlohmann::json> lines = JsonLines(j.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["file_format"], "openssh");
    EXPECT_EQ(lines[0]["cipher"], "aes256-ctr");
    EXPECT_EQ(lines[0]["kdf"], "bcrypt");
    EXPECT_EQ(lines[0]["kdf_cost"]["rounds"], 16);
    EXPECT_EQ(lines[0]["decrypted"], false);
    EXPECT_EQ(lines[1]["file_format"], "ppk3");
    EXPECT_EQ(lines[1]["kdf"], "Argon2id");
    EXPECT_EQ(lines[1]["kdf_cost"]["passes"], 34);
    EXPECT_EQ(lines[1]["comment"], "varnel ed25519 fixture");
    // ssh-keygen's fingerprints of the same keys.
    for (const auto& [line, stem] :
         {std::pair{0, "openssh/ed25519.sha256"}, std::pair{1, "ppk3/ed25519.sha256"}}) {
        // "bits SHA256:... comment (TYPE)", as ssh-keygen -l prints it.
        const std::string keygen = ReadFile(FixturesDir() / stem);
        const std::string expected = keygen.substr(keygen.find(' ') + 1);
        const std::string shown = lines[static_cast<std::size_t>(line)]["sha256"];
        EXPECT_FALSE(shown.empty());
        EXPECT_NE(expected.find(shown), std::string::npos) << shown << " in " << expected;
    }

    const PtyRun text = VarnelAnswering({"info", openssh.string()}, kPrompt, std::vector<std::string>{kPass});
    EXPECT_EQ(text.prompts, 0) << text.transcript;
    EXPECT_EQ(text.exit_status, 0) << text.transcript;
    EXPECT_NE(text.transcript.find("encrypted: aes256-ctr, bcrypt (rounds 16)"), std::string::npos)
        << text.transcript;
}

}  // namespace
}  // namespace varnel::cli_test
