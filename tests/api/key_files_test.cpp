// Key files through the value API: what a file tells before its pass
// phrase, the pass phrase source, and writing keys in every form. The
// fixtures come from ssh-keygen, puttygen and openssl, with the fingerprints
// those tools printed beside them.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace {

std::string Fixture(const std::string& name) { return std::string(VARNEL_FIXTURES_DIR) + "/" + name; }

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The fingerprint of an "ssh-keygen -l" line: "bits FINGERPRINT comment (TYPE)".
std::string ToolFingerprint(const std::string& path) {
    std::istringstream line(FirstLine(path));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct InspectCase {
    const char* file;  // also the case's name
    varnel::PrivateFormat format;
    bool encrypted;
    const char* cipher;
    const char* kdf;
    std::vector<varnel::KdfParameter> cost;
    const char* comment;      // nullptr: not in the clear
    const char* fingerprint;  // the tool's fingerprint file of the public key; nullptr: not in the clear
};

class Inspect : public ::testing::TestWithParam<InspectCase> {};

TEST_P(Inspect, TellsWhatTheFileSaysWithoutAPassphrase) {
    const InspectCase& c = GetParam();
    auto info = varnel::InspectKeyFile(Fixture(c.file));
    ASSERT_TRUE(info) << info.error().Describe();
    EXPECT_EQ(info->format, c.format) << varnel::FormatName(info->format);
    EXPECT_EQ(info->encrypted, c.encrypted);
    EXPECT_EQ(info->cipher, c.cipher);
    EXPECT_EQ(info->kdf, c.kdf);
    EXPECT_EQ(info->kdf_cost, c.cost);
    EXPECT_EQ(info->comment, c.comment != nullptr ? c.comment : "");
    ASSERT_EQ(info->public_key.has_value(), c.fingerprint != nullptr);
    if (c.fingerprint != nullptr) {
        const std::string expected = ToolFingerprint(Fixture(c.fingerprint));
        const auto digest = expected.starts_with("SHA1:")  ? varnel::Digest::Sha1
                            : expected.starts_with("MD5:") ? varnel::Digest::Md5
                                                           : varnel::Digest::Sha256;
        EXPECT_EQ(varnel::GetFingerprint(*info->public_key, digest).ToString(), expected);
        EXPECT_FALSE(info->public_key->HasPrivate());
    }
}

using F = varnel::PrivateFormat;
const char* const kFixtureComment = "varnel ed25519 fixture";

INSTANTIATE_TEST_SUITE_P(
    Files, Inspect,
    ::testing::Values(
        InspectCase{"openssh/ed25519_enc.key",
                    F::OpenSsh,
                    true,
                    "aes256-ctr",
                    "bcrypt",
                    {{"rounds", 16}},
                    nullptr,
                    "openssh/ed25519.sha256"},
        InspectCase{"openssh/ed25519_rounds4.key",
                    F::OpenSsh,
                    true,
                    "aes256-ctr",
                    "bcrypt",
                    {{"rounds", 4}},
                    nullptr,
                    "openssh/ed25519.sha256"},
        InspectCase{"openssh/ed25519_chacha20-poly1305.key",
                    F::OpenSsh,
                    true,
                    "chacha20-poly1305@openssh.com",
                    "bcrypt",
                    {{"rounds", 16}},
                    nullptr,
                    "openssh/ed25519.sha256"},
        InspectCase{
            "openssh/ed25519.key", F::OpenSsh, false, "", "", {}, kFixtureComment, "openssh/ed25519.sha256"},
        InspectCase{"ppk3/ed25519_enc.ppk",
                    F::Ppk3,
                    true,
                    "aes256-cbc",
                    "Argon2id",
                    {{"memory_kib", 8192}, {"passes", 34}, {"parallelism", 1}},
                    kFixtureComment,
                    "ppk3/ed25519.sha256"},
        InspectCase{
            "putty/rsa_enc.ppk", F::Ppk2, true, "aes256-cbc", "", {}, "varnel rsa fixture", "putty/rsa.md5"},
        InspectCase{"openssl/rsa_trad_des3.pem", F::Pem, true, "DES-EDE3-CBC", "", {}, nullptr, nullptr},
        InspectCase{"openssl/rsa_pkcs8_aes.pem",
                    F::Pkcs8,
                    true,
                    "AES-256-CBC",
                    "PBKDF2",
                    {{"iterations", 2048}},
                    nullptr,
                    nullptr},
        InspectCase{"openssl/rsa_pkcs8_pbe3des.pem",
                    F::Pkcs8,
                    true,
                    "PBE-SHA1-3DES",
                    "PKCS#12",
                    {{"iterations", 2048}},
                    nullptr,
                    nullptr},
        InspectCase{"openssl/rsa_pkcs8_enc.der",
                    F::Pkcs8Der,
                    true,
                    "AES-128-CBC",
                    "PBKDF2",
                    {{"iterations", 2048}},
                    nullptr,
                    nullptr},
        InspectCase{"openssl/rsa_default.p12", F::Pkcs12, true, "", "", {}, nullptr, nullptr},
        InspectCase{"openssl/rsa_trad_plain.pem", F::Pem, false, "", "", {}, nullptr, "openssl/rsa.md5"},
        InspectCase{"putty/rsa1.key", F::Ssh1, false, "", "", {}, "varnel rsa1 fixture", "putty/rsa1.sha1"},
        InspectCase{"sshcom/rsa_enc.sshcom", F::SshCom, true, "3des-cbc", "", {}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<InspectCase>& param) {
        std::string name = param.param.file;
        for (char& ch : name) {
            if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
        }
        return name;
    });

TEST(InspectErrors, NamesWhatAFileThatIsNoPrivateKeyLooksLike) {
    auto pub = varnel::InspectKeyFile(Fixture("openssh/ed25519.pub"));
    ASSERT_FALSE(pub);
    EXPECT_EQ(pub.reason(), varnel::Reason::NotKeyFile);
    EXPECT_EQ(pub.error().detail, "an OpenSSH public key");

    auto missing = varnel::InspectKeyFile(Fixture("no such file"));
    EXPECT_EQ(missing.reason(), varnel::Reason::NotFound);

    const std::string cut = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n";
    EXPECT_EQ(varnel::InspectKeyBytes(BytesOf(cut)).reason(), varnel::Reason::Damaged);
}

TEST(PassphraseSource, IsToldWhatTheFileIsAndAFailedLoadKeepsIt) {
    std::vector<varnel::KeyFileInfo> told;
    const varnel::PassphraseSource wrong = [&](const varnel::KeyFileInfo& info) {
        told.push_back(info);
        return std::optional<varnel::SecureString>("not the pass phrase");
    };
    auto key = varnel::LoadPrivateKey(Fixture("ppk3/ed25519_enc.ppk"), wrong);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.reason(), varnel::Reason::PassphraseWrong);
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].format, F::Ppk3);
    EXPECT_EQ(told[0].kdf, "Argon2id");
    EXPECT_EQ(told[0].comment, kFixtureComment);
    ASSERT_TRUE(told[0].public_key);
    ASSERT_TRUE(key.error().file);
    EXPECT_TRUE(key.error().file->public_key->SamePublicKey(*told[0].public_key));

    const varnel::PassphraseSource none = [](const varnel::KeyFileInfo&) { return std::nullopt; };
    auto missing = varnel::LoadPrivateKey(Fixture("openssh/ed25519_enc.key"), none);
    ASSERT_EQ(missing.reason(), varnel::Reason::PassphraseMissing);
    ASSERT_TRUE(missing.error().file);
    EXPECT_EQ(missing.error().file->cipher, "aes256-ctr");
    EXPECT_EQ(GetFingerprint(*missing.error().file->public_key).ToString(),
              ToolFingerprint(Fixture("openssh/ed25519.sha256")));

    // A file that fails before its format is known carries nothing.
    EXPECT_FALSE(varnel::LoadPrivateKey(Fixture("openssh/ed25519.pub"), none).error().file);
}

