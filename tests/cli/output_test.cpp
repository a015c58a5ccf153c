// Where the subcommands write: "-o -" is standard output, a private key is
// never shown on a terminal, a full standard output is reported, and a
// failed write replaces nothing (generate's key and .pub go in together).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const fs::path kExampleKey = ExamplesDir() / "example-rsa.ppk";

std::size_t EntriesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(CliOutput, DashIsStandardOutput) {
    const std::string key = kExampleKey.string();
    const std::string openssh = Varnel({"public", key}).out;
    ASSERT_FALSE(openssh.empty());
    const struct {
        std::vector<std::string> args;
        std::string starts;  // what standard output begins with
    } kCases[] = {
        {{"public", key, "-o", "-"}, openssh},
        {{"public", "--format", "pem", key, "-o", "-"}, "-----BEGIN PUBLIC KEY-----\n"},
        // Standard output has no name to choose by: the OpenSSH format.
        {{"convert", "--no-passphrase", key, "-o", "-"}, "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
        {{"convert", "--no-passphrase", "--format", "pem", key, "-o", "-"},
         "-----BEGIN RSA PRIVATE KEY-----\n"},
        {{"convert", "--format", "xml", key, "-o", "-"}, "<RSAKeyValue><Modulus>"},
        {{"generate", "dsa", "--bits", "1024", "--no-passphrase", "-o", "-"},
         "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = Varnel(c.args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(StartsWith(r.out, c.starts)) << r.out;
    }
    EXPECT_FALSE(fs::exists("-")) << "no file named -";

    // generate -o -: the key alone on standard output, readable as a key
    // file; the public line and fingerprints on standard error.
    const TempDir dir;
    const RunResult generated = Varnel({"generate", "rsa", "--bits", "1024", "--no-passphrase", "-o", "-"});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
    EXPECT_NE(generated.out.find("-----END OPENSSH PRIVATE KEY-----\n"), std::string::npos);
    EXPECT_EQ(generated.out.find("MD5:"), std::string::npos);
    const RunResult back = Varnel({"public", "-"}, Input(generated.out));
    ASSERT_EQ(back.exit_status, 0) << back.err;
    EXPECT_TRUE(StartsWith(generated.err, back.out)) << generated.err;
    EXPECT_NE(generated.err.find("MD5:"), std::string::npos);
}

TEST(CliOutput, APrivateKeyIsNeverWrittenToATerminal) {
    const std::string key = kExampleKey.string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", "--no-passphrase", key, "-o", "-"},
             {"convert", "--format", "xml", key, "-o", "-"},
             {"generate", "dsa", "--bits", "1024", "--no-passphrase", "-o", "-"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const PtyResult r = VarnelOnTerminal(args, "", "");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.transcript.find("standard output is a terminal"), std::string::npos) << r.transcript;
        EXPECT_EQ(r.transcript.find("PRIVATE KEY-----"), std::string::npos);
        EXPECT_EQ(r.transcript.find("<D>"), std::string::npos);
        EXPECT_EQ(r.transcript.find("Generating"), std::string::npos) << "refused before the slow work";
    }
    // A public key is shown there as always.
    const PtyResult shown = VarnelOnTerminal({"public", key, "-o", "-"}, "", "");
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_NE(shown.transcript.find("ssh-rsa AAAA"), std::string::npos);
}

TEST(CliOutput, AFullStandardOutputIsReported) {
    const std::string key = kExampleKey.string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"public", key},
             {"convert", "--no-passphrase", key, "-o", "-"},
         }) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", VARNEL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = RunTool(argv);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(
            r.err.find("varnel: standard output: input/output error (cannot write: No space left on device)"),
            std::string::npos)
            << r.err;
    }
}

TEST(CliOutput, ALinkIsNotWrittenThroughEvenWithForce) {
    const TempDir dir;
    const fs::path target = dir / "target";
    WriteFile(target, "target\n");
    fs::create_symlink(target, dir / "link.pem");
    for (const char* command : {"convert", "public"}) {
        SCOPED_TRACE(command);
        const RunResult r =
            Varnel({command, "--force", kExampleKey.string(), "-o", (dir / "link.pem").string()});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find("link.pem: is a symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(target), "target\n");
        EXPECT_TRUE(fs::is_symlink(dir / "link.pem"));
    }
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// The .pub cannot be written: the private key that is there stays as it was,
// and neither new file is left anywhere.
TEST(CliGenerate, AnUnwritablePubLeavesTheOldKeyUntouched) {
    const TempDir dir;
    const fs::path key = dir / "id";
    ASSERT_EQ(
        Varnel({"generate", "dsa", "--bits", "1024", "--no-passphrase", "-o", key.string()}).exit_status, 0);
    const std::string old_key = ReadFile(key);
    fs::remove(dir / "id.pub");
    fs::create_directory(dir / "id.pub");

    const RunResult r =
        Varnel({"generate", "dsa", "--bits", "1024", "--no-passphrase", "--force", "-o", key.string()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("id.pub: is a directory"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(key), old_key);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
    EXPECT_TRUE(fs::is_empty(dir / "id.pub"));
}

}  // namespace
}  // namespace varnel::cli_test
