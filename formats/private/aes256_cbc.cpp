#include "formats/private/aes256_cbc.hpp"

#include <cstring>

#include <varnel/secure.hpp>

#include "formats/private/aes_tables.hpp"

namespace varnel {
namespace {

using aes::kRcon;
using aes::kTd0;
using aes::kTd1;
using aes::kTd2;
using aes::kTd3;
using aes::kTd4;
using aes::kTe0;
using aes::kTe1;
using aes::kTe2;
using aes::kTe3;
using aes::kTe4;

constexpr std::size_t kBlock = Aes256CbcCipher::kBlockSize;
constexpr std::uint32_t kDirectionEncrypt = 0;
constexpr std::uint32_t kDirectionDecrypt = 1;

std::uint32_t LoadWord(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void StoreWord(std::uint8_t* p, std::uint32_t w) noexcept {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

constexpr std::uint8_t B0(std::uint32_t w) noexcept { return static_cast<std::uint8_t>(w >> 24); }
constexpr std::uint8_t B1(std::uint32_t w) noexcept { return static_cast<std::uint8_t>(w >> 16); }
constexpr std::uint8_t B2(std::uint32_t w) noexcept { return static_cast<std::uint8_t>(w >> 8); }
constexpr std::uint8_t B3(std::uint32_t w) noexcept { return static_cast<std::uint8_t>(w); }

// Rounds for a key of this many bytes; 0 for a size AES does not have.
std::uint32_t RoundsFor(std::size_t key_length) noexcept {
    switch (key_length) {
        case 16:
            return 10;
        case 24:
            return 12;
        case 32:
            return 14;
        default:
            return 0;
    }
}

std::uint32_t SubWord(std::uint32_t t) noexcept {
    return (kTe4[B0(t)] & 0xff000000U) ^ (kTe4[B1(t)] & 0x00ff0000U) ^ (kTe4[B2(t)] & 0x0000ff00U) ^
           (kTe4[B3(t)] & 0x000000ffU);
}

std::uint32_t RotWord(std::uint32_t t) noexcept { return (t << 8) | (t >> 24); }

// FIPS-197 section 5.2: Nk key words, then 4 * (Nr + 1) words in all.
void ExpandKey(const std::uint8_t* key, std::size_t key_length, std::uint32_t rounds,
               std::uint32_t* w) noexcept {
    const std::size_t nk = key_length / 4;
    const std::size_t total = 4 * (std::size_t{rounds} + 1);
    for (std::size_t i = 0; i < nk; ++i) w[i] = LoadWord(key + 4 * i);
    for (std::size_t i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord(RotWord(temp)) ^ kRcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

// InvMixColumns of one round key word: the S-box undoes the InvSubBytes that
// the decryption tables include.
std::uint32_t InvMixColumn(std::uint32_t w) noexcept {
    return kTd0[B3(kTe4[B0(w)])] ^ kTd1[B3(kTe4[B1(w)])] ^ kTd2[B3(kTe4[B2(w)])] ^ kTd3[B3(kTe4[B3(w)])];
}

// FIPS-197 section 5.3.5: the round keys in reverse order, InvMixColumns on
// all but the first and the last.
void MakeInverseSchedule(const std::uint32_t* forward, std::uint32_t rounds,
                         std::uint32_t* inverse) noexcept {
    const std::uint32_t words = 4 * (rounds + 1);
    for (std::uint32_t i = 0; i < words && i < Aes256CbcCipher::kScheduleWords; ++i)
        inverse[i] = forward[4 * (rounds - i / 4) + i % 4];
    for (std::uint32_t i = 4; i < 4 * rounds; ++i) inverse[i] = InvMixColumn(inverse[i]);
}

void XorBlock(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b) noexcept {
    for (std::size_t i = 0; i < kBlock; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

}  // namespace

Aes256CbcCipher::~Aes256CbcCipher() {
    SecureWipe(&encryption_, sizeof encryption_);
    SecureWipe(&decryption_, sizeof decryption_);
    SecureWipe(chaining_, sizeof chaining_);
}

bool Aes256CbcCipher::SetKey(const std::uint8_t* key, std::size_t key_length) {
    SecureWipe(&encryption_, sizeof encryption_);
    SecureWipe(&decryption_, sizeof decryption_);
    const std::uint32_t rounds = RoundsFor(key_length);
    if (rounds == 0 || key == nullptr) {
        encryption_.rounds = decryption_.rounds = 0;
        return false;
    }

    encryption_.direction = kDirectionEncrypt;
    encryption_.rounds = rounds;
    ExpandKey(key, key_length, rounds, encryption_.forward);

    decryption_.direction = kDirectionDecrypt;
    decryption_.rounds = rounds;
    ExpandKey(key, key_length, rounds, decryption_.forward);
    MakeInverseSchedule(decryption_.forward, rounds, decryption_.inverse);
    return true;
}

void Aes256CbcCipher::SetIv(const std::uint8_t* iv) { std::memcpy(chaining_, iv, kBlock); }

bool Aes256CbcCipher::Usable(std::size_t length) const noexcept {
    return length != 0 && length % kBlock == 0 && encryption_.rounds != 0;
}

void Aes256CbcCipher::Encrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) {
    if (!Usable(length)) return;
    std::uint8_t block[kBlock];
    const std::uint8_t* previous = chaining_;
    for (std::size_t offset = 0; offset < length; offset += kBlock) {
        XorBlock(block, source + offset, previous);
        EncryptBlock(block, destination + offset);
        previous = destination + offset;
    }
    std::memmove(chaining_, previous, kBlock);
    SecureWipe(block, sizeof block);
}

// From the last block to the first, so that with destination == source each
// ciphertext block is still intact when the block after it needs it.
void Aes256CbcCipher::Decrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) {
    if (!Usable(length)) return;
    std::uint8_t last[kBlock];
    std::uint8_t block[kBlock];
    std::memcpy(last, source + length - kBlock, kBlock);
    for (std::size_t offset = length; offset != 0;) {
        offset -= kBlock;
        DecryptBlock(source + offset, block);
        const std::uint8_t* previous = offset == 0 ? chaining_ : source + offset - kBlock;
        XorBlock(destination + offset, block, previous);
    }
    std::memcpy(chaining_, last, kBlock);
    SecureWipe(block, sizeof block);
}

void Aes256CbcCipher::EncryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const noexcept {
    const std::uint32_t* rk = encryption_.forward;
    std::uint32_t s0 = LoadWord(in) ^ rk[0];
    std::uint32_t s1 = LoadWord(in + 4) ^ rk[1];
    std::uint32_t s2 = LoadWord(in + 8) ^ rk[2];
    std::uint32_t s3 = LoadWord(in + 12) ^ rk[3];
    for (std::uint32_t r = 1; r < encryption_.rounds; ++r) {
        rk += 4;
        const std::uint32_t t0 = kTe0[B0(s0)] ^ kTe1[B1(s1)] ^ kTe2[B2(s2)] ^ kTe3[B3(s3)] ^ rk[0];
        const std::uint32_t t1 = kTe0[B0(s1)] ^ kTe1[B1(s2)] ^ kTe2[B2(s3)] ^ kTe3[B3(s0)] ^ rk[1];
        const std::uint32_t t2 = kTe0[B0(s2)] ^ kTe1[B1(s3)] ^ kTe2[B2(s0)] ^ kTe3[B3(s1)] ^ rk[2];
        const std::uint32_t t3 = kTe0[B0(s3)] ^ kTe1[B1(s0)] ^ kTe2[B2(s1)] ^ kTe3[B3(s2)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
        return (kTe4[B0(a)] & 0xff000000U) ^ (kTe4[B1(b)] & 0x00ff0000U) ^ (kTe4[B2(c)] & 0x0000ff00U) ^
               (kTe4[B3(d)] & 0x000000ffU);
    };
    StoreWord(out, last(s0, s1, s2, s3) ^ rk[0]);
    StoreWord(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreWord(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreWord(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void Aes256CbcCipher::DecryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const noexcept {
    const std::uint32_t* rk = decryption_.inverse;
    std::uint32_t s0 = LoadWord(in) ^ rk[0];
    std::uint32_t s1 = LoadWord(in + 4) ^ rk[1];
    std::uint32_t s2 = LoadWord(in + 8) ^ rk[2];
    std::uint32_t s3 = LoadWord(in + 12) ^ rk[3];
    for (std::uint32_t r = 1; r < decryption_.rounds; ++r) {
        rk += 4;
        const std::uint32_t t0 = kTd0[B0(s0)] ^ kTd1[B1(s3)] ^ kTd2[B2(s2)] ^ kTd3[B3(s1)] ^ rk[0];
        const std::uint32_t t1 = kTd0[B0(s1)] ^ kTd1[B1(s0)] ^ kTd2[B2(s3)] ^ kTd3[B3(s2)] ^ rk[1];
        const std::uint32_t t2 = kTd0[B0(s2)] ^ kTd1[B1(s1)] ^ kTd2[B2(s0)] ^ kTd3[B3(s3)] ^ rk[2];
        const std::uint32_t t3 = kTd0[B0(s3)] ^ kTd1[B1(s2)] ^ kTd2[B2(s1)] ^ kTd3[B3(s0)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
        return (kTd4[B0(a)] & 0xff000000U) ^ (kTd4[B1(b)] & 0x00ff0000U) ^ (kTd4[B2(c)] & 0x0000ff00U) ^
               (kTd4[B3(d)] & 0x000000ffU);
    };
    StoreWord(out, last(s0, s3, s2, s1) ^ rk[0]);
    StoreWord(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    StoreWord(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    StoreWord(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

}  // namespace varnel
