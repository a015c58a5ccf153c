// Aes256CbcCipher against the published vectors (FIPS-197 appendix C, NIST
// SP 800-38A F.2.5/F.2.6) and against the crypto library's AES-CBC.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/ossl.hpp"
#include "formats/private/aes256_cbc.hpp"
#include "formats/private/aes_tables.hpp"

namespace varnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

struct Vector {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
};

// A one-block CBC with a zero IV is the bare block cipher, so the FIPS-197
// examples run through Encrypt and Decrypt. The 128- and 192-bit ones cover
// the other key sizes the schedule supports.
constexpr Vector kVectors[] = {
    {"FIPS-197 C.3 (AES-256)", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"FIPS-197 C.1 (AES-128)", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2 (AES-192)", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"SP 800-38A F.2.5/F.2.6 CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

enum class Mode { OneCall, BlockByBlock, InPlace, InPlaceBlockByBlock };
constexpr Mode kModes[] = {Mode::OneCall, Mode::BlockByBlock, Mode::InPlace, Mode::InPlaceBlockByBlock};

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::OneCall:
            return "one call";
        case Mode::BlockByBlock:
            return "block by block";
        case Mode::InPlace:
            return "in place";
        case Mode::InPlaceBlockByBlock:
            return "in place, block by block";
    }
    return "";
}

// Runs Encrypt or Decrypt over `input` the way `mode` says.
Bytes RunCipher(const Vector& v, bool encrypt, const Bytes& input, Mode mode) {
    const Bytes key = Hex(v.key);
    const Bytes iv = Hex(v.iv);
    Aes256CbcCipher cipher;
    EXPECT_TRUE(cipher.SetKey(key.data(), key.size()));
    cipher.SetIv(iv.data());
    const bool in_place = mode == Mode::InPlace || mode == Mode::InPlaceBlockByBlock;
    const bool blockwise = mode == Mode::BlockByBlock || mode == Mode::InPlaceBlockByBlock;
    Bytes output = in_place ? input : Bytes(input.size(), 0xAA);
    const std::uint8_t* source = in_place ? output.data() : input.data();
    const std::size_t step = blockwise ? 16 : input.size();
    for (std::size_t offset = 0; offset < input.size(); offset += step) {
        if (encrypt) {
            cipher.Encrypt(output.data() + offset, source + offset, step);
        } else {
            cipher.Decrypt(output.data() + offset, source + offset, step);
        }
    }
    return output;
}

TEST(Aes256Cbc, PublishedVectorsInEveryCallPattern) {
    for (const Vector& v : kVectors) {
        for (const Mode mode : kModes) {
            SCOPED_TRACE(std::string(v.name) + ", " + ModeName(mode));
            EXPECT_EQ(RunCipher(v, true, Hex(v.plaintext), mode), Hex(v.ciphertext));
            EXPECT_EQ(RunCipher(v, false, Hex(v.ciphertext), mode), Hex(v.plaintext));
        }
    }
}

// A refused length writes nothing and keeps the chaining value: the chain
// still decrypts correctly afterwards.
TEST(Aes256Cbc, LengthsThatAreNotWholeBlocksLeaveEverythingUntouched) {
    const Vector& v = kVectors[3];
    const Bytes key = Hex(v.key), iv = Hex(v.iv), ct = Hex(v.ciphertext), pt = Hex(v.plaintext);
    for (const std::size_t length : {0u, 1u, 15u, 17u, 63u}) {
        SCOPED_TRACE(length);
        Aes256CbcCipher cipher;
        ASSERT_TRUE(cipher.SetKey(key.data(), key.size()));
        cipher.SetIv(iv.data());
        Bytes out(ct.size(), 0x5C);
        cipher.Decrypt(out.data(), ct.data(), length);
        cipher.Encrypt(out.data(), pt.data(), length);
        EXPECT_EQ(out, Bytes(ct.size(), 0x5C));
        cipher.Decrypt(out.data(), ct.data(), ct.size());
        EXPECT_EQ(out, pt);
    }
}

