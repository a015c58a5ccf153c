// The quick PEM road against the crypto library's stage: every fixture the
// quick road reads must come out as the same key the library reads from it
// (same public blob, same private numbers), and the common forms the tools
// write must take the quick road at all.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "formats/private/pem_fast.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "model/key.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string FixturePassphraseIn(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / "PASS", ec)) return {};
    return test::ReadFile((dir / "PASS").string());
}

// The key the library's stage alone reads, or none.
std::optional<Key> LibraryKey(const std::string& text, const std::string& passphrase) {
    auto library = ReadPemPkcsPrivateKey(Bytes(text), passphrase);
    if (!library || library->source != KeySource::Pem) return std::nullopt;
    auto key = FromPkey(library->key.get(), true);
    if (!key) return std::nullopt;
    return std::move(*key);
}

void ExpectSameKey(const Key& fast, const Key& library) {
    EXPECT_EQ(PublicBlob(fast), PublicBlob(library));
    auto fast_blob = PrivateBlob(fast);
    auto library_blob = PrivateBlob(library);
    ASSERT_TRUE(fast_blob && library_blob);
    EXPECT_TRUE(*fast_blob == *library_blob);
}

// Files the quick road must read (the layouts openssl and ssh-keygen write);
// the rest of the folders may go either way, but never to another key.
const std::set<std::string> kQuickForms = {
    "openssl/rsa_trad_plain.pem",
    "openssl/rsa_trad_aes128.pem",
    "openssl/rsa_trad_aes256.pem",
    "openssl/rsa_trad_des3.pem",
    "openssl/rsa_pkcs8_plain.pem",
    "openssl/rsa_pkcs8_aes.pem",
    "openssl/dsa_trad_plain.pem",
    "openssl/dsa_trad_des3.pem",
    "openssl/dsa_pkcs8_aes.pem",
    "openssl/ec_pkcs8.pem",
    "ec/ed25519_pkcs8.pem",
    "ec/ed25519_pkcs8_enc.pem",
    "ec/p256_pkcs8.pem",
    "ec/p256_pkcs8_enc.pem",
    "ec/p256_trad.pem",
    "ec/p256_trad_aes256.pem",
    "ec/p256_trad_des3.pem",
    "ec/p384_pkcs8.pem",
    "ec/p384_trad.pem",
    "ec/p521_pkcs8_enc.pem",
    "ec/p521_trad_des3.pem",
    "ec/ssh256_pem.pem",
    "ec/ssh256_pem_enc.pem",
    "ec/ssh384_pkcs8_enc.pem",
    "ec/ssh521_pkcs8.pem",
    "keyclass/rsa1024.pem",
    "keyclass/rsa2048.pem",
    "keyclass/dsa1024.pem",
    "keyclass/dsa2048_q256.pem",
    // Traditional PEM of the legacy provider's ciphers, and a PKCS#8 v2
    // with its public key, which the library's own reader cannot read.
    "ciphers/rsa_trad_des.pem",
    "ciphers/dsa_trad_bf.pem",
    "ciphers/p256_trad_cast5cbc.pem",
    "ciphers/rsa_trad_rc2.pem",
    "writers/sshpk_ed25519_pkcs8.pem",
};

TEST(PemFast, EveryFixtureGivesTheLibrarysKey) {
    const fs::path top(VARNEL_FIXTURES_DIR);
    std::set<std::string> quick;
    for (const char* folder : {"openssl", "ec", "keyclass", "ciphers", "writers"}) {
        const std::string passphrase = FixturePassphraseIn(top / folder);
        for (const auto& entry : fs::directory_iterator(top / folder)) {
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            const std::string text = test::ReadFile(entry.path().string());
            for (const std::string& pass : {passphrase, std::string("a wrong pass phrase"), std::string()}) {
                auto fast = ReadPemFast(Bytes(text), pass);
                if (!fast) continue;
                if (pass == passphrase) quick.insert(name);
                auto library = LibraryKey(text, pass);
                ASSERT_TRUE(library) << "the quick road read a key the library does not";
                ExpectSameKey(*fast, *library);
            }
        }
    }
    for (const auto& name : kQuickForms)
        EXPECT_TRUE(quick.contains(name)) << name << " took the library's road";
}

// Texts a quick road must leave to the library: each is a key the library
// may read or refuse, but not in the one layout the quick road knows.
TEST(PemFast, LeavesOtherLayoutsToTheLibrary) {
    const std::string key = test::ReadFile(std::string(VARNEL_FIXTURES_DIR) + "/openssl/rsa_trad_plain.pem");
    const auto body_start = key.find('\n') + 1;
    struct Case {
        const char* why;
        std::string text;
    };
    const Case cases[] = {
        {"text before the block", "junk\n" + key},
        {"a certificate after the block", key + "-----BEGIN CERTIFICATE-----\n"},
        {"a line folded short", key.substr(0, body_start + 10) + "\n" + key.substr(body_start + 10)},
        {"a space inside the Base64", key.substr(0, body_start + 10) + " " + key.substr(body_start + 10)},
        {"no line end after the END line", key.substr(0, key.size() - 1) + "x"},
        {"another label", "-----BEGIN OPENSSH PRIVATE KEY-----" + key.substr(key.find('\n'))},
        {"the block cut short", key.substr(0, key.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(ReadPemFast(Bytes(c.text), ""));
    }
    EXPECT_TRUE(ReadPemFast(Bytes(key), ""));
}

}  // namespace
}  // namespace varnel
