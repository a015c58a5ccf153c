// ReadSsh1PrivateKey on files written by puttygen and on files built here
// from the layout (puttygen encrypts with 3DES only; DES files are made with
// the crypto library's DES-CBC).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <varnel/keys.hpp>

#include "crypto/key_numbers.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/ssh1_key.hpp"
#include "support/process.hpp"
#include "support/reader_fixtures.hpp"

namespace varnel {
namespace {

using testing::PuttygenNumbers;
using testing::ReadFixture;
using testing::SameNumber;

// The reader's answer as the RSA numbers it read, or none.
std::optional<RsaKey> Read(const std::string& bytes, std::string_view passphrase) {
    auto key = ReadSsh1PrivateKey(KeyText{AsBytes(bytes)}, passphrase);
    if (!key) return std::nullopt;
    return key->get<RsaKey>().Clone();
}

// puttygen's names for the numbers of rsa1.txt.
void ExpectPuttygenNumbers(const RsaKey& key) {
    auto numbers = PuttygenNumbers("putty/rsa1.txt");
    EXPECT_TRUE(SameNumber(key.n, numbers["public_modulus"]));
    EXPECT_TRUE(SameNumber(key.e, numbers["public_exponent"]));
    EXPECT_TRUE(SameNumber(key.d, numbers["private_exponent"]));
    EXPECT_TRUE(SameNumber(key.p, numbers["private_p"]));
    EXPECT_TRUE(SameNumber(key.q, numbers["private_q"]));
    EXPECT_TRUE(SameNumber(key.iqmp, numbers["private_inverse_q_mod_p"]));
}

// dmp1, dmq1 and iqmp as the library defines them, and a key it accepts.
void ExpectConsistent(const RsaKey& key) {
    ASSERT_TRUE(key.IsComplete());
    testing::ExpectCrtExponentsFromD(key);
    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bignum r = ossl::NewBignum();
    BN_mod_mul(r.get(), key.iqmp.get(), key.q.get(), key.p.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(r.get()));

    ossl::Pkey pkey = ToPrivatePkey(key);
    ASSERT_TRUE(pkey);
    ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
}

TEST(Ssh1Reader, PuttygenFileInTheClearLoadsWithAnyPassphrase) {
    const std::string file = ReadFixture("putty/rsa1.key");
    for (const char* passphrase : {"", "anything", "pass phrase for rsa1"}) {
        SCOPED_TRACE(passphrase);
        const auto key = Read(file, passphrase);
        ASSERT_TRUE(key);
        ExpectPuttygenNumbers(*key);
        ExpectConsistent(*key);
        EXPECT_EQ(testing::Md5Fingerprint(*key), testing::RecordedFingerprint("putty/rsa1.md5"));
        EXPECT_EQ(testing::Sha1Fingerprint(*key), testing::RecordedFingerprint("putty/rsa1.sha1"));
    }
}

// puttygen encrypts SSH1 files with 3DES, cipher number 3, which the table
// does not carry.
TEST(Ssh1Reader, PuttygenTripleDesFileIsRefused) {
    const std::string file = ReadFixture("putty/rsa1_enc.key");
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(file[33], 3);
    EXPECT_FALSE(Read(file, ReadFixture("putty/rsa1_enc.pass")));
    EXPECT_FALSE(Read(file, ""));
}

// Writes SSH1 files from a key's numbers.
class Ssh1File {
public:
    explicit Ssh1File(const RsaKey& key) : key_(key.Clone()) {}

    std::uint8_t cipher_number = 0;
    std::uint32_t bit_count = 1024;
    std::array<std::uint8_t, 4> check{0x12, 0x34, 0x12, 0x34};
    std::string passphrase;

    std::string Bytes() const {
        std::string out("SSH PRIVATE KEY FILE FORMAT 1.1\n", 32);
        out.push_back('\0');
        out.push_back(static_cast<char>(cipher_number));
        Uint32(out, 0);
        Uint32(out, bit_count);
        Bignum(out, key_.n.get());
        Bignum(out, key_.e.get());
        const std::string comment = "built from the layout";
        Uint32(out, static_cast<std::uint32_t>(comment.size()));
        out += comment;
        return out + PrivatePart();
    }

    std::string PrivatePart() const {
        std::string part(check.begin(), check.end());
        Bignum(part, key_.d.get());
        Bignum(part, key_.iqmp.get());
        Bignum(part, key_.q.get());
        Bignum(part, key_.p.get());
        while (part.size() % 8 != 0) part.push_back('\0');
        return cipher_number == 2 ? DesEncrypt(part) : part;
    }

    static void Uint32(std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    }

