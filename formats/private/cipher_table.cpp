#include "formats/private/cipher_table.hpp"
#include "crypto/digest.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace varnel {
namespace {

constexpr std::int32_t kNumberNone = 0;
constexpr std::int32_t kNumberDes = 2;
constexpr std::size_t kDesKeyLength = 8;
constexpr std::size_t kPassphraseKeyLength = 16;  // an MD5 digest
// Longest run the library's update call takes in one go (an int count).
constexpr std::size_t kMaxCryptLength = INT_MAX;

// Scanned from the top; the block size is 8 in every row, also for the
// byte-wise "none" and "arcfour", so every row crypts multiples of 8 bytes.
// DES, Blowfish, CAST5 and RC4 come from the library's legacy provider.
constexpr std::array<SshCipher, 6> kCiphers{{
    {"none", kNumberNone, 8, 0, "NULL"},
    {"des", kNumberDes, 8, 8, "DES-CBC"},
    {"3des-cbc", kNoSsh1Number, 8, 24, "DES-EDE3-CBC"},
    {"blowfish-cbc", kNoSsh1Number, 8, 16, "BF-CBC"},
    {"cast128-cbc", kNoSsh1Number, 8, 16, "CAST5-CBC"},
    {"arcfour", kNoSsh1Number, 8, 16, "RC4"},
}};

// From the default context when it has the cipher, else from the
// component's own context with the legacy provider.
ossl::Cipher FetchCipher(const SshCipher& row) {
    if (ossl::Cipher cipher(EVP_CIPHER_fetch(nullptr, row.library_name, nullptr)); cipher) return cipher;
    return ossl::Cipher(EVP_CIPHER_fetch(ossl::LegacyContext(), row.library_name, nullptr));
}

// Binds the cipher and the IV (all zero when none is given), no key yet.
bool StartLibraryCipher(CipherContext& context, const std::uint8_t* iv, std::size_t iv_length,
                        std::int32_t direction) {
    std::array<std::uint8_t, EVP_MAX_IV_LENGTH> full_iv{};
    if (iv != nullptr) std::memcpy(full_iv.data(), iv, std::min(iv_length, full_iv.size()));
    const int encrypt = direction == kCipherEncrypt ? 1 : 0;
    const bool ok = EVP_CipherInit_ex2(context.library_context.get(), context.library_cipher.get(), nullptr,
                                       full_iv.data(), encrypt, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context.library_context.get(), 0) == 1;
    OPENSSL_cleanse(full_iv.data(), full_iv.size());
    return ok;
}

}  // namespace

std::span<const SshCipher> CipherRows() noexcept { return kCiphers; }

const SshCipher* FindCipherByNumber(std::int32_t number) noexcept {
    for (const SshCipher& row : kCiphers) {
        if (row.number == number) return &row;
    }
    return nullptr;
}

void CipherContext::Wipe() noexcept {
    library_context.reset();
    library_cipher.reset();
    cipher = nullptr;
    plaintext = 0;
}

bool CipherInit(CipherContext& context, const SshCipher& row, const std::uint8_t* key, std::size_t key_length,
                const std::uint8_t* iv, std::size_t iv_length, std::int32_t direction) {
    context.Wipe();
    if (row.number == kNumberDes && key_length > kDesKeyLength) key_length = kDesKeyLength;
    context.plaintext = row.number == kNumberNone ? 1 : 0;
    if (key_length < row.key_length) return false;
    if (iv != nullptr && iv_length < row.block_size) return false;
    if (key == nullptr && key_length > 0) return false;

    context.cipher = &row;
    context.library_cipher = FetchCipher(row);
    context.library_context.reset(EVP_CIPHER_CTX_new());
    if (!context.library_cipher || !context.library_context ||
        !StartLibraryCipher(context, iv, iv_length, direction)) {
        context.Wipe();
        return false;
    }

    // Ciphers of fixed key length keep theirs; the result is not needed.
    EVP_CIPHER_CTX* ctx = context.library_context.get();
    const int current = EVP_CIPHER_CTX_get_key_length(ctx);
    if (current > 0 && static_cast<std::size_t>(current) != key_length && key_length <= INT_MAX) {
        (void)EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key_length));
    }
    if (EVP_CipherInit_ex2(ctx, nullptr, key, nullptr, -1, nullptr) != 1) {
        context.Wipe();
        return false;
    }
    return true;
}

bool CipherSetKeyFromPassphrase(CipherContext& context, const SshCipher& row, std::string_view passphrase,
                                std::int32_t direction) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    const bool hashed =
        DigestLength(DigestKind::Md5) == kPassphraseKeyLength &&
        DigestInto(DigestKind::Md5,
                   {{reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}}, digest);
    const bool ok =
        hashed && CipherInit(context, row, digest.data(), kPassphraseKeyLength, nullptr, 0, direction);
    OPENSSL_cleanse(digest.data(), digest.size());
    return ok;
}

bool CipherCrypt(CipherContext& context, std::uint8_t* destination, const std::uint8_t* source,
                 std::size_t length) {
    if (context.cipher == nullptr || !context.library_context) return false;
    if (length % context.cipher->block_size != 0 || length > kMaxCryptLength) return false;
    if (length == 0) return true;
    int written = 0;
    return EVP_CipherUpdate(context.library_context.get(), destination, &written, source,
                            static_cast<int>(length)) == 1 &&
           static_cast<std::size_t>(written) == length;
}

void CipherCleanup(CipherContext&) noexcept {}

}  // namespace varnel
