// Save and PublicKeySave: what openssl reads back from the files, their
// modes, and failures that must leave an existing file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "support/openssl_fixtures.hpp"

namespace varnel {
namespace {

using test::ExpectedMd5;
using test::FixturePassphrase;
using test::Md5Of;
using test::OpensslFixture;
using test::Quote;

constexpr char kPrecious[] = "an existing file that a failed save must not touch\n";

Keys LoadedKeys() {
    Keys keys;
    EXPECT_EQ(keys.Load(OpensslFixture("rsa_trad_plain.pem")), kOk);
    EXPECT_EQ(keys.Load(OpensslFixture("dsa_trad_plain.pem")), kOk);
    return keys;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::size_t EntriesIn(const test::TempDir& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++n;
    return n;
}

struct SavedKey {
    std::int32_t type;
    const char* label;    // PEM label the library writes
    const char* tool;     // openssl command that checks the key
    const char* pub_pem;  // `openssl pkey -pubout` of the same key
};

constexpr SavedKey kSavedKeys[] = {
    {RSAkey, "RSA PRIVATE KEY", "rsa -check", "rsa_pub.pem"},
    {DSAkey, "DSA PRIVATE KEY", "dsa", "dsa_pub.pem"},
};

TEST(Save, EncryptedFileReadsBackInOpenssl) {
    VARNEL_REQUIRE_TOOL("openssl");
    const Keys keys = LoadedKeys();
    const std::string pass = FixturePassphrase();
    test::TempDir dir;
    for (const auto& k : kSavedKeys) {
        SCOPED_TRACE(k.label);
        const std::string path = dir / "saved.pem";
        ASSERT_EQ(keys.Save(k.type, path, pass), kOk);

        const std::string text = test::ReadFile(path);
        EXPECT_EQ(text.rfind(std::string("-----BEGIN ") + k.label +
                                 "-----\nProc-Type: 4,ENCRYPTED\n"
                                 "DEK-Info: DES-EDE3-CFB,",
                             0),
                  0u)
            << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << "PEM lines end in LF alone";
        EXPECT_EQ(ModeOf(path), 0600 & ~CurrentUmask());

        const auto check = test::Run(std::string("openssl ") + k.tool + " -noout -in " + path + " -passin " +
                                     Quote("pass:" + pass) + " 2>&1");
        EXPECT_EQ(check.exit_code, 0) << check.output;
        const auto pub = test::Run("openssl pkey -pubout -in " + path + " -passin " + Quote("pass:" + pass));
        ASSERT_EQ(pub.exit_code, 0);
        EXPECT_EQ(pub.output, test::ReadFile(OpensslFixture(k.pub_pem)));
    }
}

TEST(Save, RsaModulusSurvivesTheRoundTrip) {
    VARNEL_REQUIRE_TOOL("openssl");
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    const std::string path = dir / "rsa.pem";
    ASSERT_EQ(keys.Save(RSAkey, path, FixturePassphrase()), kOk);
    const auto saved = test::Run("openssl rsa -check -noout -modulus -in " + path + " -passin " +
                                 Quote("pass:" + FixturePassphrase()));
    const auto original =
        test::Run("openssl rsa -noout -modulus -in " + OpensslFixture("rsa_trad_plain.pem"));
    ASSERT_EQ(saved.exit_code, 0);
    ASSERT_EQ(original.exit_code, 0);
    EXPECT_NE(saved.output.find(original.output), std::string::npos) << saved.output;
}

TEST(Save, LoadRestoresTheKey) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    for (const auto& k : kSavedKeys) {
        SCOPED_TRACE(k.label);
        const std::string clear = dir / "clear.pem";
        const std::string locked = dir / "locked.pem";
        ASSERT_EQ(keys.Save(k.type, clear), kOk);
        // An empty pass phrase is no pass phrase: the block is in the clear.
        ASSERT_EQ(keys.Save(k.type, locked, ""), kOk);
        EXPECT_EQ(test::ReadFile(clear).find("Proc-Type"), std::string::npos);
        ASSERT_EQ(keys.Save(k.type, locked, "four"), kOk);

        Keys back;
        ASSERT_EQ(back.Load(clear), kOk);
        EXPECT_EQ(Md5Of(back, k.type), Md5Of(keys, k.type));
        Keys locked_back;
        EXPECT_EQ(locked_back.Load(locked, "five!"), kErrImport);
        EXPECT_EQ(locked_back.Load(locked), kErrImport);
        ASSERT_EQ(locked_back.Load(locked, "four"), kOk);
        EXPECT_EQ(Md5Of(locked_back, k.type), Md5Of(keys, k.type));
    }
}

TEST(Save, OverwritesAnExistingFile) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    const std::string path = dir / "key.pem";
    test::WriteFile(path, kPrecious);
    ASSERT_EQ(keys.Save(RSAkey, path), kOk);
    EXPECT_EQ(test::ReadFile(path).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(EntriesIn(dir), 1u) << "no temporary file is left behind";
}

// A link at the target is never followed, nor replaced: whoever can plant
// one must not choose which file a key replaces.
TEST(Save, ASymbolicLinkTargetIsRefused) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    const std::string target = dir / "target.pem";
    const std::string link = dir / "link.pem";
    test::WriteFile(target, kPrecious);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(keys.Save(RSAkey, link), kErrCreateFile);
    EXPECT_EQ(keys.PublicKeySave(RSAkey, link), kErrCreateFile);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::ReadFile(target), kPrecious);
    EXPECT_EQ(EntriesIn(dir), 2u) << "no temporary file is left behind";
}

