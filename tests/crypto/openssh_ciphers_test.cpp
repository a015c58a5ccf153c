#include "crypto/openssh_ciphers.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/bcrypt_pbkdf.hpp"
#include "hex.hpp"
#include "ssh/base64.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

const std::string kFixtures = std::string(VARNEL_FIXTURES_DIR) + "/kdf/";

// Big-endian integers and length-prefixed strings, failing on a short read.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool Bytes(std::size_t n, std::span<const std::uint8_t>& out) {
        if (data_.size() < n) return false;
        out = data_.first(n);
        data_ = data_.subspan(n);
        return true;
    }
    bool U32(std::uint32_t& out) {
        std::span<const std::uint8_t> b;
        if (!Bytes(4, b)) return false;
        out = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        return true;
    }
    bool String(std::span<const std::uint8_t>& out) {
        std::uint32_t n = 0;
        return U32(n) && Bytes(n, out);
    }
    bool Text(std::string& out) {
        std::span<const std::uint8_t> b;
        if (!String(b)) return false;
        out.assign(b.begin(), b.end());
        return true;
    }
    std::span<const std::uint8_t> rest() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
};

// Just enough of "openssh-key-v1" to reach the private section: magic,
// cipher, KDF and its options (salt, rounds), one public key, the encrypted
// section and, for the AEAD ciphers, the tag after it.
struct KeyFile {
    std::vector<std::uint8_t> decoded;  // owns what the spans below view
    std::string cipher, kdf;
    std::span<const std::uint8_t> salt, public_blob, encrypted, tag;
    std::uint32_t rounds = 0;
};

std::optional<KeyFile> ParseKeyFile(const std::string& text) {
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
    const auto begin = text.find(kBegin);
    const auto end = text.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
    const std::string body = text.substr(begin + kBegin.size(), end - begin - kBegin.size());
    KeyFile file;
    file.decoded.resize(body.size());
    const int n = Base64Decode(body.c_str(), file.decoded.data(), file.decoded.size());
    if (n < 0) return std::nullopt;
    file.decoded.resize(static_cast<std::size_t>(n));

    constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
    Reader r(file.decoded);
    std::span<const std::uint8_t> magic, options;
    std::uint32_t keys = 0;
    if (!r.Bytes(kMagic.size(), magic) ||
        std::string_view(reinterpret_cast<const char*>(magic.data()), 15) != kMagic || !r.Text(file.cipher) ||
        !r.Text(file.kdf) || !r.String(options) || !r.U32(keys) || keys != 1 || !r.String(file.public_blob) ||
        !r.String(file.encrypted)) {
        return std::nullopt;
    }
    file.tag = r.rest();
    if (file.kdf == "bcrypt") {
        Reader o(options);
        if (!o.String(file.salt) || !o.U32(file.rounds) || !o.rest().empty()) return std::nullopt;
    }
    return file;
}

// key || IV for the file's cipher from the pass phrase, as OpenSSH derives it.
SecureBytes DeriveKeyIv(const KeyFile& file, const OpensshCipher& cipher, std::string_view passphrase) {
    SecureBytes key_iv(cipher.key_length + cipher.iv_length);
    if (file.kdf == "none") return key_iv;
    EXPECT_EQ(file.kdf, "bcrypt");
    EXPECT_EQ(BcryptPbkdf(passphrase, file.salt, file.rounds, key_iv), KdfStatus::Ok);
    return key_iv;
}

// The decrypted section: equal check integers, the ed25519 key whose public
// half is the file's public key, the comment, then padding 1, 2, 3, ... to
// the cipher's block size.
void CheckPrivateSection(const SecureBytes& plain, const KeyFile& file, const OpensshCipher& cipher,
                         const std::string& comment) {
    Reader r(plain);
    std::uint32_t check1 = 0, check2 = 0;
    ASSERT_TRUE(r.U32(check1) && r.U32(check2));
    ASSERT_EQ(check1, check2) << "check integers differ: wrong key, IV or cipher";
    std::string type, got_comment;
    std::span<const std::uint8_t> pub, priv;
    ASSERT_TRUE(r.Text(type) && r.String(pub) && r.String(priv) && r.Text(got_comment));
    EXPECT_EQ(type, "ssh-ed25519");
    ASSERT_EQ(priv.size(), 64u);
    EXPECT_TRUE(std::equal(pub.begin(), pub.end(), priv.begin() + 32, priv.end()));
    EXPECT_EQ(got_comment, comment);
    Reader outer(file.public_blob);
    std::string outer_type;
    std::span<const std::uint8_t> outer_pub;
    ASSERT_TRUE(outer.Text(outer_type) && outer.String(outer_pub));
    EXPECT_EQ(test::ToHex(outer_pub), test::ToHex(pub));
    const auto padding = r.rest();
    EXPECT_LT(padding.size(), cipher.block_size) << "padded further than the cipher's block size";
    EXPECT_EQ(plain.size() % cipher.block_size, 0u);
    for (std::size_t i = 0; i < padding.size(); ++i) EXPECT_EQ(padding[i], i + 1);
}