class Written : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("varnel-api-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// Every written format reads back as the same key, encrypted under the pass
// phrase with the cost asked for, and Inspect sees that cost.
TEST_F(Written, PrivateKeysReadBackWithTheirCost) {
    auto key = varnel::LoadPrivateKey(Fixture("openssh/p256.key"));
    ASSERT_TRUE(key) << key.error().Describe();
    struct Case {
        F format;
        std::vector<varnel::KdfParameter> cost;
    };
    for (const Case& c : {Case{F::OpenSsh, {{"rounds", 3}}},
                          Case{F::Ppk3, {{"memory_kib", 1024}, {"passes", 2}, {"parallelism", 2}}},
                          Case{F::Ppk2, {}}, Case{F::Pem, {}}, Case{F::Pkcs8, {}}}) {
        SCOPED_TRACE(std::string(varnel::FormatName(c.format)));
        varnel::WriteOptions options;
        options.format = c.format;
        options.passphrase = "battery staple";
        options.bcrypt_rounds = 3;
        options.argon2_memory_kib = 1024;
        options.argon2_passes = 2;
        options.argon2_parallelism = 2;
        const std::string path = Path("key");
        ASSERT_TRUE(varnel::SavePrivateKey(path, *key, options));
#ifndef _WIN32  // Windows has no mode bits: the file's ACL is the owner's (tests/windows)
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

        auto info = varnel::InspectKeyFile(path);
        ASSERT_TRUE(info) << info.error().Describe();
        EXPECT_EQ(info->format, c.format);
        EXPECT_TRUE(info->encrypted);
        if (!c.cost.empty()) {
            EXPECT_EQ(info->kdf_cost, c.cost);
        }

        auto back = varnel::LoadPrivateKey(path, [](const varnel::KeyFileInfo&) {
            return std::optional<varnel::SecureString>("battery staple");
        });
        ASSERT_TRUE(back) << back.error().Describe();
        EXPECT_TRUE(back->SamePublicKey(*key));
        EXPECT_TRUE(back->HasPrivate());
    }
}

TEST_F(Written, RefusalsWriteNothing) {
    auto key = varnel::LoadPrivateKey(Fixture("openssh/ed25519.key"));
    ASSERT_TRUE(key);
    varnel::WriteOptions options;
    const std::string path = Path("key");

    EXPECT_EQ(varnel::SavePrivateKey(path, key->PublicOnly(), options).reason(),
              varnel::Reason::NoPrivateKey);
    options.format = F::SshCom;
    EXPECT_EQ(varnel::SavePrivateKey(path, *key, options).reason(), varnel::Reason::UnsupportedFormat);
    options.format = F::OpenSsh;
    options.passphrase = "pass phrase";
    options.bcrypt_rounds = 1u << 30;
    EXPECT_EQ(varnel::SavePrivateKey(path, *key, options).reason(), varnel::Reason::InvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    options.bcrypt_rounds = 0;
    ASSERT_TRUE(varnel::SavePrivateKey(path, *key, options));
    options.replace = false;
    EXPECT_EQ(varnel::SavePrivateKey(path, *key, options).reason(), varnel::Reason::Exists);
}

// Each public form reads back through the public file reader as the same
// key; the forms that cannot hold a type say so.
TEST_F(Written, PublicFormsReadBack) {
    auto rsa = varnel::LoadPrivateKey(Fixture("openssl/rsa_trad_plain.pem"));
    auto ed = varnel::LoadPrivateKey(Fixture("openssh/ed25519.key"));
    ASSERT_TRUE(rsa && ed);
    rsa->SetComment("rsa comment");
    using P = varnel::PublicFormat;
    for (const P form : {P::OpenSsh, P::Rfc4716, P::Pem, P::Ssh1}) {
        SCOPED_TRACE(static_cast<int>(form));
        const std::string path = Path("key.pub");
        ASSERT_TRUE(varnel::SavePublicKey(path, *rsa, form));
        auto keys = varnel::LoadPublicKeys(path);
        ASSERT_TRUE(keys) << keys.error().Describe();
        ASSERT_EQ(keys->size(), 1U);
        EXPECT_TRUE((*keys)[0].key.SamePublicKey(*rsa));
        if (form != P::Pem) {
            EXPECT_EQ((*keys)[0].comment, "rsa comment");
        }
    }
    auto xml = varnel::EncodePublicKey(*rsa, P::Xml);
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->starts_with("<RSAKeyValue>")) << *xml;
    EXPECT_EQ(xml->find("<D>"), std::string::npos);

    EXPECT_EQ(varnel::EncodePublicKey(*ed, P::Ssh1).reason(), varnel::Reason::UnsupportedKeyType);
    EXPECT_EQ(varnel::EncodePublicKey(*ed, P::Xml).reason(), varnel::Reason::UnsupportedKeyType);
    EXPECT_EQ(*varnel::EncodePublicKey(*ed, P::OpenSsh), FirstLine(Fixture("openssh/ed25519.pub")) + "\n");
}

TEST(FormatNames, RoundTrip) {
    for (int i = 0; i <= static_cast<int>(F::SshCom); ++i) {
        const auto format = static_cast<F>(i);
        if (format == F::Unknown) continue;
        EXPECT_EQ(varnel::PrivateFormatFromName(varnel::FormatName(format)), format);
    }
    EXPECT_EQ(varnel::PrivateFormatFromName("ppk"), F::Ppk3);
    EXPECT_FALSE(varnel::PrivateFormatFromName("unknown"));
    EXPECT_FALSE(varnel::PrivateFormatFromName("PEM"));
}

}  // namespace