// Every failure: the status, and an existing file keeps its content while a
// missing one is not created.
TEST(Save, FailuresLeaveTheTargetAsItWas) {
    Keys keys = LoadedKeys();
    Keys public_only;
    ASSERT_EQ(public_only.PublicKeyLoad(OpensslFixture("rsa_pub.pem")), kOk);
    Keys empty;

    struct Failure {
        const char* why;
        const Keys* keys;
        std::int32_t type;
        std::optional<std::string_view> pass;
        Status status;
    };
    const Failure kFailures[] = {
        {"pass phrase of three characters", &keys, RSAkey, "abc", kErrPasswordTooShort},
        {"pass phrase of one character", &keys, DSAkey, "a", kErrPasswordTooShort},
        {"key type 4", &keys, 4, std::nullopt, kErrInvalidKeyType},
        {"key type -1", &keys, -1, "four", kErrInvalidKeyType},
        {"no key of the type", &empty, DSAkey, std::nullopt, kErrWriteKey},
        {"a public key alone", &public_only, RSAkey, std::nullopt, kErrWriteKey},
    };
    for (const auto& f : kFailures) {
        SCOPED_TRACE(f.why);
        test::TempDir dir;
        const std::string existing = dir / "existing.pem";
        test::WriteFile(existing, kPrecious);
        EXPECT_EQ(f.keys->Save(f.type, existing, f.pass), f.status);
        EXPECT_EQ(test::ReadFile(existing), kPrecious);
        EXPECT_EQ(f.keys->Save(f.type, dir / "new.pem", f.pass), f.status);
        EXPECT_FALSE(std::filesystem::exists(dir / "new.pem"));
        EXPECT_EQ(EntriesIn(dir), 1u);
    }
}

TEST(Save, AFolderThatCannotTakeTheFile) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    EXPECT_EQ(keys.Save(RSAkey, dir / "no-such-folder/key.pem"), kErrCreateFile);
    EXPECT_EQ(keys.Save(RSAkey, dir.path().string()), kErrCreateFile) << "a folder is no file";
    EXPECT_EQ(keys.Save(RSAkey, ""), kErrCreateFile);
    // The folder check comes before the key type check.
    EXPECT_EQ(keys.Save(7, dir / "no-such-folder/key.pem"), kErrCreateFile);
    EXPECT_EQ(keys.PublicKeySave(RSAkey, dir / "no-such-folder/key.pub"), kErrCreateFile);
    EXPECT_EQ(EntriesIn(dir), 0u);
}

TEST(PublicKeySave, EqualsOpensslPubout) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    for (const auto& k : kSavedKeys) {
        SCOPED_TRACE(k.label);
        const std::string path = dir / "key.pub.pem";
        ASSERT_EQ(keys.PublicKeySave(k.type, path), kOk);
        EXPECT_EQ(test::ReadFile(path), test::ReadFile(OpensslFixture(k.pub_pem)));
        EXPECT_EQ(ModeOf(path), 0644 & ~CurrentUmask());
    }
}

