// varnel audit as a user runs it: findings as text and as JSON lines, the
// exit status --fail-on chooses, the summary and the blocklist notice, and
// usage errors in words.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

// The tests run varnel audit as a shell would and judge it by its exit status and output streams
// or, on a terminal, by the transcript. Findings are expected on standard output and the closing
// summary on standard error, except with --json, where the summary is the last line of standard
// output. Ready-made keys come from this folder, and a TempDir is used where a file's name, mode
// or number matters. The runs share no files they write, so the tests hold in any order.
const fs::path kAudit = FixturesDir() / "audit";
// Passed to the runs so that a blocklist installed on the machine cannot change the findings or
// the summary. It is built from kAudit and must stay below it: globals of one source file are
// initialised in order.
const std::string kNoList = "--blocklist=" + (kAudit / "no-such-list").string();

TEST(AuditCommand, FailOnChoosesTheExitStatus) {
    const std::string weak = (kAudit / "dsa.pub").string();           // a warning
    const std::string broken = (kAudit / "rsa_e1.pub").string();      // critical
    const std::string good = (kAudit / "good_ed25519.pub").string();  // nothing
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The level is a floor that includes itself: a warning fails at warning but passes at
    // critical, and a critical finding fails at critical. The WARNING row shows that the word is
    // taken in capitals too.
    const Case cases[] = {
        {{weak, broken}, 0},  // without --fail-on findings are a report, not a failure
        {{"--fail-on", "critical", weak}, 0},
        {{"--fail-on", "critical", broken}, 1},
        {{"--fail-on", "warning", weak}, 1},
        {{"--fail-on", "WARNING", weak}, 1},
        {{"--fail-on", "warning", good}, 0},
        {{"--fail-on", "info", (kAudit / "rsa_e3.pub").string()}, 1},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args = {"audit", kNoList};
        args.insert(args.end(), test.args.begin(), test.args.end());
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Varnel(args).exit_status, test.status);
    }
}

TEST(AuditCommand, JsonLinesCarryEveryFieldAndASummary) {
    // The encrypted key as its owner keeps it (a checkout leaves the fixture
    // readable by all, which is a finding of its own).
    const TempDir dir;
    const fs::path key = dir / "enc_rsa.pem";
    fs::copy_file(kAudit / "enc_rsa.pem", key);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    const auto run =
        Varnel({"audit", "--json", kNoList, (kAudit / "authorized_keys").string(), key.string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::set<std::string> checks;
    // The last line is the summary, so the loop stops one short of it. Adding 1 to i, rather than
    // taking 1 from size(), cannot wrap round on an empty vector.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& j = lines[i];
        EXPECT_EQ(j["type"], "finding");
        for (const char* field : {"file", "line", "fingerprint", "check", "severity", "message", "advice"})
            EXPECT_TRUE(j.contains(field)) << field;
        // Several findings of one check collapse into one entry, so the comparison below is of
        // which checks fired, and an extra check fails it just as a missing one does.
        checks.insert(j["check"].get<std::string>());
        if (j["check"] == "unreadable") {
            EXPECT_EQ(j["reason"], "passphrase-missing");
        }
    }
    EXPECT_EQ(checks, (std::set<std::string>{"rsa-size", "authorized-key-unrestricted", "unreadable"}));
    const auto& summary = lines.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["files"], 2);
    EXPECT_EQ(summary["keys"], 4);
    EXPECT_EQ(summary["unreadable"], 1);
    EXPECT_EQ(summary["blocklist"]["installed"], false);
    EXPECT_EQ(summary["blocklist"]["reason"], "no-blocklist");
}