TEST(Aes256Cbc, UnsupportedKeySizeLeavesTheObjectUnkeyed) {
    const Bytes key(20, 0x11);
    const Bytes data(32, 0x22);
    Aes256CbcCipher cipher;
    EXPECT_FALSE(cipher.SetKey(key.data(), key.size()));
    Bytes out(32, 0x33);
    cipher.Decrypt(out.data(), data.data(), data.size());
    cipher.Encrypt(out.data(), data.data(), data.size());
    EXPECT_EQ(out, Bytes(32, 0x33));
}

// Random keys, IVs and lengths against the library's AES-256-CBC.
TEST(Aes256Cbc, AgreesWithTheCryptoLibrary) {
    ossl::Cipher aes(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    ASSERT_TRUE(aes);
    for (const std::size_t length : {16u, 48u, 4096u, 16384u + 16u}) {
        SCOPED_TRACE(length);
        std::array<std::uint8_t, 32> key{};
        std::array<std::uint8_t, 16> iv{};
        Bytes plain(length);
        ASSERT_EQ(RAND_bytes(key.data(), key.size()), 1);
        ASSERT_EQ(RAND_bytes(iv.data(), iv.size()), 1);
        ASSERT_EQ(RAND_bytes(plain.data(), static_cast<int>(plain.size())), 1);

        ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
        ASSERT_EQ(EVP_EncryptInit_ex2(ctx.get(), aes.get(), key.data(), iv.data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        Bytes expected(length);
        int written = 0;
        ASSERT_EQ(
            EVP_EncryptUpdate(ctx.get(), expected.data(), &written, plain.data(), static_cast<int>(length)),
            1);
        ASSERT_EQ(static_cast<std::size_t>(written), length);

        Aes256CbcCipher cipher;
        ASSERT_TRUE(cipher.SetKey(key.data(), key.size()));
        cipher.SetIv(iv.data());
        Bytes encrypted(length);
        cipher.Encrypt(encrypted.data(), plain.data(), length);
        EXPECT_EQ(encrypted, expected);

        cipher.SetIv(iv.data());
        cipher.Decrypt(encrypted.data(), encrypted.data(), length);
        EXPECT_EQ(encrypted, plain);
    }
}

// The tables are data: every entry must follow from the S-box, including
// the ones the vectors never reach.
TEST(AesTables, FollowFromTheSbox) {
    auto times = [](std::uint8_t a, std::uint8_t b) {
        std::uint8_t p = 0;
        for (; b != 0; b >>= 1) {
            if (b & 1) p ^= a;
            a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        }
        return p;
    };
    auto column = [](std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
        return b0 << 24 | b1 << 16 | b2 << 8 | b3;
    };
    auto rotr = [](std::uint32_t w, int n) { return n == 0 ? w : (w >> n) | (w << (32 - n)); };
    const std::uint32_t* te[] = {aes::kTe0, aes::kTe1, aes::kTe2, aes::kTe3};
    const std::uint32_t* td[] = {aes::kTd0, aes::kTd1, aes::kTd2, aes::kTd3};
    for (int x = 0; x < 256; ++x) {
        SCOPED_TRACE(x);
        const auto s = static_cast<std::uint8_t>(aes::kTe4[x]);
        const auto si = static_cast<std::uint8_t>(aes::kTd4[x]);
        ASSERT_EQ(aes::kTe4[x], column(s, s, s, s));
        ASSERT_EQ(aes::kTd4[x], column(si, si, si, si));
        ASSERT_EQ(static_cast<std::uint8_t>(aes::kTd4[s]), x);
        const std::uint32_t e = column(times(s, 2), s, s, times(s, 3));
        const std::uint32_t d = column(times(si, 14), times(si, 9), times(si, 13), times(si, 11));
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ(te[t][x], rotr(e, 8 * t));
            ASSERT_EQ(td[t][x], rotr(d, 8 * t));
        }
    }
    std::uint8_t r = 1;
    for (int i = 0; i < 10; ++i, r = times(r, 2)) EXPECT_EQ(aes::kRcon[i], std::uint32_t{r} << 24);
}

}  // namespace
}  // namespace varnel