TEST(PublicKeySave, FailuresLeaveTheTargetAsItWas) {
    const Keys keys = LoadedKeys();
    const Keys empty;
    const struct {
        const char* why;
        const Keys* keys;
        std::int32_t type;
        Status status;
    } kFailures[] = {
        {"key type 4", &keys, 4, kErrInvalidKeyType},
        {"no key of the type", &empty, RSAkey, kErrWriteKey},
    };
    for (const auto& f : kFailures) {
        SCOPED_TRACE(f.why);
        test::TempDir dir;
        const std::string existing = dir / "existing.pem";
        test::WriteFile(existing, kPrecious);
        EXPECT_EQ(f.keys->PublicKeySave(f.type, existing), f.status);
        EXPECT_EQ(test::ReadFile(existing), kPrecious);
        EXPECT_EQ(f.keys->PublicKeySave(f.type, dir / "new.pem"), f.status);
        EXPECT_EQ(EntriesIn(dir), 1u);
    }
}

TEST(PublicKeyLoad, GivesAPublicKeyAlone) {
    const struct {
        const char* file;
        std::int32_t type;
        const char* md5;
    } kCases[] = {{"rsa_pub.pem", RSAkey, "rsa_pubout"}, {"dsa_pub.pem", DSAkey, "dsa_pubout"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        Keys keys;
        ASSERT_EQ(keys.Generate(c.type == RSAkey ? DSAkey : RSAkey), kOk);
        const std::int32_t other = c.type == RSAkey ? DSAkey : RSAkey;
        const std::string other_md5 = Md5Of(keys, other);

        ASSERT_EQ(keys.PublicKeyLoad(OpensslFixture(c.file)), kOk);
        EXPECT_EQ(Md5Of(keys, c.type), ExpectedMd5(c.md5));
        EXPECT_EQ(Md5Of(keys, other), other_md5);
        EXPECT_TRUE(keys.HasKey(c.type));
        EXPECT_FALSE(keys.HasPrivateKey(c.type));
        SecureString secret;
        EXPECT_EQ(keys.PrivateKey(c.type, secret), kErrPublicOnly);
        EXPECT_EQ(keys.ToXmlString(c.type, false, secret), kErrPublicOnly);
    }
    // The public line needs only e and n.
    Keys keys;
    ASSERT_EQ(keys.PublicKeyLoad(OpensslFixture("rsa_pub.pem")), kOk);
    std::string line;
    EXPECT_EQ(keys.PublicKeyRSA1(line), kOk);
}

TEST(PublicKeyLoad, Refusals) {
    const struct {
        std::string file;
        Status status;
        const char* why;
    } kCases[] = {
        {"", kErrOpenFile, "empty name"},
        {OpensslFixture("missing.pem"), kErrImport, "a missing file is 30006, not 30005"},
        {OpensslFixture("rsa_trad_plain.pem"), kErrImport, "a private key block is no PUBLIC KEY"},
        {test::ReadFile(OpensslFixture("rsa_pub.pem")), kErrImport, "text in place of a file name"},
    };
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey), kOk);
    const std::string rsa = Md5Of(keys, RSAkey);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(keys.PublicKeyLoad(c.file), c.status);
        EXPECT_EQ(Md5Of(keys, RSAkey), rsa);
        EXPECT_FALSE(keys.HasKey(DSAkey));
    }
}

TEST(PublicKeyLoad, RoundTripThroughPublicKeySave) {
    const Keys keys = LoadedKeys();
    test::TempDir dir;
    for (const auto& k : kSavedKeys) {
        SCOPED_TRACE(k.label);
        const std::string path = dir / "key.pem";
        ASSERT_EQ(keys.PublicKeySave(k.type, path), kOk);
        Keys back;
        ASSERT_EQ(back.PublicKeyLoad(path), kOk);
        Bytes before, after;
        ASSERT_EQ(keys.PublicKeyData(k.type, before), kOk);
        ASSERT_EQ(back.PublicKeyData(k.type, after), kOk);
        EXPECT_EQ(before, after);
    }
}

}  // namespace
}  // namespace varnel
