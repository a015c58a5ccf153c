#include "crypto/openssh_ciphers.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <limits>

#include "crypto/ossl.hpp"

namespace varnel {
namespace {

constexpr std::size_t kGcmTagLength = 16;
constexpr std::size_t kPolyTagLength = 16;
constexpr std::size_t kChachaKeyLength = 32;  // each of the two keys in the 64 bytes
constexpr std::size_t kPolyKeyLength = 32;
// The library counts bytes in an int.
constexpr std::size_t kMaxInputLength = static_cast<std::size_t>(std::numeric_limits<int>::max());

constexpr std::array<OpensshCipher, 11> kCiphers{{
    {"none", 0, 0, 8, 0, OpensshCipherMode::None, nullptr},
    {"aes128-ctr", 16, 16, 16, 0, OpensshCipherMode::Plain, "AES-128-CTR"},
    {"aes192-ctr", 24, 16, 16, 0, OpensshCipherMode::Plain, "AES-192-CTR"},
    {"aes256-ctr", 32, 16, 16, 0, OpensshCipherMode::Plain, "AES-256-CTR"},
    {"aes128-cbc", 16, 16, 16, 0, OpensshCipherMode::Plain, "AES-128-CBC"},
    {"aes192-cbc", 24, 16, 16, 0, OpensshCipherMode::Plain, "AES-192-CBC"},
    {"aes256-cbc", 32, 16, 16, 0, OpensshCipherMode::Plain, "AES-256-CBC"},
    {"3des-cbc", 24, 8, 8, 0, OpensshCipherMode::Plain, "DES-EDE3-CBC"},
    {"aes128-gcm@openssh.com", 16, 12, 16, kGcmTagLength, OpensshCipherMode::Gcm, "AES-128-GCM"},
    {"aes256-gcm@openssh.com", 32, 12, 16, kGcmTagLength, OpensshCipherMode::Gcm, "AES-256-GCM"},
    // 64 bytes of key: the payload key, then the length key that a key file
    // has no use for. OpenSSH pads to 8 bytes.
    {"chacha20-poly1305@openssh.com", 2 * kChachaKeyLength, 0, 8, kPolyTagLength,
     OpensshCipherMode::ChachaPoly, "ChaCha20"},
}};

// A fixed array that is wiped when it goes out of scope.
template <std::size_t N>
struct WipedBytes {
    std::array<std::uint8_t, N> value{};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { OPENSSL_cleanse(value.data(), value.size()); }
};

// Empties `bytes` and releases its storage, which the allocator wipes.
void Discard(SecureBytes& bytes) noexcept { SecureBytes().swap(bytes); }

bool ShapeFits(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv,
               std::span<const std::uint8_t> in) {
    return key_iv.size() == cipher.key_length + cipher.iv_length && in.size() % cipher.block_size == 0 &&
           in.size() <= kMaxInputLength;
}

// Runs a library cipher over `in` into `out` (resized to in.size()). With
// `tag_in`, the GCM tag is set before the final step, which then fails on a
// mismatch; with `tag_out`, the GCM tag is read after it.
bool RunLibraryCipher(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv, int encrypt,
                      std::span<const std::uint8_t> in, std::span<const std::uint8_t> tag_in,
                      SecureBytes& out, Bytes* tag_out) {
    ossl::Cipher algorithm(EVP_CIPHER_fetch(nullptr, cipher.library_name, nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!algorithm || !ctx) return false;
    const std::uint8_t* key = key_iv.data();
    const std::uint8_t* iv = key_iv.data() + cipher.key_length;
    if (EVP_CipherInit_ex2(ctx.get(), algorithm.get(), key, iv, encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return false;
    }
    if (!tag_in.empty()) {
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                              const_cast<std::uint8_t*>(tag_in.data()), tag_in.size()),
            OSSL_PARAM_construct_end()};
        if (EVP_CIPHER_CTX_set_params(ctx.get(), params) != 1) return false;
    }
    out.resize(in.size());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1 ||
        static_cast<std::size_t>(written) + static_cast<std::size_t>(last) != in.size()) {
        return false;
    }
    if (tag_out != nullptr) {
        tag_out->resize(kGcmTagLength);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag_out->data(), tag_out->size()),
            OSSL_PARAM_construct_end()};
        if (EVP_CIPHER_CTX_get_params(ctx.get(), params) != 1) return false;
    }
    return true;
}

