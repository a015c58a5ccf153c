// Public key lists as ssh-keygen -l lists them: security keys among the
// others, a byte-order mark before the first line (as Windows editors
// write it) skipped, and a line no reader takes reported with its number
// while the others are listed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/keys.hpp>
#include <varnel/varnel.hpp>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(VARNEL_FIXTURES_DIR) / "sk";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Listed {
    std::string fingerprint;
    std::string type;  // "ED25519-SK", "ED25519-CERT", ...
};

// ssh-keygen -l lines: "bits FINGERPRINT comment (TYPE)".
std::vector<Listed> KeygenList(const fs::path& path) {
    std::vector<Listed> out;
    std::istringstream in(ReadAll(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string bits, fingerprint;
        words >> bits >> fingerprint;
        const auto open = line.rfind('(');
        out.push_back({fingerprint, line.substr(open + 1, line.size() - open - 2)});
    }
    return out;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PublicLists, SecurityKeysAndABomAsSshKeygenListsThem) {
    const std::string text = ReadAll(kDir / "mixed_keys");
    const std::vector<Listed> keygen = KeygenList(kDir / "mixed_keys.l.sha256");
    ASSERT_EQ(keygen.size(), 4u);
    for (const std::string& input : {text, "\xEF\xBB\xBF" + text}) {
        SCOPED_TRACE(input.size() == text.size() ? "as written" : "after a byte-order mark");
        auto list = varnel::ParsePublicKeys(Bytes(input));
        ASSERT_TRUE(list) << list.error().Describe();
        // Line 4 is no key; the certificate on line 3 is listed or a problem
        // of its own line, never the end of the listing.
        std::vector<std::size_t> problem_lines;
        for (const auto& problem : list->problems()) problem_lines.push_back(problem.line);
        EXPECT_NE(std::find(problem_lines.begin(), problem_lines.end(), 4u), problem_lines.end());
        std::size_t next = 0;
        for (const Listed& want : keygen) {
            if (want.type.ends_with("-CERT") && next < list->size() && (*list)[next].line != 3) continue;
            ASSERT_LT(next, list->size()) << want.fingerprint;
            const auto& entry = (*list)[next++];
            EXPECT_EQ(varnel::GetFingerprint(entry.key).ToString(), want.fingerprint);
            if (!want.type.ends_with("-CERT")) {
                EXPECT_EQ(entry.key.DisplayName(), want.type);
            }
        }
        EXPECT_EQ(next, list->size());
    }
}

// A first line that is no key does not hide the keys after it.
TEST(PublicLists, ABadFirstLineIsAProblemOfItsOwn) {
    const std::string sk = ReadAll(kDir / "ed25519_sk1.pub");
    const std::string text = "ssh-ed25519 AAAAnot-base64 broken\n" + sk;
    auto list = varnel::ParsePublicKeys(Bytes(text));
    ASSERT_TRUE(list) << list.error().Describe();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].line, 2u);
    EXPECT_EQ((*list)[0].key.TypeName(), "sk-ssh-ed25519@openssh.com");
    ASSERT_EQ(list->problems().size(), 1u);
    EXPECT_EQ(list->problems()[0].line, 1u);
}

// The automation interface's public key load skips the mark as well.
TEST(PublicLists, PublicKeyLoadSkipsAByteOrderMark) {
    const varnel::test::TempDir dir;
    const fs::path file = dir.path() / "bom.pub";
    const std::string line = ReadAll(fs::path(VARNEL_FIXTURES_DIR) / "public" / "ed25519.pub");
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" << line;
    varnel::Keys keys;
    EXPECT_EQ(keys.PublicKeyLoad(file.string()), varnel::kOk);
    EXPECT_TRUE(keys.HasKey(varnel::Ed25519key));
}

}  // namespace
