// varnel generate for every key type: what it saves, ssh-keygen reads with
// the size, fingerprint and Bubble Babble the program printed; sizes a type
// cannot have are refused before any work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

std::vector<std::string> WordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find_first_of(" \n", at);
        if (end != at) words.push_back(line.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

// The line of the program's report that starts with `prefix`.
std::string ReportLine(const std::string& report, const std::string& prefix) {
    std::size_t at = report.find(prefix);
    if (at == std::string::npos) return {};
    return report.substr(at, report.find('\n', at) - at);
}

TEST(CliGenerate, EveryKeyTypeAsSshKeygenReadsIt) {
    struct Case {
        std::vector<std::string> args;
        const char* bits;
        const char* label;
    };
    const Case kCases[] = {
        {{"ecdsa"}, "256", "(ECDSA)"},
        {{"ecdsa", "--bits", "384"}, "384", "(ECDSA)"},
        {{"ecdsa", "--bits", "521"}, "521", "(ECDSA)"},
        {{"ed25519"}, "256", "(ED25519)"},
    };
    const TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const auto key = dir / ("key" + std::string(c.bits) + c.label);
        std::vector<std::string> args = {"generate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", key.string(), "--no-passphrase"});
        const RunResult r = Varnel(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const RunResult l = RunTool({"ssh-keygen", "-l", "-f", key.string() + ".pub"});
        const auto words = WordsOf(l.out);
        ASSERT_GE(words.size(), 3u) << l.out;
        EXPECT_EQ(words[0], c.bits);
        EXPECT_EQ(words[1], ReportLine(r.out, "SHA256:"));
        EXPECT_EQ(words.back(), c.label);
        const RunResult b = RunTool({"ssh-keygen", "-B", "-f", key.string() + ".pub"});
        const auto bubble = WordsOf(b.out);
        ASSERT_GE(bubble.size(), 2u) << b.out;
        EXPECT_NE(r.out.find(bubble[1]), std::string::npos) << r.out;
        // The private key is the public one's: ssh-keygen derives the same
        // line (it reads no Ed25519 PKCS#8 file; the library tests cover it).
        if (std::string(c.label) == "(ED25519)") continue;
        const RunResult y = RunTool({"ssh-keygen", "-y", "-f", key.string()});
        EXPECT_EQ(WordsOf(y.out).size() >= 2 ? WordsOf(y.out)[1] : "",
                  WordsOf(ReadFile(key.string() + ".pub"))[1]);
    }
}

TEST(CliGenerate, SizesATypeCannotHaveAreUsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"generate", "ecdsa", "--bits", "1024"},
          std::vector<std::string>{"generate", "ed25519", "--bits", "512"}}) {
        SCOPED_TRACE(args[1]);
        const RunResult r = Varnel(args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.err.find("varnel: generate: --bits"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace varnel::cli_test
