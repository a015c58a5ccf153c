#include "crypto/digest.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "crypto/ossl.hpp"

namespace varnel {

const EVP_MD* DigestOf(DigestKind kind) noexcept {
    switch (kind) {
        case DigestKind::Md5:
            return EVP_md5();
        case DigestKind::Sha1:
            return EVP_sha1();
        case DigestKind::Sha256:
            return EVP_sha256();
        case DigestKind::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

std::size_t DigestLength(DigestKind kind) noexcept {
    switch (kind) {
        case DigestKind::Md5:
            return 16;
        case DigestKind::Sha1:
            return 20;
        case DigestKind::Sha256:
            return 32;
        case DigestKind::Sha512:
            return 64;
    }
    return 0;
}

bool DigestInto(DigestKind kind, std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t> out) {
    if (out.size() < DigestLength(kind)) return false;
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), DigestOf(kind), nullptr) != 1) return false;
    for (const auto part : parts) {
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
    }
    unsigned length = 0;
    return EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == DigestLength(kind);
}

std::vector<std::uint8_t> DigestBytes(DigestKind kind, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(DigestLength(kind));
    if (!DigestInto(kind, {data}, out)) out.clear();
    return out;
}

namespace {

const char* DigestName(DigestKind kind) noexcept {
    switch (kind) {
        case DigestKind::Md5:
            return "MD5";
        case DigestKind::Sha1:
            return "SHA1";
        case DigestKind::Sha256:
            return "SHA256";
        case DigestKind::Sha512:
            return "SHA512";
    }
    return "";
}

}  // namespace

Hmac::Hmac(DigestKind kind) : kind_(kind), mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
    if (!mac_) return;
    ossl::MacCtx ctx(EVP_MAC_CTX_new(mac_.get()));
    if (!ctx) return;
    // The digest is a parameter of the context; it stays set across the
    // key changes of EVP_MAC_init.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(DigestName(kind)), 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return;
    ctx_ = std::move(ctx);
}

bool Hmac::Compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t> out) {
    if (!ctx_ || out.size() < length()) return false;
    std::size_t written = 0;
    return EVP_MAC_init(ctx_.get(), key.data(), key.size(), nullptr) == 1 &&
           EVP_MAC_update(ctx_.get(), data.data(), data.size()) == 1 &&
           EVP_MAC_final(ctx_.get(), out.data(), &written, out.size()) == 1 && written == length();
}

}  // namespace varnel
