// Every cipher in every container that carries it, as the openssl tool
// writes them (tests/fixtures/ciphers/, tools/fixtures/ciphers.sh): the right
// pass phrase gives the key ssh-keygen fingerprinted, a wrong one and none
// are told as such; the legacy provider is loaded only for a file that
// names one of its ciphers.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/keys.hpp>
#include <varnel/varnel.hpp>

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(VARNEL_FIXTURES_DIR) / "ciphers";

std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string KeygenFingerprint(const fs::path& path) {
    std::istringstream line(FirstLine(path));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

varnel::PassphraseSource Giving(std::string passphrase) {
    return [passphrase](const varnel::KeyFileInfo&) { return varnel::SecureString(passphrase); };
}

// The key a fixture holds: its name up to the first "_".
std::string KeyOf(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.find('_'));
}

std::vector<fs::path> EncryptedFixtures() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kDir)) {
        const auto ext = entry.path().extension();
        if (ext == ".pem" || ext == ".der") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Ciphers, EveryContainerOpensWithTheRightPassPhraseOnly) {
    const std::string pass = FirstLine(kDir / "PASS");
    const auto files = EncryptedFixtures();
    // 3 keys x 12 traditional ciphers, 4 keys x 21 PKCS#8 schemes, 21 DER.
    ASSERT_GE(files.size(), 141u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto key = varnel::LoadPrivateKey(file.string(), Giving(pass));
        ASSERT_TRUE(key) << key.error().Describe();
        EXPECT_TRUE(key->HasPrivate());
        EXPECT_EQ(varnel::GetFingerprint(*key).ToString(),
                  KeygenFingerprint(kDir / (KeyOf(file) + ".sha256")));
        EXPECT_EQ(varnel::GetFingerprint(*key, varnel::Digest::Md5).ToString(),
                  KeygenFingerprint(kDir / (KeyOf(file) + ".md5")));

        auto wrong = varnel::LoadPrivateKey(file.string(), Giving(pass + "x"));
        ASSERT_FALSE(wrong);
        EXPECT_TRUE(wrong.error().reason == varnel::Reason::PassphraseWrong ||
                    wrong.error().reason == varnel::Reason::PassphraseWrongOrDamaged)
            << wrong.error().Describe();
        auto none = varnel::LoadPrivateKey(file.string());
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().reason, varnel::Reason::PassphraseMissing) << none.error().Describe();
    }
}

// The automation interface's Load takes the PEM files alike (the DER
// EncryptedPrivateKeyInfo too: it is one of its stages).
TEST(Ciphers, KeysLoadOpensThemAsWell) {
    const std::string pass = FirstLine(kDir / "PASS");
    for (const fs::path& file : EncryptedFixtures()) {
        SCOPED_TRACE(file.filename().string());
        varnel::Keys keys;
        EXPECT_EQ(keys.Load(file.string(), pass), varnel::kOk);
        EXPECT_NE(keys.Load(file.string(), pass + "x"), varnel::kOk);
    }
}

// Whether the process has the legacy provider's module mapped.
bool LegacyModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("ossl-modules/legacy.") != std::string::npos) return true;
    }
    return false;
}

// Loads the file in a fresh process, exiting 0 when the legacy module was
// not mapped afterwards, 1 when it was, 2 when the load failed.
[[noreturn]] void LoadAndReport(const fs::path& file) {
    auto key = varnel::LoadPrivateKey(file.string(), Giving(FirstLine(kDir / "PASS")));
    std::exit(!key ? 2 : LegacyModuleMapped() ? 1 : 0);
}

TEST(Ciphers, LegacyProviderOnlyForAFileThatNamesItsCipher) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build links the legacy provider into the crypto library: no module to see";
#endif
    if (!fs::exists("/proc/self/maps")) GTEST_SKIP() << "no /proc/self/maps to see the loaded modules";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, nothing loaded before
    struct Case {
        const char* file;
        int status;  // 0: not loaded, 1: loaded
    };
    constexpr Case kCases[] = {
        {"rsa_trad_aes128.pem", 0},
        {"p256_trad_des3.pem", 0},
        {"rsa_pbes2_aes256cbc.pem", 0},
        {"rsa_pbes2_aes128cbc.der", 0},
        {"rsa_pbes1_pbesha13des.pem", 0},
        {"ed25519_pbes2_desede3cbc.pem", 0},
        {"rsa_trad_des.pem", 1},
        {"dsa_trad_bf.pem", 1},
        {"p256_pbes2_cast5cbc.pem", 1},
        {"rsa_pbes1_pbemd5des.der", 1},
        {"ed25519_pbes1_pbesha1rc4128.pem", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EXIT(LoadAndReport(kDir / c.file), testing::ExitedWithCode(c.status), "");
    }
}

}  // namespace
