// A key's comment comes from the file and may hold any byte. Shown to a
// person (listings, a terminal) its bytes that are not printable are \ooo,
// valid UTF-8 kept; written by `public` into a file or a pipe it goes as it
// is, unless it would end the key's line and start another; the JSON keeps
// it exact. The keys are made by ssh-keygen, whose comment is any string.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

fs::path KeyWithComment(const TempDir& dir, const std::string& name, const std::string& comment) {
    const fs::path key = dir / name;
    const RunResult made =
        RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", key.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return key;
}

TEST(CliCommentDisplay, ListingsEscapeWhatIsNotPrintable) {
    const TempDir dir;
    // An escape sequence that retitles a terminal, a tab, valid UTF-8 (kept),
    // a byte of no UTF-8 sequence and a C1 control (CSI).
    const std::string comment = "\x1b]0;owned\x07 tab\there caf\xc3\xa9 bad\xff csi\xc2\x9b";
    const std::string shown = "\\033]0;owned\\007 tab\\011here caf\xc3\xa9 bad\\377 csi\\302\\233";
    const fs::path key = KeyWithComment(dir, "k", comment);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const RunResult listed = Varnel({"info", key.string()}, Env({{"LC_ALL", locale}}));
        ASSERT_EQ(listed.exit_status, 0) << listed.err;
        EXPECT_NE(listed.out.find(shown), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    }
    // Into a pipe the line carries the comment as the file holds it.
    const RunResult piped = Varnel({"public", key.string()});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_NE(piped.out.find(" " + comment + "\n"), std::string::npos) << piped.out;
    // On a terminal it is shown as the listings show it.
    const PtyResult terminal = VarnelOnTerminal({"public", key.string()}, "never asked", "");
    EXPECT_EQ(terminal.exit_status, 0) << terminal.transcript;
    EXPECT_NE(terminal.transcript.find(shown), std::string::npos) << terminal.transcript;
}

TEST(CliCommentDisplay, JsonKeepsTheCommentExact) {
    const TempDir dir;
    const std::string comment = "ctl\x01\x1b[31m red caf\xc3\xa9\ttab";
    const fs::path key = KeyWithComment(dir, "k", comment);
    const RunResult r = Varnel({"info", "--json", key.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["comment"].get<std::string>(), comment);
}

// A comment holding a line end would make `public` write a second line,
// one an authorized_keys file would take as a key of its own.
TEST(CliCommentDisplay, PublicRefusesACommentThatWouldBreakTheLine) {
    const TempDir dir;
    const fs::path key = KeyWithComment(dir, "k", "me\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFORGED forged");
    const fs::path cr = KeyWithComment(dir, "cr", "me\rhidden");
    for (const fs::path& file : {key, cr}) {
        for (const char* form : {"openssh", "rfc4716"}) {
            SCOPED_TRACE(file.string() + " " + form);
            const RunResult piped = Varnel({"public", file.string(), "--format", form});
            EXPECT_EQ(piped.exit_status, 1);
            EXPECT_TRUE(piped.out.empty()) << piped.out;
            EXPECT_NE(piped.err.find("comment holds a line break or a NUL byte"), std::string::npos)
                << piped.err;
            const fs::path out = dir / "out.pub";
            const RunResult written = Varnel({"public", file.string(), "--format", form, "-o", out.string()});
            EXPECT_EQ(written.exit_status, 1);
            EXPECT_FALSE(fs::exists(out)) << "nothing written";
        }
    }
    // The forms without a comment are written.
    EXPECT_EQ(Varnel({"public", key.string(), "--format", "pem"}).exit_status, 0);
}

}  // namespace
}  // namespace varnel::cli_test