// ChaCha20 as chacha20-poly1305@openssh.com runs it: a 64-bit block counter
// and a 64-bit nonce (the sequence number, 0 for a key file). The library's
// 16-byte IV is the four state words after the key: its first eight bytes,
// little-endian, are the two counter words, the last eight the nonce.
bool Chacha20(std::span<const std::uint8_t> key, std::uint32_t counter, std::span<const std::uint8_t> in,
              std::uint8_t* out) {
    std::array<std::uint8_t, 16> iv{};
    for (int i = 0; i < 4; ++i)
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    ossl::Cipher algorithm(EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    return algorithm && ctx &&
           EVP_EncryptInit_ex2(ctx.get(), algorithm.get(), key.data(), iv.data(), nullptr) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &written, in.data(), static_cast<int>(in.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out + written, &last) == 1 &&
           static_cast<std::size_t>(written) + static_cast<std::size_t>(last) == in.size();
}

// Poly1305 of the ciphertext under the key taken from the keystream at block
// counter 0.
bool PolyTag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> ciphertext,
             std::array<std::uint8_t, kPolyTagLength>& tag) {
    const std::array<std::uint8_t, kPolyKeyLength> zeros{};
    WipedBytes<kPolyKeyLength> poly_key;
    if (!Chacha20(key, 0, zeros, poly_key.value.data())) return false;
    ossl::Mac mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
    if (!mac) return false;
    ossl::MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
    std::size_t length = 0;
    return ctx && EVP_MAC_init(ctx.get(), poly_key.value.data(), poly_key.value.size(), nullptr) == 1 &&
           EVP_MAC_update(ctx.get(), ciphertext.data(), ciphertext.size()) == 1 &&
           EVP_MAC_final(ctx.get(), tag.data(), &length, tag.size()) == 1 && length == tag.size();
}

bool ChachaPolyDecrypt(std::span<const std::uint8_t> key_iv, std::span<const std::uint8_t> in,
                       std::span<const std::uint8_t> tag, SecureBytes& out) {
    const auto key = key_iv.first(kChachaKeyLength);
    std::array<std::uint8_t, kPolyTagLength> expected{};
    if (!PolyTag(key, in, expected) || CRYPTO_memcmp(expected.data(), tag.data(), expected.size()) != 0) {
        return false;
    }
    out.resize(in.size());
    return Chacha20(key, 1, in, out.data());
}

bool ChachaPolyEncrypt(std::span<const std::uint8_t> key_iv, std::span<const std::uint8_t> in,
                       SecureBytes& out, Bytes& tag) {
    const auto key = key_iv.first(kChachaKeyLength);
    out.resize(in.size());
    std::array<std::uint8_t, kPolyTagLength> computed{};
    if (!Chacha20(key, 1, in, out.data()) || !PolyTag(key, out, computed)) return false;
    tag.assign(computed.begin(), computed.end());
    return true;
}

}  // namespace

std::span<const OpensshCipher> OpensshCiphers() noexcept { return kCiphers; }

const OpensshCipher* FindOpensshCipher(std::string_view name) noexcept {
    for (const auto& cipher : kCiphers) {
        if (cipher.name == name) return &cipher;
    }
    return nullptr;
}

bool OpensshDecrypt(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv,
                    std::span<const std::uint8_t> in, std::span<const std::uint8_t> tag, SecureBytes& out) {
    Discard(out);
    if (!ShapeFits(cipher, key_iv, in) || tag.size() != cipher.tag_length) return false;
    bool ok = false;
    switch (cipher.mode) {
        case OpensshCipherMode::None:
            out.assign(in.begin(), in.end());
            ok = true;
            break;
        case OpensshCipherMode::Plain:
            ok = RunLibraryCipher(cipher, key_iv, 0, in, {}, out, nullptr);
            break;
        case OpensshCipherMode::Gcm:
            ok = RunLibraryCipher(cipher, key_iv, 0, in, tag, out, nullptr);
            break;
        case OpensshCipherMode::ChachaPoly:
            ok = ChachaPolyDecrypt(key_iv, in, tag, out);
            break;
    }
    if (!ok) Discard(out);
    return ok;
}

bool OpensshEncrypt(const OpensshCipher& cipher, std::span<const std::uint8_t> key_iv,
                    std::span<const std::uint8_t> in, SecureBytes& out, Bytes& tag) {
    Discard(out);
    tag.clear();
    if (!ShapeFits(cipher, key_iv, in)) return false;
    bool ok = false;
    switch (cipher.mode) {
        case OpensshCipherMode::None:
            out.assign(in.begin(), in.end());
            ok = true;
            break;
        case OpensshCipherMode::Plain:
            ok = RunLibraryCipher(cipher, key_iv, 1, in, {}, out, nullptr);
            break;
        case OpensshCipherMode::Gcm:
            ok = RunLibraryCipher(cipher, key_iv, 1, in, {}, out, &tag);
            break;
        case OpensshCipherMode::ChachaPoly:
            ok = ChachaPolyEncrypt(key_iv, in, out, tag);
            break;
    }
    if (!ok) {
        Discard(out);
        tag.clear();
    }
    return ok;
}

}  // namespace varnel
