// The symmetric cipher table: lookups, keys from pass phrases against the
// crypto library's own DES-CBC, and the whole-block rule.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/ossl.hpp"
#include "formats/private/cipher_table.hpp"

namespace varnel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int32_t kDecrypt = 0;

TEST(CipherTable, FindsRowsByTheirSsh1Number) {
    struct Case {
        std::int32_t number;
        const char* name;  // null: no row
    };
    const Case cases[] = {
        {0, "none"},  {2, "des"},    {kNoSsh1Number, "3des-cbc"},  // the first row that carries -3
        {3, nullptr},                                              // SSH1 3DES files are not supported
        {6, nullptr},                                              // nor Blowfish ones
        {1, nullptr}, {-2, nullptr},                               // the end marker is no row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const SshCipher* row = FindCipherByNumber(c.number);
        if (c.name == nullptr) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->name, c.name);
            EXPECT_EQ(row->block_size, 8u);
        }
    }
}

TEST(CipherTable, NoneCopiesWholeBlocksWhateverTheKey) {
    const SshCipher& none = *FindCipherByNumber(0);
    for (const char* passphrase : {"", "one", "another one"}) {
        SCOPED_TRACE(passphrase);
        CipherContext context;
        ASSERT_TRUE(CipherSetKeyFromPassphrase(context, none, passphrase, kDecrypt));
        EXPECT_EQ(context.plaintext, 1);
        const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        for (const std::size_t length : {8u, 16u}) {
            Bytes out(16, 0);
            ASSERT_TRUE(CipherCrypt(context, out.data(), data.data(), length));
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(length), data.begin()));
        }
    }
}

// DES-CBC under the first 8 bytes of MD5(pass phrase), zero IV, made by the
// library directly.
Bytes LibraryDesEncrypt(std::string_view passphrase, const Bytes& plain) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md5{};
    unsigned int md5_length = 0;
    EXPECT_EQ(EVP_Digest(passphrase.data(), passphrase.size(), md5.data(), &md5_length, EVP_md5(), nullptr),
              1);
    ossl::Cipher des(EVP_CIPHER_fetch(ossl::LegacyContext(), "DES-CBC", nullptr));
    EXPECT_TRUE(des);
    const std::array<std::uint8_t, 8> iv{};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), des.get(), md5.data(), iv.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(plain.size());
    int written = 0;
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())), 1);
    return out;
}

TEST(CipherTable, DesFromPassphraseMatchesTheLibrary) {
    const SshCipher& des = *FindCipherByNumber(2);
    const Bytes plain = {'p', 'r', 'i', 'v', 'a', 't', 'e', ' ', 'p', 'a', 'r', 't',
                         ' ', 'o', 'f', ' ', 's', 'i', 'x', 't', 'e', 'e', 'n', '!'};
    for (const char* passphrase : {"", "secret", "a much longer pass phrase than eight bytes"}) {
        SCOPED_TRACE(passphrase);
        const Bytes cipher_text = LibraryDesEncrypt(passphrase, plain);

        CipherContext decrypt;
        ASSERT_TRUE(CipherSetKeyFromPassphrase(decrypt, des, passphrase, kDecrypt));
        EXPECT_EQ(decrypt.plaintext, 0);
        // Two calls: the CBC state carries over.
        Bytes out(plain.size());
        ASSERT_TRUE(CipherCrypt(decrypt, out.data(), cipher_text.data(), 8));
        ASSERT_TRUE(CipherCrypt(decrypt, out.data() + 8, cipher_text.data() + 8, plain.size() - 8));
        EXPECT_EQ(out, plain);

        CipherContext encrypt;
        ASSERT_TRUE(CipherSetKeyFromPassphrase(encrypt, des, passphrase, kCipherEncrypt));
        Bytes in_place = plain;
        ASSERT_TRUE(CipherCrypt(encrypt, in_place.data(), in_place.data(), in_place.size()));
        EXPECT_EQ(in_place, cipher_text);
    }
}

