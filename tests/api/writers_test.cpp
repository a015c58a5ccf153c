// Key files of writers the other fixture sets do not use (Go, sshpk,
// paramiko, pyca/cryptography, dropbear, puttygen's OpenSSH export:
// tests/fixtures/writers/, tools/fixtures/writers.sh): each loads, with
// the fingerprints ssh-keygen and the writer itself give, and the public
// key the writer printed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(VARNEL_FIXTURES_DIR) / "writers";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The key of a file: its name up to the second "_" or the extension
// ("putty_p256c9_new.key" -> "putty_p256c9").
std::string StemOf(const fs::path& file) {
    const std::string name = file.stem().string();
    const std::size_t first = name.find('_');
    return name.substr(0, name.find('_', first + 1));
}

bool IsColonHex(const std::string& word) {
    return word.size() == 47 && std::all_of(word.begin(), word.end(), [](char c) {
               return c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The writer's fingerprints: each "SHA256:..." word, and each MD5 as
// colon-separated hex (with or without "MD5:"), whatever the line around it.
std::vector<std::string> WriterFingerprints(const fs::path& path) {
    std::vector<std::string> out;
    for (std::string word : Words(ReadAll(path))) {
        if (word.rfind("MD5:", 0) == 0) word = word.substr(4);
        if (word.rfind("SHA256:", 0) == 0) out.push_back(word);
        if (IsColonHex(word)) out.push_back("MD5:" + word);
    }
    return out;
}

std::string KeygenFingerprint(const fs::path& path) {
    const auto words = Words(ReadAll(path));
    return words.size() > 1 ? words[1] : std::string();
}

TEST(Writers, EveryFileLoadsWithTheWritersFingerprints) {
    if (!fs::is_directory(kDir)) GTEST_SKIP() << kDir << " is missing";
    const std::string pass = ReadAll(kDir / "PASS");
    const auto give = [&](const varnel::KeyFileInfo&) { return varnel::SecureString(pass); };
    std::map<std::string, int> per_writer;
    for (const auto& entry : fs::directory_iterator(kDir)) {
        const fs::path file = entry.path();
        const auto ext = file.extension();
        if (ext != ".pem" && ext != ".der" && ext != ".key") continue;
        SCOPED_TRACE(file.filename().string());
        const std::string stem = StemOf(file);
        auto key = varnel::LoadPrivateKey(file.string(), give);
        ASSERT_TRUE(key) << key.error().Describe();
        EXPECT_TRUE(key->HasPrivate());

        const std::string sha256 = varnel::GetFingerprint(*key).ToString();
        const std::string md5 = varnel::GetFingerprint(*key, varnel::Digest::Md5).ToString();
        EXPECT_EQ(sha256, KeygenFingerprint(kDir / (stem + ".sha256")));
        EXPECT_EQ(md5, KeygenFingerprint(kDir / (stem + ".md5")));
        if (fs::exists(kDir / (stem + ".fp"))) {
            const auto writer = WriterFingerprints(kDir / (stem + ".fp"));
            EXPECT_FALSE(writer.empty());
            for (const std::string& fp : writer) EXPECT_TRUE(fp == sha256 || fp == md5) << fp;
        }
        const std::string pub = ReadAll(kDir / (stem + ".pub"));
        auto line = varnel::ParseOpenSshPublicLine(pub.substr(0, pub.find('\n')));
        ASSERT_TRUE(line) << line.error().Describe();
        EXPECT_TRUE(line->SamePublicKey(*key));
        ++per_writer[stem.substr(0, stem.find('_'))];
    }
    // Every writer of the script is here (a writer the script could not run
    // is missing from the folder, and so from this list, until it is remade).
    for (const char* writer : {"go", "sshpk", "paramiko", "pyca", "dropbear", "putty"}) {
        EXPECT_GT(per_writer[writer], 0) << writer;
    }
}

}  // namespace
