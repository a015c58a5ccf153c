#include "formats/private/putty/ppk_crypto.hpp"

#include <array>
#include <climits>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/ossl.hpp"

namespace varnel::ppk {
namespace {

constexpr std::string_view kMacKeyLabel = "putty-private-key-file-mac-key";
constexpr std::size_t kSha1Length = 20;

std::span<const std::uint8_t> Bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool DeriveSha1Keys(std::string_view passphrase, bool encrypted, FileKeys& keys) {
    keys.mac_key.assign(kSha1Length, 0);
    const std::string_view mac_pass = encrypted ? passphrase : std::string_view();
    if (!DigestInto(DigestKind::Sha1, {Bytes(kMacKeyLabel), Bytes(mac_pass)}, keys.mac_key)) return false;
    if (!encrypted) {
        keys.cipher_key.clear();
        keys.iv.clear();
        return true;
    }
    constexpr std::array<std::uint8_t, 4> kFirst{0, 0, 0, 0};
    constexpr std::array<std::uint8_t, 4> kSecond{0, 0, 0, 1};
    SecureBytes material(2 * kSha1Length);
    if (!DigestInto(DigestKind::Sha1, {kFirst, Bytes(passphrase)}, std::span(material).first(kSha1Length)) ||
        !DigestInto(DigestKind::Sha1, {kSecond, Bytes(passphrase)}, std::span(material).last(kSha1Length)))
        return false;
    keys.cipher_key.assign(material.begin(), material.begin() + kCipherKeyLength);
    keys.iv.assign(kIvLength, 0);
    return true;
}

KdfStatus DeriveArgon2Keys(const Argon2Params& params, std::string_view passphrase, FileKeys& keys) {
    SecureBytes material(kCipherKeyLength + kIvLength + kArgon2MacKeyLength);
    const KdfStatus status = Argon2Derive(params, passphrase, material);
    if (status != KdfStatus::Ok) return status;
    const auto at = material.begin();
    keys.cipher_key.assign(at, at + kCipherKeyLength);
    keys.iv.assign(at + kCipherKeyLength, at + kCipherKeyLength + kIvLength);
    keys.mac_key.assign(at + kCipherKeyLength + kIvLength, material.end());
    return KdfStatus::Ok;
}

namespace {

// AES-256-CBC over `data` in place, one direction.
bool RunCbc(const FileKeys& keys, std::span<std::uint8_t> data, bool encrypt) {
    if (data.size() % kCipherBlock != 0 || data.size() > INT_MAX ||
        keys.cipher_key.size() != kCipherKeyLength || keys.iv.size() != kIvLength)
        return false;
    if (data.empty()) return true;
    // The library's AES is constant-time (AES-NI where the processor has it,
    // a bit-sliced or table-free form where not).
    ossl::Cipher aes(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!aes || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), aes.get(), keys.cipher_key.data(), keys.iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    int written = 0;
    int last = 0;
    const int length = static_cast<int>(data.size());
    return EVP_CipherUpdate(ctx.get(), data.data(), &written, data.data(), length) == 1 &&
           written == length && EVP_CipherFinal_ex(ctx.get(), data.data() + written, &last) == 1 && last == 0;
}

}  // namespace

bool DecryptCbc(const FileKeys& keys, std::span<std::uint8_t> data) { return RunCbc(keys, data, false); }

bool EncryptCbc(const FileKeys& keys, std::span<std::uint8_t> data) { return RunCbc(keys, data, true); }

bool ComputeMac(DigestKind digest, std::span<const std::uint8_t> key,
                std::initializer_list<std::span<const std::uint8_t>> parts, bool as_strings,
                std::span<std::uint8_t> out) {
    if (out.size() != DigestLength(digest)) return false;
    Hmac hmac(digest, key);
    for (const auto part : parts) {
        if (as_strings) {
            if (part.size() > UINT32_MAX) return false;
            const auto n = static_cast<std::uint32_t>(part.size());
            const std::array<std::uint8_t, 4> length{
                static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
            hmac.Update(length);
        }
        hmac.Update(part);
    }
    return hmac.ok() && hmac.Final(out);
}

std::size_t MacLength(int version) noexcept {
    return DigestLength(version == 3 ? DigestKind::Sha256 : DigestKind::Sha1);
}

bool FileMac(int version, std::span<const std::uint8_t> mac_key, const MacInput& input,
             std::span<std::uint8_t> out) {
    const DigestKind digest = version == 3 ? DigestKind::Sha256 : DigestKind::Sha1;
    if (out.size() != MacLength(version)) return false;
    if (version == 1) return ComputeMac(digest, mac_key, {input.private_blob}, false, out);
    return ComputeMac(digest, mac_key,
                      {Bytes(input.key_type), Bytes(input.encryption), Bytes(input.comment),
                       input.public_blob, input.private_blob},
                      true, out);
}

}  // namespace varnel::ppk
