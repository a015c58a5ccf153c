// The PuTTY key file writer: puttygen's own files written again, byte for
// byte, from the key the reader takes out of them and the parameters their
// headers name; then what the writer refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "formats/private/putty/ppk_text.hpp"
#include "formats/private/putty/ppk_writer.hpp"
#include "formats/private/putty_key.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(VARNEL_FIXTURES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The rest of the line that starts with `prefix`; empty when none does.
std::string HeaderValue(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return {};
}

// The version and Argon2 parameters a puttygen file's header names.
PpkWriteParams ParamsOf(const std::string& text, Bytes& salt) {
    PpkWriteParams params;
    params.version = text.starts_with("PuTTY-User-Key-File-2: ") ? 2 : 3;
    const std::string kdf = HeaderValue(text, "Key-Derivation: ");
    if (kdf.empty()) return params;
    params.flavour = kdf == "Argon2i"   ? Argon2Flavour::Argon2i
                     : kdf == "Argon2d" ? Argon2Flavour::Argon2d
                                        : Argon2Flavour::Argon2id;
    params.memory_kib = static_cast<std::uint32_t>(std::stoul(HeaderValue(text, "Argon2-Memory: ")));
    params.passes = static_cast<std::uint32_t>(std::stoul(HeaderValue(text, "Argon2-Passes: ")));
    params.parallelism = static_cast<std::uint32_t>(std::stoul(HeaderValue(text, "Argon2-Parallelism: ")));
    const std::string hex = HeaderValue(text, "Argon2-Salt: ");
    salt.assign(hex.size() / 2, 0);
    EXPECT_TRUE(ppk::ParseHex(hex, salt));
    params.salt = salt;
    return params;
}

