// SaveAs: every format it writes, for every key type the format holds, read
// back by the library and by the peers; Save's rules on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <varnel/keys.hpp>

#include <optional>
#include <string>

#include "support/process.hpp"

namespace varnel {
namespace {

constexpr const char* kPass = "a pass phrase for SaveAs";

std::string OpenSshLine(const Keys& keys, std::int32_t type) {
    std::string line;
    EXPECT_EQ(keys.PublicKeyOpenSSH(type, line), kOk);
    return line;
}

TEST(SaveAs, LibraryFormatsReadBackByTheLibraryAndOpenssl) {
    if (!test::HaveTool("openssl")) GTEST_SKIP() << "no openssl";
    test::TempDir dir;
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
    ASSERT_EQ(keys.Generate(DSAkey, 1024), kOk);
    ASSERT_EQ(keys.Generate(ECDSAkey, 384), kOk);
    ASSERT_EQ(keys.Generate(Ed25519key), kOk);
    test::WriteFile(dir / "pass", kPass);
    test::WriteFile(dir / "wrong", "not the pass phrase");
    struct Case {
        std::int32_t format;
        const char* clear_label;
        const char* encrypted_label;
    };
    const Case kCases[] = {
        {PemFormat, "", "Proc-Type: 4,ENCRYPTED"},
        {Pkcs8Format, "-----BEGIN PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
    };
    for (const Case& c : kCases) {
        for (const std::int32_t type : {RSAkey, DSAkey, ECDSAkey, Ed25519key}) {
            for (const bool encrypted : {false, true}) {
                SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(type) +
                             (encrypted ? " enc" : ""));
                const std::string file = dir / "key";
                const std::string pass = encrypted ? kPass : "";
                ASSERT_EQ(keys.SaveAs(type, file, c.format, pass), kOk);
                struct stat info {};
                ASSERT_EQ(::stat(file.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u);
                const std::string text = test::ReadFile(file);
                // Ed25519 has no traditional form: its PEM is PKCS#8.
                const Case& form = type == Ed25519key ? kCases[1] : c;
                const char* label = encrypted ? form.encrypted_label : form.clear_label;
                EXPECT_NE(text.find(label), std::string::npos) << text.substr(0, 80);
                Keys back;
                ASSERT_EQ(back.Load(file, pass), kOk);
                EXPECT_EQ(OpenSshLine(back, type), OpenSshLine(keys, type));
                const auto read = test::Run("openssl pkey -in " + file + " -passin file:" + (dir / "pass") +
                                            " -noout 2>/dev/null");
                EXPECT_EQ(read.exit_code, 0) << "openssl refused it";
                if (encrypted) {
                    const auto wrong = test::Run("openssl pkey -in " + file +
                                                 " -passin file:" + (dir / "wrong") + " -noout 2>/dev/null");
                    EXPECT_NE(wrong.exit_code, 0) << "openssl took a wrong pass phrase";
                }
            }
        }
    }
}

// The encryption parameters of an encrypted PKCS#8 file.
TEST(SaveAs, Pkcs8UsesPbes2WithAes256AndPbkdf2Sha256) {
    if (!test::HaveTool("openssl")) GTEST_SKIP() << "no openssl";
    test::TempDir dir;
    Keys keys;
    ASSERT_EQ(keys.Generate(Ed25519key), kOk);
    ASSERT_EQ(keys.SaveAs(Ed25519key, dir / "key.pem", Pkcs8Format, kPass), kOk);
    const std::string dump = test::Run("openssl asn1parse -in " + (dir / "key.pem")).output;
    for (const char* expected :
         {"PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc", ":0927C0", "l=  16 prim: OCTET STRING"}) {
        // 0x0927C0 is 600,000 iterations; the salt has 16 bytes.
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    }
}

// Both PuTTY versions, clear and encrypted, for every key type they hold:
// puttygen takes each file under its pass phrase only and gives the same
// public key, comment and fingerprint; the library reads it back with its
// comment.
TEST(SaveAs, PuttyFormatsReadBackByPuttygenAndTheLibrary) {
    if (!test::HaveTool("puttygen")) GTEST_SKIP() << "no puttygen";
    test::TempDir dir;
    test::WriteFile(dir / "pass", kPass);
    test::WriteFile(dir / "wrong", "not the pass phrase");
    struct KeyCase {
        std::int32_t type;
        std::int16_t bits;
        const char* comment;  // empty: the key has none
        const char* written_comment;
    };
    const KeyCase kKeys[] = {
        {RSAkey, 2048, "rsa key for SaveAs", "rsa key for SaveAs"},
        {DSAkey, 1024, "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe2\x9c\x93",
         "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xe2\x9c\x93"},
        {ECDSAkey, 256, "", "imported-openssh-key"},
        {ECDSAkey, 384, "p384", "p384"},
        {ECDSAkey, 521, "p521", "p521"},
        {Ed25519key, 0, "ed25519 key", "ed25519 key"},
    };
    struct FormatCase {
        std::int32_t format;
        const char* header;
    };
    const FormatCase kFormats[] = {
        {Ppk3Format, "PuTTY-User-Key-File-3: "},
        {Ppk2Format, "PuTTY-User-Key-File-2: "},
    };
    for (const KeyCase& k : kKeys) {
        Keys keys;
        ASSERT_EQ(keys.Generate(k.type, k.bits == 0 ? std::nullopt : std::optional<std::int16_t>(k.bits)),
                  kOk);
        ASSERT_EQ(keys.PutComment(k.type, k.comment), kOk);
        std::string md5;
        ASSERT_EQ(keys.FingerPrint(k.type, md5), kOk);
        for (const FormatCase& f : kFormats) {
            for (const bool encrypted : {false, true}) {
                SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.bits) + " format " +
                             std::to_string(f.format) + (encrypted ? " enc" : ""));
                const std::string file = dir / "key.ppk";
                const std::string pass = encrypted ? kPass : "";
                ASSERT_EQ(keys.SaveAs(k.type, file, f.format, pass), kOk);
                struct stat info {};
                ASSERT_EQ(::stat(file.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u);
                const std::string text = test::ReadFile(file);
                EXPECT_TRUE(text.starts_with(f.header)) << text.substr(0, 40);
                EXPECT_NE(text.find(encrypted ? "\nEncryption: aes256-cbc\n" : "\nEncryption: none\n"),
                          std::string::npos);

                const std::string with_pass = " --old-passphrase " + (dir / "pass") + " </dev/null";
                const auto exported = test::Run("puttygen " + file + " -O public-openssh -o " +
                                                (dir / "out") + with_pass + " 2>/dev/null");
                ASSERT_EQ(exported.exit_code, 0) << "puttygen refused it";
                EXPECT_EQ(test::ReadFile(dir / "out"),
                          OpenSshLine(keys, k.type) + " " + k.written_comment + "\n");
                const auto fingerprint =
                    test::Run("puttygen " + file + " -O fingerprint -E md5" + with_pass + " 2>/dev/null");
                EXPECT_EQ(fingerprint.exit_code, 0);
                EXPECT_NE(fingerprint.output.find(test::Hex(md5, ":")), std::string::npos)
                    << fingerprint.output;
                // The public half of a PuTTY file is clear: only the private
                // export proves that puttygen checked the MAC and decrypted.
                test::WriteFile(dir / "empty", "");
                const std::string private_export = " -O private-openssh-new -o " + (dir / "openssh") +
                                                   " --new-passphrase " + (dir / "empty") +
                                                   " --old-passphrase ";
                ASSERT_EQ(test::Run("puttygen " + file + private_export + (dir / "pass") +
                                    " </dev/null 2>/dev/null")
                              .exit_code,
                          0)
                    << "puttygen refused its private half";
                if (test::HaveTool("ssh-keygen")) {
                    EXPECT_EQ(test::Run("ssh-keygen -y -f " + (dir / "openssh")).output,
                              OpenSshLine(keys, k.type) + " " + k.written_comment + "\n");
                }
                if (encrypted) {
                    std::filesystem::remove(dir / "openssh");
                    const auto wrong = test::Run("puttygen " + file + private_export + (dir / "wrong") +
                                                 " </dev/null 2>/dev/null");
                    EXPECT_NE(wrong.exit_code, 0) << "puttygen took a wrong pass phrase";
                    EXPECT_FALSE(std::filesystem::exists(dir / "openssh"));
                }

                Keys back;
                ASSERT_EQ(back.Load(file, pass), kOkForeignFormat);
                EXPECT_EQ(OpenSshLine(back, k.type), OpenSshLine(keys, k.type));
                std::string comment;
                ASSERT_EQ(back.Comment(k.type, comment), kOk);
                EXPECT_EQ(comment, k.written_comment);
                if (encrypted) {
                    Keys refused;
                    EXPECT_NE(refused.Load(file, "not the pass phrase"), kOkForeignFormat);
                }
            }
        }
    }
}

TEST(SaveAs, RefusalsAsSaveGivesThem) {
    test::TempDir dir;
    Keys keys;
    Keys empty;
    ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
    ASSERT_EQ(keys.PublicKeySave(RSAkey, dir / "rsa.pub.pem"), kOk);
    Keys public_only;
    ASSERT_EQ(public_only.PublicKeyLoad(dir / "rsa.pub.pem"), kOk);
    struct Case {
        const char* why;
        const Keys* keys;
        std::int32_t type;
        std::int32_t format;
        const char* pass;
        std::string file;
        Status status;
    };
    const Case kCases[] = {
        {"pass phrase of 3 bytes", &keys, RSAkey, PemFormat, "abc", dir / "a", kErrPasswordTooShort},
        {"no such folder", &keys, RSAkey, PemFormat, "", dir / "none/a", kErrCreateFile},
        {"key type 4", &keys, 4, PemFormat, "", dir / "a", kErrInvalidKeyType},
        {"format 9", &keys, RSAkey, 9, "", dir / "a", kErrInvalidKeyType},
        {"format -1", &keys, RSAkey, -1, "", dir / "a", kErrInvalidKeyType},
        {"no key of the type", &empty, DSAkey, Pkcs8Format, "", dir / "a", kErrWriteKey},
        {"a public key only", &public_only, RSAkey, Pkcs8Format, "", dir / "a", kErrWriteKey},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.keys->SaveAs(c.type, c.file, c.format, std::string(c.pass)), c.status);
        EXPECT_FALSE(std::filesystem::exists(c.file)) << "a refused SaveAs left a file";
    }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The OpenSSH format of every key type, as ssh-keygen reads it, with the
// comment set on the key pair.
TEST(SaveAs, OpenSshFilesAreReadBySshKeygen) {
    if (!test::HaveTool("ssh-keygen")) GTEST_SKIP() << "no ssh-keygen";
    test::TempDir dir;
    Keys keys;
    ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
    ASSERT_EQ(keys.Generate(DSAkey, 1024), kOk);
    ASSERT_EQ(keys.Generate(ECDSAkey, 521), kOk);
    ASSERT_EQ(keys.Generate(Ed25519key), kOk);
    for (const std::int32_t type : {RSAkey, DSAkey, ECDSAkey, Ed25519key}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(keys.PutComment(type, "saved by a test"), kOk);
        const std::string file = dir / "key";
        ASSERT_EQ(keys.SaveAs(type, file, OpenSshFormat), kOk);
        const auto read = test::Run("ssh-keygen -y -f " + file + " 2>/dev/null");
        EXPECT_EQ(read.output, OpenSshLine(keys, type) + " saved by a test\n");
        Keys back;
        ASSERT_EQ(back.Load(file), kOk);
        std::string comment;
        ASSERT_EQ(back.Comment(type, comment), kOk);
        EXPECT_EQ(comment, "saved by a test");
    }
}

}  // namespace
}  // namespace varnel