TEST(AuditCommand, JsonKeepsGoingPastAFileNameThatIsNotUtf8) {
    TempDir dir;
    // The byte 0xff occurs nowhere in UTF-8, which JSON text has to be; the name is expected back
    // with U+FFFD, the bytes ef bf bd, in its place.
    WriteFile(dir / "weak\xff.pub", ReadFile(kAudit / "rsa1024.pub"));
    WriteFile(dir / "z.pub", ReadFile(kAudit / "dsa.pub"));
    const auto run = Varnel({"audit", "--json", kNoList, dir.path().string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto lines = JsonLines(run.out);
    // One finding for each of the two files, then the summary. The indexes below rely on the files
    // being reported in order of name, weak before z.
    ASSERT_EQ(lines.size(), 3U) << run.out;
    EXPECT_NE(lines[0]["file"].get<std::string>().find("weak\xef\xbf\xbd.pub"), std::string::npos);
    EXPECT_EQ(lines[1]["check"], "dsa-key");
}

TEST(AuditCommand, TextShowsControlCharactersOfFileNamesEscaped) {
    TempDir dir;
    // Printed raw, the newline would begin a line that reads like a finding of its own, and ESC
    // [2J would clear the terminal.
    WriteFile(dir / "a\nfake: critical: forged\x1b[2J.pub", ReadFile(kAudit / "dsa.pub"));
    const auto run = Varnel({"audit", kNoList, dir.path().string()});
    EXPECT_NE(run.out.find("a\\x0afake: critical: forged\\x1b[2J.pub:1: warning: dsa-key"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(AuditCommand, TextNamesTheFileLineAndAdvice) {
    const auto run = Varnel({"audit", kNoList, (kAudit / "rsa1024.pub").string()});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("rsa1024.pub:1: critical: rsa-size: RSA key of 1024 bits"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n    SHA256:"), std::string::npos);
    EXPECT_NE(run.err.find("1 file, 1 key: 1 critical, 0 warnings, 0 info"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("known-compromised keys not checked: no blocklist installed"), std::string::npos);
    // -q: the findings only.
    EXPECT_EQ(Varnel({"-q", "audit", kNoList, (kAudit / "rsa1024.pub").string()}).err, "");
}

TEST(AuditCommand, UsageErrorsInWords) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"audit"}, "PATH is required"},
        {{"audit", "--fail-on", "sometimes", "x"}, "sometimes"},
        {{"audit", "--min-rsa-bits", "abc", "x"}, "abc"},
        {{"audit", "--min-rsa-bits", "100", "x"}, "100"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.says);
        const auto run = Varnel(test.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_NE(run.err.find(test.says), std::string::npos) << run.err;
    }
    // A path that does not exist is no usage error: it becomes an info finding, and without
    // --fail-on the status stays 0.
    const auto missing = Varnel({"audit", kNoList, "/no/such/file"});
    EXPECT_EQ(missing.exit_status, 0);
    EXPECT_NE(missing.out.find("/no/such/file: info: unreadable: cannot read the file: no such file"),
              std::string::npos)
        << missing.out;
}

TEST(AuditCommand, MinRsaBitsRaisesThePolicy) {
    const std::string good = (kAudit / "good_rsa2048.pub").string();
    EXPECT_EQ(Varnel({"audit", kNoList, good}).out, "");
    EXPECT_NE(Varnel({"audit", kNoList, "--min-rsa-bits", "3072", good}).out.find("warning: rsa-size"),
              std::string::npos);
}

TEST(AuditCommand, ShowsProgressOnATerminalOnly) {
    TempDir dir;
    const std::string line = ReadFile(kAudit / "good_ed25519.pub");
    // The name is appended piece by piece (GCC 12 -O3, -Wrestrict: its bug 105329).
    for (int i = 0; i < 70; ++i) WriteFile(dir / (std::to_string(i).insert(0, 1, 'k') + ".pub"), line);
    // The folder holds 70 files because the progress line looked for below counts 64; a smaller
    // folder would never reach it.
    const auto terminal = VarnelOnTerminal({"audit", kNoList, dir.path().string()}, "never asked", "");
    EXPECT_EQ(terminal.exit_status, 0);
    EXPECT_NE(terminal.transcript.find("audit: reading: 64 files, "), std::string::npos)
        << terminal.transcript;
    EXPECT_NE(terminal.transcript.find("70 files, 70 keys: 0 critical"), std::string::npos);
    // Not on a pipe.
    EXPECT_EQ(Varnel({"audit", kNoList, dir.path().string()}).err.find("reading:"), std::string::npos);
}

}  // namespace
}  // namespace varnel::cli_test
