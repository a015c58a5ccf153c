#include "crypto/bcrypt_pbkdf.hpp"
#include "crypto/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "crypto/ossl.hpp"

namespace varnel {
namespace {

#include "crypto/blowfish_pi.inc"

constexpr std::size_t kHashLength = 32;    // bytes of one bcrypt hash
constexpr std::size_t kSha512Length = 64;  // bytes of a SHA-512 digest
constexpr int kExpensiveRounds = 64;       // fixed cost of one bcrypt hash
constexpr int kEncryptions = 64;           // encryptions of the magic text
constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";
static_assert(sizeof(kMagic) - 1 == kHashLength);

using Digest = std::array<std::uint8_t, kSha512Length>;
using Hash = std::array<std::uint8_t, kHashLength>;

// A fixed array that is wiped when it goes out of scope.
template <class Array>
struct Wiped {
    Array value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(value.data(), sizeof(value)); }
};

// The Blowfish state: the subkeys P and the four S-boxes. Both depend on the
// pass phrase, so the state wipes itself.
class Blowfish {
public:
    Blowfish() : p_(kInitialP), s_(kInitialS) {}
    Blowfish(const Blowfish&) = delete;
    Blowfish& operator=(const Blowfish&) = delete;
    ~Blowfish() {
        OPENSSL_cleanse(p_.data(), sizeof(p_));
        OPENSSL_cleanse(s_.data(), sizeof(s_));
    }

    void Encrypt(std::uint32_t& left, std::uint32_t& right) const noexcept {
        std::uint32_t l = left;
        std::uint32_t r = right;
        l ^= p_[0];
        for (int i = 1; i <= 16; i += 2) {
            r ^= F(l) ^ p_[i];
            l ^= F(r) ^ p_[i + 1];
        }
        r ^= p_[17];
        left = r;
        right = l;
    }

    // The salted key schedule: the key is mixed into P, then P and the
    // S-boxes are replaced by successive encryptions of a block that absorbs
    // the salt, cyclically, before each encryption.
    void ExpandWithSalt(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key) noexcept {
        MixKey(key);
        std::size_t at = 0;
        std::uint32_t l = 0;
        std::uint32_t r = 0;
        auto next = [&](std::uint32_t& first, std::uint32_t& second) {
            l ^= NextWord(salt, at);
            r ^= NextWord(salt, at);
            Encrypt(l, r);
            first = l;
            second = r;
        };
        Refill(next);
    }

    // The plain key schedule: as above without the salt.
    void Expand(std::span<const std::uint8_t> key) noexcept {
        MixKey(key);
        std::uint32_t l = 0;
        std::uint32_t r = 0;
        auto next = [&](std::uint32_t& first, std::uint32_t& second) {
            Encrypt(l, r);
            first = l;
            second = r;
        };
        Refill(next);
    }

private:
    std::uint32_t F(std::uint32_t x) const noexcept {
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
    }

    // Four bytes of `data` as a big-endian word, wrapping around its end.
    static std::uint32_t NextWord(std::span<const std::uint8_t> data, std::size_t& at) noexcept {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= data.size()) at = 0;
            word = (word << 8) | data[at++];
        }
        return word;
    }

    void MixKey(std::span<const std::uint8_t> key) noexcept {
        std::size_t at = 0;
        for (auto& word : p_) word ^= NextWord(key, at);
    }

    // Overwrites P, then each S-box, two words at a time with `next`.
    template <class Next>
    void Refill(Next& next) noexcept {
        for (std::size_t i = 0; i < p_.size(); i += 2) next(p_[i], p_[i + 1]);
        for (auto& box : s_) {
            for (std::size_t i = 0; i < box.size(); i += 2) next(box[i], box[i + 1]);
        }
    }

    std::array<std::uint32_t, 18> p_;
    std::array<std::array<std::uint32_t, 256>, 4> s_;
};

// The bcrypt hash of bcrypt_pbkdf: the expensive key schedule keyed by the
// two digests, then the magic text encrypted 64 times. The text is read as
// big-endian words and the result written as little-endian ones.
void BcryptHash(const Digest& pass_digest, const Digest& salt_digest, Hash& out) noexcept {
    Blowfish state;
    state.ExpandWithSalt(salt_digest, pass_digest);
    for (int i = 0; i < kExpensiveRounds; ++i) {
        state.Expand(salt_digest);
        state.Expand(pass_digest);
    }
    Wiped<std::array<std::uint32_t, kHashLength / 4>> words;
    for (std::size_t i = 0; i < words.value.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(kMagic) + 4 * i;
        words.value[i] =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    for (int n = 0; n < kEncryptions; ++n) {
        for (std::size_t i = 0; i < words.value.size(); i += 2)
            state.Encrypt(words.value[i], words.value[i + 1]);
    }
    for (std::size_t i = 0; i < words.value.size(); ++i) {
        const std::uint32_t w = words.value[i];
        out[4 * i + 0] = static_cast<std::uint8_t>(w);
        out[4 * i + 1] = static_cast<std::uint8_t>(w >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(w >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(w >> 24);
    }
}

// SHA-512 of the concatenation of `parts`.
bool Sha512(std::initializer_list<std::span<const std::uint8_t>> parts, Digest& out) {
    return DigestInto(DigestKind::Sha512, parts, out);
}

KdfStatus Check(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                std::size_t out_length) {
    if (passphrase.empty() || salt.empty() || rounds == 0 || out_length == 0 ||
        out_length > kMaxBcryptOutputLength) {
        return KdfStatus::Invalid;
    }
    if (rounds > kMaxBcryptRounds || salt.size() > kMaxBcryptSaltLength) return KdfStatus::LimitExceeded;
    return KdfStatus::Ok;
}

KdfStatus Derive(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                 std::span<std::uint8_t> out) {
    // Block n (from 1) fills bytes n-1, n-1+stride, n-1+2*stride, ...
    const std::size_t stride = (out.size() + kHashLength - 1) / kHashLength;
    const std::size_t per_block = (out.size() + stride - 1) / stride;

    Wiped<Digest> pass_digest;
    Wiped<Digest> salt_digest;
    Wiped<Hash> hash;
    Wiped<Hash> block;
    const auto* pass = reinterpret_cast<const std::uint8_t*>(passphrase.data());
    if (!Sha512({{pass, passphrase.size()}}, pass_digest.value)) return KdfStatus::Failed;

    for (std::uint32_t count = 1; count <= stride; ++count) {
        const std::array<std::uint8_t, 4> count_bytes{
            static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
        if (!Sha512({salt, count_bytes}, salt_digest.value)) return KdfStatus::Failed;
        BcryptHash(pass_digest.value, salt_digest.value, hash.value);
        block.value = hash.value;
        for (std::uint32_t round = 1; round < rounds; ++round) {
            if (!Sha512({hash.value}, salt_digest.value)) return KdfStatus::Failed;
            BcryptHash(pass_digest.value, salt_digest.value, hash.value);
            for (std::size_t i = 0; i < kHashLength; ++i) block.value[i] ^= hash.value[i];
        }
        for (std::size_t i = 0; i < per_block; ++i) {
            const std::size_t at = i * stride + (count - 1);
            if (at >= out.size()) break;
            out[at] = block.value[i];
        }
    }
    return KdfStatus::Ok;
}

}  // namespace

KdfStatus BcryptPbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                      std::span<std::uint8_t> out) {
    KdfStatus status = Check(passphrase, salt, rounds, out.size());
    if (status == KdfStatus::Ok) status = Derive(passphrase, salt, rounds, out);
    if (status != KdfStatus::Ok && !out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return status;
}

}  // namespace varnel