// Every puttygen file of the fixtures: versions 2 and 3, clear and encrypted,
// every key type, the Argon2 flavours and parameters puttygen was asked for.
// Equal bytes show the layout, the line wrapping, the padding of the private
// blob, the key derivation and the MAC all as puttygen makes them.
TEST(PpkWriter, WritesPuttygensFilesAgainByteForByte) {
    struct Case {
        const char* file;
        const char* pass_file;  // null: a clear file
    };
    const Case kCases[] = {
        {"ppk3/rsa.ppk", nullptr},
        {"ppk3/dsa.ppk", nullptr},
        {"ppk3/p256.ppk", nullptr},
        {"ppk3/p384.ppk", nullptr},
        {"ppk3/p521.ppk", nullptr},
        {"ppk3/ed25519.ppk", nullptr},
        {"ppk3/rsa_enc.ppk", "ppk3/PASS"},
        {"ppk3/dsa_enc.ppk", "ppk3/PASS"},
        {"ppk3/p256_enc.ppk", "ppk3/PASS"},
        {"ppk3/p384_enc.ppk", "ppk3/PASS"},
        {"ppk3/p521_enc.ppk", "ppk3/PASS"},
        {"ppk3/ed25519_enc.ppk", "ppk3/PASS"},
        {"ppk3/ed25519_argon2i.ppk", "ppk3/PASS"},
        {"ppk3/ed25519_argon2d.ppk", "ppk3/PASS"},
        {"ppk3/ed25519_small.ppk", "ppk3/PASS"},
        {"ppk3/ed25519_large.ppk", "ppk3/PASS"},
        {"putty/rsa.ppk", nullptr},
        {"putty/dsa.ppk", nullptr},
        {"putty/rsa_enc.ppk", "putty/rsa_enc.pass"},
        {"putty/dsa_enc.ppk", "putty/dsa_enc.pass"},
        {"ec/ppk256.ppk", nullptr},
        {"ec/ppk384.ppk", nullptr},
        {"ec/ppk521.ppk", nullptr},
        {"ec/ppked25519.ppk", nullptr},
        {"ec/ppk256_enc.ppk", "ec/PASS"},
        {"ec/ppk384_enc.ppk", "ec/PASS"},
        {"ec/ppk521_enc.ppk", "ec/PASS"},
        {"ec/ppked25519_enc.ppk", "ec/PASS"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string text = Fixture(c.file);
        const std::string pass = c.pass_file != nullptr ? Fixture(c.pass_file) : "";
        auto key = ReadPuttyPrivateKey(AsBytes(text), false, pass);
        ASSERT_TRUE(key) << key.error().Describe();
        Bytes salt;
        const PpkWriteParams params = ParamsOf(text, salt);
        auto written = WritePuttyPrivateKey(*key, pass, params);
        ASSERT_TRUE(written) << written.error().Describe();
        EXPECT_EQ(std::string(*written), text);
    }
}

// The pass count: as asked when one is given; chosen by timing otherwise,
// the first count of the sequence that reaches the target (a target of 0
// is reached at once: one pass).
TEST(PpkWriter, Argon2PassesAreTheChosenOnesOrTimed) {
    auto key = kEd25519KeyType.generate(std::nullopt);
    ASSERT_TRUE(key);
    struct Case {
        const char* why;
        PpkWriteParams params;
        unsigned long passes;
    };
    const Case kCases[] = {
        {"given", {.passes = 5}, 5},
        {"timed, a target reached at once", {.target_milliseconds = 0}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto written = WritePuttyPrivateKey(*key, "pass phrase", c.params);
        ASSERT_TRUE(written) << written.error().Describe();
        const std::string text(*written);
        EXPECT_EQ(std::stoul(HeaderValue(text, "Argon2-Passes: ")), c.passes);
        auto back = ReadPuttyPrivateKey(AsBytes(text), false, "pass phrase");
        ASSERT_TRUE(back) << back.error().Describe();
    }
}

// A fresh file: the parameters chosen here in the header, a new salt each
// time, and the reader takes it back under its pass phrase only.
TEST(PpkWriter, Version3HeaderNamesTheChosenParametersAndAFreshSalt) {
    auto key = kEd25519KeyType.generate(std::nullopt);
    ASSERT_TRUE(key);
    key->comment = "a comment";
    auto first = WritePuttyPrivateKey(*key, "pass phrase");
    auto second = WritePuttyPrivateKey(*key, "pass phrase");
    ASSERT_TRUE(first && second);
    const std::string text(*first);
    EXPECT_TRUE(
        text.starts_with("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\n"
                         "Comment: a comment\n"))
        << text;
    EXPECT_EQ(HeaderValue(text, "Key-Derivation: "), "Argon2id");
    EXPECT_EQ(HeaderValue(text, "Argon2-Memory: "), "8192");
    const unsigned long passes = std::stoul(HeaderValue(text, "Argon2-Passes: "));
    EXPECT_GE(passes, 1u);
    EXPECT_LE(passes, kMaxArgon2Passes);
    EXPECT_EQ(HeaderValue(text, "Argon2-Parallelism: "), "1");
    const std::string salt = HeaderValue(text, "Argon2-Salt: ");
    EXPECT_EQ(salt.size(), 2 * kPpkArgon2SaltLength);
    EXPECT_NE(salt, HeaderValue(std::string(*second), "Argon2-Salt: ")) << "the salt is not fresh";

    auto back = ReadPuttyPrivateKey(AsBytes(text), false, "pass phrase");
    ASSERT_TRUE(back) << back.error().Describe();
    EXPECT_EQ(back->get<Ed25519Key>().seed, key->get<Ed25519Key>().seed);
    EXPECT_EQ(back->comment, "a comment");
    auto wrong = ReadPuttyPrivateKey(AsBytes(text), false, "another pass phrase");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.reason(), Reason::PassphraseWrong);
}

TEST(PpkWriter, AKeyWithoutACommentGetsPuttygensImportComment) {
    auto key = kEcdsaP256KeyType.generate(std::nullopt);
    ASSERT_TRUE(key);
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        auto written = WritePuttyPrivateKey(*key, "", {.version = version});
        ASSERT_TRUE(written);
        EXPECT_EQ(HeaderValue(std::string(*written), "Comment: "), "imported-openssh-key");
        EXPECT_EQ(HeaderValue(std::string(*written), "Key-Derivation: "), "") << "a clear file has no KDF";
    }
}

TEST(PpkWriter, Refusals) {
    auto key = kRsaKeyType.generate(1024);
    ASSERT_TRUE(key);
    const Key public_only = key->PublicPart();
    Key broken_line = key->Clone();
    // A line break would end the Comment line and start a line of the
    // comment's choosing.
    broken_line.comment = "one\nPrivate-Lines: 0";
    Key carriage = key->Clone();
    carriage.comment = "one\rtwo";
    struct Case {
        const char* why;
        const Key* key;
        PpkWriteParams params;
        Reason reason;
    };
    const Case kCases[] = {
        {"no private half", &public_only, {}, Reason::NoPrivateKey},
        {"an LF in the comment", &broken_line, {}, Reason::InvalidArgument},
        {"a CR in the comment", &carriage, {.version = 2}, Reason::InvalidArgument},
        // Versions 1 (never released by PuTTY) and 4 (none yet) are not written.
        {"version 1", key.operator->(), {.version = 1}, Reason::InvalidArgument},
        {"version 4", key.operator->(), {.version = 4}, Reason::InvalidArgument},
        // Argon2 needs 8 KiB per lane; the reader takes no more passes than
        // its ceiling, so none are written.
        {"Argon2 passes past the reader's ceiling",
         key.operator->(),
         {.passes = kMaxArgon2Passes + 1},
         Reason::InvalidArgument},
        {"Argon2 memory below 8 KiB a lane",
         key.operator->(),
         {.memory_kib = 8, .parallelism = 2},
         Reason::InvalidArgument},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto written = WritePuttyPrivateKey(*c.key, "pass phrase", c.params);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.reason(), c.reason);
    }
}

}  // namespace
}  // namespace varnel