// "des" takes the first 8 bytes of a longer key.
TEST(CipherTable, DesWithSixteenByteKeyUsesItsFirstEight) {
    const SshCipher& des = *FindCipherByNumber(2);
    const Bytes plain(16, 0x42);
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);

    CipherContext long_key, short_key;
    ASSERT_TRUE(CipherInit(long_key, des, key.data(), 16, nullptr, 0, kCipherEncrypt));
    std::array<std::uint8_t, 16> other = key;
    other[8] ^= 0xFF;  // differs only after the first 8 bytes
    ASSERT_TRUE(CipherInit(short_key, des, other.data(), 8, nullptr, 0, kCipherEncrypt));
    Bytes a(16), b(16);
    ASSERT_TRUE(CipherCrypt(long_key, a.data(), plain.data(), 16));
    ASSERT_TRUE(CipherCrypt(short_key, b.data(), plain.data(), 16));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plain);
}

TEST(CipherTable, ShortKeysAndIvsAreRefused) {
    const std::array<std::uint8_t, 24> key{};
    const std::array<std::uint8_t, 8> iv{};
    const SshCipher& triple_des = *FindCipherByNumber(kNoSsh1Number);
    CipherContext context;
    // 3DES needs 24 bytes: the 16-byte pass-phrase key is too short.
    EXPECT_FALSE(CipherSetKeyFromPassphrase(context, triple_des, "pass", kDecrypt));
    EXPECT_FALSE(CipherInit(context, triple_des, key.data(), 23, nullptr, 0, kDecrypt));
    EXPECT_FALSE(CipherInit(context, triple_des, key.data(), 24, iv.data(), 7, kDecrypt));
    EXPECT_TRUE(CipherInit(context, triple_des, key.data(), 24, iv.data(), 8, kDecrypt));
    EXPECT_FALSE(CipherInit(context, *FindCipherByNumber(2), key.data(), 7, nullptr, 0, kDecrypt));
}

// Every row, its legacy ciphers included, encrypts and decrypts back, and
// refuses 12 bytes without writing.
TEST(CipherTable, EveryRowRoundTripsAndRefusesPartialBlocks) {
    std::array<std::uint8_t, 24> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x30 + i);
    const Bytes plain = {'w', 'h', 'o', 'l', 'e', ' ', 'b', 'l', 'o', 'c', 'k', 's', ' ', 'o', 'n', 'l'};

    const auto rows = CipherRows();
    ASSERT_EQ(rows.size(), 6u);
    for (const SshCipher& row : rows) {
        SCOPED_TRACE(row.name);
        CipherContext encrypt, decrypt;
        ASSERT_TRUE(CipherInit(encrypt, row, key.data(), row.key_length, nullptr, 0, kCipherEncrypt));
        ASSERT_TRUE(CipherInit(decrypt, row, key.data(), row.key_length, nullptr, 0, kDecrypt));

        Bytes untouched(16, 0xEE);
        EXPECT_FALSE(CipherCrypt(encrypt, untouched.data(), plain.data(), 12));
        EXPECT_EQ(untouched, Bytes(16, 0xEE));

        Bytes secret(16), back(16);
        ASSERT_TRUE(CipherCrypt(encrypt, secret.data(), plain.data(), 16));
        if (std::string_view(row.name) != "none") {
            EXPECT_NE(secret, plain);
        }
        ASSERT_TRUE(CipherCrypt(decrypt, back.data(), secret.data(), 16));
        EXPECT_EQ(back, plain);
    }
}

TEST(CipherTable, UninitialisedContextDoesNotRun) {
    CipherContext context;
    Bytes out(8, 1);
    const Bytes in(8, 2);
    EXPECT_FALSE(CipherCrypt(context, out.data(), in.data(), 8));
    EXPECT_EQ(out, Bytes(8, 1));
}

}  // namespace
}  // namespace varnel