    static void Bignum(std::string& out, const BIGNUM* b) {
        const int bits = BN_num_bits(b);
        out.push_back(static_cast<char>(bits >> 8));
        out.push_back(static_cast<char>(bits));
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(b)), '\0');
        BN_bn2bin(b, reinterpret_cast<unsigned char*>(bytes.data()));
        out += bytes;
    }

private:
    // DES-CBC under the first 8 bytes of MD5(pass phrase), zero IV.
    std::string DesEncrypt(const std::string& plain) const {
        unsigned char md5[EVP_MAX_MD_SIZE];
        unsigned int md5_length = 0;
        EVP_Digest(passphrase.data(), passphrase.size(), md5, &md5_length, EVP_md5(), nullptr);
        ossl::Cipher des(EVP_CIPHER_fetch(ossl::LegacyContext(), "DES-CBC", nullptr));
        EXPECT_TRUE(des);
        const unsigned char iv[8] = {};
        ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
        EVP_EncryptInit_ex2(ctx.get(), des.get(), md5, iv, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        std::string out(plain.size(), '\0');
        int written = 0;
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
        EXPECT_EQ(static_cast<std::size_t>(written), plain.size());
        return out;
    }

    RsaKey key_;
};

RsaKey FixtureKey() {
    const auto key = Read(ReadFixture("putty/rsa1.key"), "");
    EXPECT_TRUE(key);
    return key ? key->Clone() : RsaKey{};
}

TEST(Ssh1Reader, BuiltFileInTheClearGivesTheNumbersInTheirFields) {
    const RsaKey fixture = FixtureKey();
    ASSERT_TRUE(fixture.IsComplete());
    Ssh1File file(fixture);
    file.bit_count = 77;  // not compared with n
    const auto key = Read(file.Bytes(), "ignored");
    ASSERT_TRUE(key);
    ExpectPuttygenNumbers(*key);
    ExpectConsistent(*key);
}

TEST(Ssh1Reader, DesFileLoadsWithItsPassphraseOnly) {
    const RsaKey fixture = FixtureKey();
    ASSERT_TRUE(fixture.IsComplete());
    for (const char* passphrase : {"des pass phrase", ""}) {
        SCOPED_TRACE(passphrase);
        Ssh1File file(fixture);
        file.cipher_number = 2;
        file.passphrase = passphrase;
        const std::string bytes = file.Bytes();
        const auto key = Read(bytes, passphrase);
        ASSERT_TRUE(key);
        ExpectPuttygenNumbers(*key);
        // These wrong pass phrases give mismatching check bytes.
        EXPECT_FALSE(Read(bytes, "wrong pass phrase"));
        EXPECT_FALSE(Read(bytes, std::string(passphrase) + "x"));
    }
}

TEST(Ssh1Reader, MalformedFilesAreRefused) {
    const RsaKey fixture = FixtureKey();
    ASSERT_TRUE(fixture.IsComplete());
    const std::string whole = Ssh1File(fixture).Bytes();
    const std::size_t private_start = whole.size() - Ssh1File(fixture).PrivatePart().size();
    auto with_cipher = [&](std::uint8_t number) {
        std::string bytes = whole;
        bytes[33] = static_cast<char>(number);
        return bytes;
    };
    auto with_check = [&](std::array<std::uint8_t, 4> check) {
        Ssh1File file(fixture);
        file.check = check;
        return file.Bytes();
    };

    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"the 32 identification characters only", whole.substr(0, 32)},
        {"no 0x00 after the newline", whole.substr(0, 32) + "x" + whole.substr(33)},
        {"another identification", "SSH PRIVATE KEY FILE FORMAT 1.0\n" + whole.substr(32)},
        {"cipher 3 (3DES) is not in the table", with_cipher(3)},
        {"cipher 6 (Blowfish) is not in the table", with_cipher(6)},
        {"cipher 1 is no row", with_cipher(1)},
        {"ends right after the comment", whole.substr(0, private_start)},
        {"a private part of 12 bytes", whole.substr(0, private_start + 12)},
        {"a private part of 4 bytes", whole.substr(0, private_start + 4)},
        {"first check byte differs", with_check({0x12, 0x34, 0x13, 0x34})},
        {"second check byte differs", with_check({0x12, 0x34, 0x12, 0x35})},
        // Cut on a block boundary inside the private numbers: the key would
        // be missing numbers.
        {"cut short inside the numbers", whole.substr(0, private_start + 64)},
        {"cut short inside n", whole.substr(0, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(Read(c.bytes, ""));
    }
}

// Every prefix of a valid file: nothing is read past the data, and only the
// whole file (or one cut inside its zero padding) loads.
TEST(Ssh1Reader, TruncationsNeverReadPastTheData) {
    const std::string whole = ReadFixture("putty/rsa1.key");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const auto key = Read(whole.substr(0, length), "");
        if (key) {
            EXPECT_TRUE(SameNumber(key->n, FixtureKey().n));
        }
    }
}

// Why Load refuses SSH1 files, as Keys::LastError() tells it (binary: the
// files are loaded by name).
TEST(Ssh1Reader, ReasonsThroughLoad) {
    const RsaKey fixture = FixtureKey();
    ASSERT_TRUE(fixture.IsComplete());
    Ssh1File des(fixture);
    des.cipher_number = 2;
    des.passphrase = "des pass phrase";
    const std::string whole = Ssh1File(fixture).Bytes();
    const struct {
        const char* why;
        std::string bytes;
        std::string passphrase;
        Reason reason;
        std::string detail;
    } cases[] = {
        {"DES, no pass phrase", des.Bytes(), "", Reason::PassphraseMissing, ""},
        // The repeated check bytes prove it.
        {"DES, wrong pass phrase", des.Bytes(), "wrong", Reason::PassphraseWrong, ""},
        {"puttygen's 3DES", ReadFixture("putty/rsa1_enc.key"), "", Reason::UnsupportedCipher, "3des"},
        {"cut short inside n", whole.substr(0, 50), "", Reason::Damaged, ""},
        {"a private part of 12 bytes",
         whole.substr(0, whole.size() - Ssh1File(fixture).PrivatePart().size() + 12), "", Reason::Damaged,
         ""},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir / "key";
        test::WriteFile(path, c.bytes);
        Keys keys;
        EXPECT_EQ(keys.Load(path, c.passphrase), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, c.reason) << keys.LastError()->Describe();
        if (!c.detail.empty()) {
            EXPECT_EQ(keys.LastError()->detail, c.detail);
        }
    }
}

}  // namespace
}  // namespace varnel