// Decrypts a key file made by ssh-keygen, checks the section, then encrypts
// the plaintext again with the same key and IV: ciphertext and tag must come
// out as ssh-keygen wrote them, byte for byte.
void CheckKeyFile(const std::string& text, std::string_view passphrase, const std::string& comment,
                  std::string_view expected_cipher) {
    const auto file = ParseKeyFile(text);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->cipher, expected_cipher);
    const OpensshCipher* cipher = FindOpensshCipher(file->cipher);
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(file->tag.size(), cipher->tag_length);
    const SecureBytes key_iv = DeriveKeyIv(*file, *cipher, passphrase);
    SecureBytes plain;
    ASSERT_TRUE(OpensshDecrypt(*cipher, key_iv, file->encrypted, file->tag, plain));
    CheckPrivateSection(plain, *file, *cipher, comment);

    SecureBytes again;
    Bytes tag;
    ASSERT_TRUE(OpensshEncrypt(*cipher, key_iv, plain, again, tag));
    EXPECT_EQ(test::ToHex(again), test::ToHex(file->encrypted));
    EXPECT_EQ(test::ToHex(tag), test::ToHex(file->tag));
}

struct FixtureCase {
    const char* file;
    const char* cipher;
};
constexpr FixtureCase kFixtureCases[] = {
    {"ed25519_none", "none"},
    {"ed25519_aes128-ctr", "aes128-ctr"},
    {"ed25519_aes192-ctr", "aes192-ctr"},
    {"ed25519_aes256-ctr", "aes256-ctr"},
    {"ed25519_aes256-ctr_a100", "aes256-ctr"},
    {"ed25519_aes128-cbc", "aes128-cbc"},
    {"ed25519_aes192-cbc", "aes192-cbc"},
    {"ed25519_aes256-cbc", "aes256-cbc"},
    {"ed25519_3des-cbc", "3des-cbc"},
    {"ed25519_aes128-gcm", "aes128-gcm@openssh.com"},
    {"ed25519_aes256-gcm", "aes256-gcm@openssh.com"},
    {"ed25519_chacha20-poly1305", "chacha20-poly1305@openssh.com"},
};

TEST(OpensshCiphers, DecryptsKeysSshKeygenWrote) {
    const std::string pass = test::ReadFile(kFixtures + "PASS");
    ASSERT_FALSE(pass.empty());
    // The public key beside the files is the one inside every one of them.
    const std::string pub_line = test::ReadFile(kFixtures + "ed25519.pub");
    const auto space = pub_line.find(' ');
    ASSERT_NE(space, std::string::npos);
    for (const auto& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string text = test::ReadFile(kFixtures + c.file);
        CheckKeyFile(text, pass, "kdf fixture", c.cipher);
        const auto file = ParseKeyFile(text);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(Base64EncodeToString(file->public_blob),
                  pub_line.substr(space + 1, pub_line.find(' ', space + 1) - space - 1));
        if (std::string_view(c.file).ends_with("_a100")) {
            EXPECT_EQ(file->rounds, 100u);
        }
    }
}

// A wrong pass phrase: the AEAD ciphers refuse the tag, the others decrypt to
// check integers that differ.
TEST(OpensshCiphers, WrongPassphraseIsNoticed) {
    for (const auto& c : kFixtureCases) {
        if (std::string_view(c.cipher) == "none") continue;
        SCOPED_TRACE(c.file);
        const auto file = ParseKeyFile(test::ReadFile(kFixtures + c.file));
        ASSERT_TRUE(file.has_value());
        const OpensshCipher* cipher = FindOpensshCipher(file->cipher);
        ASSERT_NE(cipher, nullptr);
        const SecureBytes key_iv = DeriveKeyIv(*file, *cipher, "not the pass phrase");
        SecureBytes plain;
        const bool ok = OpensshDecrypt(*cipher, key_iv, file->encrypted, file->tag, plain);
        if (cipher->tag_length != 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(plain.empty());
        } else {
            ASSERT_TRUE(ok);
            Reader r(plain);
            std::uint32_t check1 = 0, check2 = 0;
            ASSERT_TRUE(r.U32(check1) && r.U32(check2));
            EXPECT_NE(check1, check2);
        }
    }
}

