// The command line as people expect it: usage errors named in words, file
// problems in the system's words (text, JSON, exit status), write errors on
// standard output, and the terminal asked only when it should be.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const fs::path kExampleKey = ExamplesDir() / "example-rsa.ppk";
const fs::path kProtected = ExamplesDir() / "example-rsa-protected.ppk";

TEST(CliUsageWords, EveryMistakeIsNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error
    };
    const Case cases[] = {
        {{"infoo", "x"}, "varnel: unknown command 'infoo'; did you mean 'info'?\n"},
        {{"genrate", "rsa"}, "varnel: unknown command 'genrate'; did you mean 'generate'?\n"},
        {{"frobnicate"},
         "varnel: unknown command 'frobnicate' (the commands: info, public, convert, generate, passphrase, "
         "cert, krl, sig, known-hosts, agent, audit; see varnel --help)\n"},
        {{},
         "varnel: a command is needed: info, public, convert, generate, passphrase, cert, krl, sig, "
         "known-hosts, agent or audit (see varnel --help)\n"},
        {{"sig"},
         "varnel: sig: an operation is needed: sign, verify, find-principals, check-novalidate or "
         "match-principals\n"},
        {{"sig", "sing"},
         "varnel: sig: unknown operation 'sing' (the operations: sign, verify, find-principals, "
         "check-novalidate or match-principals)\n"},
        // Choices are words: the number a word stands for inside is no choice.
        {{"generate", "0"}, "varnel: TYPE: 0 is not one of rsa, dsa, ecdsa or ed25519\n"},
        {{"generate", "ed448"}, "varnel: TYPE: ed448 is not one of rsa, dsa, ecdsa or ed25519\n"},
        {{"generate", "rsa", "--bits", "abc"}, "varnel: --bits: abc is not a number\n"},
        {{"generate", "rsa", "--bits", "-5"}, "varnel: --bits: -5 is not a number\n"},
        {{"generate", "rsa", "--bits", "0"}, "varnel: --bits: 0 is out of range (1 to 16384)\n"},
        {{"generate", "rsa", "--bits", "512"},
         "varnel: generate: RSA keys of fewer than 1024 bits are refused (--allow-small makes one anyway)\n"},
        {{"public", "--format", "x509", "k"},
         "varnel: --format: x509 is not one of openssh, rfc4716, pem, ssh1 or xml\n"},
        {{"info", "-E", "sha512", "k"}, "varnel: -E: sha512 is not one of md5, sha1 or sha256\n"},
        {{"info"}, "varnel: FILE is required\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = Varnel(c.args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.out.empty());
    }
    // No CLI11 mapping in the help, words only.
    const RunResult help = Varnel({"help", "public"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("Usage: varnel public"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("openssh|rfc4716|pem|ssh1|xml"), std::string::npos);
    EXPECT_EQ(help.out.find("->"), std::string::npos) << help.out;
    EXPECT_EQ(Varnel({"help"}).out, Varnel({"--help"}).out);
    // A small RSA key when insisted on.
    EXPECT_EQ(Varnel({"generate", "rsa", "--bits", "768", "--allow-small"}).exit_status, 0);
}

TEST(CliUsageWords, AFailedWriteOfStandardOutputIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", kExampleKey.string()},
                                                 {"--help"},
                                                 {"--version"},
                                                 {"public", kExampleKey.string()}}) {
        SCOPED_TRACE(args[0]);
        std::string command = std::string(VARNEL_PROGRAM);
        for (const std::string& a : args) command += " '" + a + "'";
        const RunResult r = RunTool({"sh", "-c", command + " >/dev/full"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err.rfind("varnel: standard output: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
}

// One table of what can be wrong with an input file: the message, the JSON
// reason, and the exit status, through `varnel info`.
TEST(CliUsageWords, FileProblemsInTheWordsOfTheSystem) {
    const TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "letter.txt", "Dear reader,\nthis is no key.\n");
    WriteFile(dir / "cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    WriteFile(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads a file of mode 0000
    struct Case {
        std::string file;
        std::string message;
        const char* reason;
    };
    std::vector<Case> cases = {
        {(dir / "missing").string(), "no such file", "no-such-file"},
        {dir.path().string(), "is a directory", "is-a-directory"},
        {(dir / "empty").string(), "empty file", "empty-file"},
        {"/dev/null", "not a regular file", "not-a-regular-file"},
        {(dir / "letter.txt").string(), "not a key file", "not-a-key-file"},
        {(dir / "cert.pem").string(), "not a key file (a PEM CERTIFICATE block)", "not-a-key-file"},
        // info opens an encrypted file only where its public half is not in
        // the clear (PEM).
        {(FixturesDir() / "openssl" / "rsa_trad_des3.pem").string(),
         "encrypted (DES-EDE3-CBC); no pass phrase given: use --passphrase-file, VARNEL_PASSPHRASE, or run "
         "it "
         "on a terminal",
         "passphrase-missing"},
    };
    if (!root) cases.push_back({(dir / "secret").string(), "permission denied", "permission-denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunOptions env = Env({{"VARNEL_PASSPHRASE", std::nullopt}});
        const RunResult text = Varnel({"info", c.file}, env);
        EXPECT_EQ(text.exit_status, 1);
        EXPECT_EQ(text.err, "varnel: " + c.file + ": " + c.message + "\n");
        EXPECT_TRUE(text.out.empty());
        const RunResult json = Varnel({"info", "--json", c.file}, env);
        EXPECT_EQ(json.exit_status, 1);
        const std::vector<nlohmann::json> lines = JsonLines(json.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["ok"], false);
        EXPECT_EQ(lines[0]["reason"], c.reason);
        EXPECT_EQ(lines[0]["error"], c.message);
        EXPECT_EQ(lines[0]["status"], 30006);
    }
    // A public key where a private one is needed says what it is.
    const RunResult convert =
        Varnel({"convert", "--no-passphrase", (ExamplesDir() / "example-rsa.pub").string(), "-o",
                (dir / "out.pem").string()});
    EXPECT_EQ(convert.exit_status, 1);
    EXPECT_NE(convert.err.find("example-rsa.pub: an OpenSSH public key; use `varnel info` on it"),
              std::string::npos)
        << convert.err;
    EXPECT_FALSE(fs::exists(dir / "out.pem"));
}

TEST(CliUsageWords, NewPassphrasesOnATerminalAndWithout) {
    const TempDir dir;
    const std::string kAsk = "Enter a pass phrase for ";
    // Asked twice; the key is encrypted with it.
    const fs::path key = dir / "id";
    const PtyRun asked = VarnelAnswering({"generate", "rsa", "-o", key.string()}, "pass phrase",
                                         {"a good pass phrase", "a good pass phrase"});
    EXPECT_EQ(asked.prompts, 2) << asked.transcript;
    EXPECT_EQ(asked.exit_status, 0) << asked.transcript;
    EXPECT_NE(RunTool({"ssh-keygen", "-y", "-P", "", "-f", key.string()}).exit_status, 0) << "not encrypted";
    EXPECT_NE(asked.transcript.find("Your public key has been saved in " + key.string() + ".pub"),
              std::string::npos);
    EXPECT_EQ(asked.transcript.find("a good pass phrase"), std::string::npos);  // no echo
    const RunResult opened =
        Varnel({"info", key.string()}, Env({{"VARNEL_PASSPHRASE", "a good pass phrase"}}));
    EXPECT_EQ(opened.exit_status, 0) << opened.err;

    // Three times two different answers: nothing written.
    const PtyRun mismatch = VarnelAnswering(
        {"generate", "dsa", "-o", (dir / "m").string()}, "Enter ",
        {"one pass phrase", "another one", "one pass phrase", "another one", "a third one", "a fourth one"});
    EXPECT_EQ(mismatch.prompts, 6) << mismatch.transcript;
    EXPECT_EQ(mismatch.exit_status, 1);
    EXPECT_NE(mismatch.transcript.find("do not match"), std::string::npos) << mismatch.transcript;
    EXPECT_FALSE(fs::exists(dir / "m"));

    // An empty answer, confirmed: in the clear. --no-passphrase: not asked.
    const PtyRun clear =
        VarnelAnswering({"convert", kExampleKey.string(), "-o", (dir / "c.pem").string()}, "Enter", {"", ""});
    EXPECT_EQ(clear.prompts, 2) << clear.transcript;
    EXPECT_EQ(clear.exit_status, 0) << clear.transcript;
    EXPECT_NE(ReadFile(dir / "c.pem").find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    const PtyRun flag = VarnelAnswering(
        {"convert", "--no-passphrase", kExampleKey.string(), "-o", (dir / "n.pem").string()}, kAsk, {});
    EXPECT_EQ(flag.prompts, 0);
    EXPECT_EQ(flag.exit_status, 0) << flag.transcript;

    // Without a terminal: refused, saying how.
    const RunResult refused = Varnel({"generate", "rsa", "-o", (dir / "r").string()},
                                     Env({{"VARNEL_NEW_PASSPHRASE", std::nullopt}}));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("--no-passphrase writes it unencrypted"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "r"));

    // -q: no notice.
    const RunResult quiet = Varnel({"-q", "generate", "dsa", "--no-passphrase", "-o", (dir / "q").string()});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    const RunResult noisy = Varnel({"generate", "dsa", "--no-passphrase", "-o", (dir / "v").string()});
    EXPECT_NE(noisy.err.find("Your private key has been saved in"), std::string::npos);
}

// The prompts as ssh-keygen's: the key's own pass phrase first, then the new
// one and its confirmation. A mismatch, a pass phrase too short (told before
// the confirmation is asked) or an empty answer where one is needed says why
// and asks again, three tries in all.
TEST(CliUsageWords, PromptsAskAgainAsSshKeygenDoes) {
    const std::string kOld = "correct horse battery staple";
    const std::string kNew = "a new pass phrase";
    struct Case {
        const char* why;
        std::vector<std::string> args;  // OUT stands for the output file
        std::vector<std::string> answers;
        int exit_status;
        std::vector<std::string> told;  // in the transcript, in this order
        bool encrypted;                 // the written key opens with kNew only
    };
    const Case kCases[] = {
        {"a mismatch, then the same twice",
         {"generate", "ed25519", "-o", "OUT"},
         {kNew, "something else", kNew, kNew},
         0,
         {"do not match; try again"},
         true},
        {"too short: asked again before any confirmation",
         {"generate", "ed25519", "-o", "OUT"},
         {"abc", kNew, kNew},
         0,
         {"too short", "Enter a pass phrase", "Enter the same pass phrase again"},
         true},
        {"the key's pass phrase before the new one",
         {"convert", kProtected.string(), "-o", "OUT"},
         {kOld, kNew, kNew},
         0,
         {"Enter pass phrase for " + kProtected.string(), "Enter a pass phrase for "},
         true},
        {"an empty answer to the key's pass phrase says so",
         {"convert", kProtected.string(), "-o", "OUT", "--no-passphrase"},
         {"", kOld},
         0,
         {"the file is encrypted: enter its pass phrase"},
         false},
        {"only empty answers to the key's pass phrase",
         {"convert", kProtected.string(), "-o", "OUT", "--no-passphrase"},
         {"", "", ""},
         1,
         {"encrypted; no pass phrase was entered"},
         false},
        {"passphrase: an empty new one is not taken without --no-passphrase",
         {"passphrase", "OUT"},
         {"", kNew, kNew},
         0,
         {"--no-passphrase removes it; try again"},
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const TempDir dir;
        const fs::path out = dir / "key";
        if (c.args[0] == "passphrase") fs::copy_file(kExampleKey, out);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            if (arg == "OUT") arg = out.string();
        }
        const PtyRun run = VarnelAnswering(args, "Enter ", c.answers);
        EXPECT_EQ(run.prompts, static_cast<int>(c.answers.size())) << run.transcript;
        EXPECT_EQ(run.exit_status, c.exit_status) << run.transcript;
        EXPECT_EQ(run.transcript.find("run it on a terminal"), std::string::npos) << run.transcript;
        std::size_t at = 0;
        for (const std::string& words : c.told) {
            at = run.transcript.find(words, at);
            EXPECT_NE(at, std::string::npos) << words << " in " << run.transcript;
            if (at == std::string::npos) break;
        }
        if (c.exit_status != 0) {
            EXPECT_FALSE(fs::exists(out) && c.args[0] != "passphrase");
            continue;
        }
        // The private half opens with the new pass phrase, and without one
        // only when none was set.
        const std::vector<std::string> reread = {
            "convert", "--no-passphrase", "--format", "pem", out.string(), "-o", "-"};
        EXPECT_EQ(Varnel(reread, Env({{"VARNEL_PASSPHRASE", kNew}})).exit_status, 0);
        EXPECT_EQ(Varnel(reread, Env({{"VARNEL_PASSPHRASE", std::nullopt}})).exit_status,
                  c.encrypted ? 1 : 0);
    }
}

}  // namespace
}  // namespace varnel::cli_test