// Fresh keys from the ssh-keygen on this machine: new salts and check
// integers each run, every cipher it offers for key files.
TEST(OpensshCiphers, DecryptsFreshSshKeygenKeys) {
    if (!test::HaveTool("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
    test::TempDir dir;
    const std::string pass = "fresh test pass phrase";
    for (const auto& cipher : OpensshCiphers()) {
        if (cipher.name == "none") continue;
        SCOPED_TRACE(std::string(cipher.name));
        const std::string path = dir / ("key_" + std::to_string(&cipher - OpensshCiphers().data()));
        const std::string comment = "fresh " + std::string(cipher.name);
        const auto made =
            test::Run("ssh-keygen -q -t ed25519 -a 3 -N '" + pass + "' -C '" + comment + "' -Z '" +
                      std::string(cipher.name) + "' -f '" + path + "' </dev/null >/dev/null 2>&1");
        ASSERT_EQ(made.exit_code, 0);
        CheckKeyFile(test::ReadFile(path), pass, comment, cipher.name);
    }
}

SecureBytes RandomBytes(std::size_t n) {
    SecureBytes out(n);
    if (n != 0) {
        EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
    }
    return out;
}

TEST(OpensshCiphers, RoundTripEveryCipher) {
    for (const auto& cipher : OpensshCiphers()) {
        SCOPED_TRACE(std::string(cipher.name));
        const SecureBytes key_iv = RandomBytes(cipher.key_length + cipher.iv_length);
        for (std::size_t blocks : {0, 1, 5}) {
            SCOPED_TRACE(blocks);
            const SecureBytes plain = RandomBytes(blocks * cipher.block_size);
            SecureBytes encrypted, decrypted;
            Bytes tag;
            ASSERT_TRUE(OpensshEncrypt(cipher, key_iv, plain, encrypted, tag));
            EXPECT_EQ(encrypted.size(), plain.size());
            EXPECT_EQ(tag.size(), cipher.tag_length);
            if (cipher.mode != OpensshCipherMode::None && blocks != 0) {
                EXPECT_NE(encrypted, plain);
            }
            ASSERT_TRUE(OpensshDecrypt(cipher, key_iv, encrypted, tag, decrypted));
            EXPECT_EQ(decrypted, plain);
        }
    }
}

// Any change to the ciphertext or the tag of an AEAD cipher is refused and
// releases no plaintext.
TEST(OpensshCiphers, TamperingIsRefused) {
    for (const auto& cipher : OpensshCiphers()) {
        if (cipher.tag_length == 0) continue;
        SCOPED_TRACE(std::string(cipher.name));
        const SecureBytes key_iv = RandomBytes(cipher.key_length + cipher.iv_length);
        const SecureBytes plain = RandomBytes(4 * cipher.block_size);
        SecureBytes encrypted;
        Bytes tag;
        ASSERT_TRUE(OpensshEncrypt(cipher, key_iv, plain, encrypted, tag));
        struct Flip {
            const char* what;
            bool in_tag;
            std::size_t at;
        };
        const Flip flips[] = {{"first tag byte", true, 0},
                              {"last tag byte", true, cipher.tag_length - 1},
                              {"first ciphertext byte", false, 0},
                              {"last ciphertext byte", false, encrypted.size() - 1}};
        for (const auto& f : flips) {
            SCOPED_TRACE(f.what);
            SecureBytes bad_data = encrypted;
            Bytes bad_tag = tag;
            (f.in_tag ? bad_tag[f.at] : bad_data[f.at]) ^= 0x01;
            SecureBytes out = RandomBytes(8);
            EXPECT_FALSE(OpensshDecrypt(cipher, key_iv, bad_data, bad_tag, out));
            EXPECT_TRUE(out.empty());
        }
        // Another key fails the same way.
        SecureBytes other_key = key_iv;
        other_key[0] ^= 0x80;
        SecureBytes out;
        EXPECT_FALSE(OpensshDecrypt(cipher, other_key, encrypted, tag, out));
    }
}

// Inputs of the wrong shape are refused by every cipher before any work.
TEST(OpensshCiphers, RefusesWrongShapes) {
    for (const auto& cipher : OpensshCiphers()) {
        SCOPED_TRACE(std::string(cipher.name));
        const SecureBytes key_iv(cipher.key_length + cipher.iv_length);
        const SecureBytes short_key(key_iv.size() + 1 - 2 * (key_iv.size() != 0));  // one off either way
        const SecureBytes blocks(2 * cipher.block_size);
        const SecureBytes ragged(2 * cipher.block_size + 1);
        const Bytes tag(cipher.tag_length);
        const Bytes wrong_tag(cipher.tag_length + 1);
        SecureBytes out;
        Bytes out_tag;
        EXPECT_FALSE(OpensshDecrypt(cipher, short_key, blocks, tag, out)) << "key and IV of the wrong length";
        EXPECT_FALSE(OpensshEncrypt(cipher, short_key, blocks, out, out_tag))
            << "key and IV of the wrong length";
        EXPECT_FALSE(OpensshDecrypt(cipher, key_iv, ragged, tag, out)) << "not a whole number of blocks";
        EXPECT_FALSE(OpensshEncrypt(cipher, key_iv, ragged, out, out_tag)) << "not a whole number of blocks";
        EXPECT_FALSE(OpensshDecrypt(cipher, key_iv, blocks, wrong_tag, out)) << "tag of the wrong length";
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(out_tag.empty());
    }
}

TEST(OpensshCiphers, FindsOnlyKnownNames) {
    for (const auto& cipher : OpensshCiphers()) {
        SCOPED_TRACE(std::string(cipher.name));
        EXPECT_EQ(FindOpensshCipher(cipher.name), &cipher);
    }
    // Near misses and ciphers OpenSSH no longer writes key files with.
    for (const char* name : {"", "AES256-CTR", "aes256-ctr ", "aes128-gcm", "chacha20-poly1305", "arcfour",
                             "blowfish-cbc", "rijndael-cbc@lysator.liu.se"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindOpensshCipher(name), nullptr);
    }
}

}  // namespace
}  // namespace varnel
