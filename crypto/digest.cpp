// The plain digest functions are declared only for code that admits the
// crypto library's deprecated interface; this file alone does, before any of
// the library's headers is read. A library built without them leaves EVP.
#undef OPENSSL_NO_DEPRECATED
#include <openssl/macros.h>
#if !defined(OPENSSL_NO_DEPRECATED_3_0)
#define VARNEL_PLAIN_DIGESTS 1
#endif

#include "crypto/digest.hpp"

#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <varnel/secure.hpp>

#include "crypto/ossl.hpp"

#if defined(VARNEL_PLAIN_DIGESTS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/md5.h>
#include <openssl/sha.h>
#endif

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

std::size_t DigestBlockLength(DigestKind kind) noexcept { return kind == DigestKind::Sha512 ? 128 : 64; }

#if defined(VARNEL_PLAIN_DIGESTS)

namespace {

static_assert(sizeof(MD5_CTX) <= 256 && sizeof(SHA_CTX) <= 256 && sizeof(SHA256_CTX) <= 256 &&
              sizeof(SHA512_CTX) <= 256);

template <class Ctx>
Ctx* As(std::array<std::uint8_t, 256>& state) noexcept {
    return std::launder(reinterpret_cast<Ctx*>(state.data()));
}

}  // namespace

DigestContext::DigestContext(DigestKind kind) noexcept : kind_(kind) {
    switch (kind_) {
        case DigestKind::Md5:
            ok_ = MD5_Init(As<MD5_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha1:
            ok_ = SHA1_Init(As<SHA_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha256:
            ok_ = SHA256_Init(As<SHA256_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha512:
            ok_ = SHA512_Init(As<SHA512_CTX>(state_)) == 1;
            break;
    }
}

DigestContext::~DigestContext() { SecureWipe(state_.data(), state_.size()); }

void DigestContext::Update(std::span<const std::uint8_t> data) noexcept {
    if (!ok_ || data.empty()) return;
    switch (kind_) {
        case DigestKind::Md5:
            ok_ = MD5_Update(As<MD5_CTX>(state_), data.data(), data.size()) == 1;
            break;
        case DigestKind::Sha1:
            ok_ = SHA1_Update(As<SHA_CTX>(state_), data.data(), data.size()) == 1;
            break;
        case DigestKind::Sha256:
            ok_ = SHA256_Update(As<SHA256_CTX>(state_), data.data(), data.size()) == 1;
            break;
        case DigestKind::Sha512:
            ok_ = SHA512_Update(As<SHA512_CTX>(state_), data.data(), data.size()) == 1;
            break;
    }
}

bool DigestContext::Final(std::span<std::uint8_t> out) noexcept {
    if (!ok_ || out.size() < DigestLength(kind_)) return false;
    switch (kind_) {
        case DigestKind::Md5:
            ok_ = MD5_Final(out.data(), As<MD5_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha1:
            ok_ = SHA1_Final(out.data(), As<SHA_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha256:
            ok_ = SHA256_Final(out.data(), As<SHA256_CTX>(state_)) == 1;
            break;
        case DigestKind::Sha512:
            ok_ = SHA512_Final(out.data(), As<SHA512_CTX>(state_)) == 1;
            break;
    }
    return ok_;
}

#else  // EVP only

namespace {

EVP_MD_CTX*& Ctx(std::array<std::uint8_t, 256>& state) noexcept {
    return *std::launder(reinterpret_cast<EVP_MD_CTX**>(state.data()));
}

}  // namespace

DigestContext::DigestContext(DigestKind kind) noexcept : kind_(kind) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ::new (state_.data()) EVP_MD_CTX*(ctx);
    ok_ = ctx != nullptr && EVP_DigestInit_ex2(ctx, DigestOf(kind_), nullptr) == 1;
}

DigestContext::~DigestContext() { EVP_MD_CTX_free(Ctx(state_)); }

void DigestContext::Update(std::span<const std::uint8_t> data) noexcept {
    if (ok_ && !data.empty()) ok_ = EVP_DigestUpdate(Ctx(state_), data.data(), data.size()) == 1;
}

bool DigestContext::Final(std::span<std::uint8_t> out) noexcept {
    if (!ok_ || out.size() < DigestLength(kind_)) return false;
    unsigned length = 0;
    ok_ = EVP_DigestFinal_ex(Ctx(state_), out.data(), &length) == 1 && length == DigestLength(kind_);
    return ok_;
}

#endif

bool DigestInto(DigestKind kind, std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t> out) {
    DigestContext ctx(kind);
    for (const auto part : parts) ctx.Update(part);
    return ctx.Final(out);
}

std::vector<std::uint8_t> DigestBytes(DigestKind kind, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(DigestLength(kind));
    if (!DigestInto(kind, {data}, out)) out.clear();
    return out;
}

// RFC 2104: H((K ^ opad) || H((K ^ ipad) || text)), a key longer than the
// block replaced by its digest.
Hmac::Hmac(DigestKind kind, std::span<const std::uint8_t> key) noexcept
    : kind_(kind), inner_(kind), outer_(kind) {
    std::array<std::uint8_t, 128> block{};
    const std::size_t block_length = DigestBlockLength(kind);
    if (key.size() > block_length) {
        key_ok_ = DigestInto(kind, {key}, block);
    } else if (!key.empty()) {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, 128> pad{};
    for (std::size_t i = 0; i < block_length; ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
    inner_.Update({pad.data(), block_length});
    for (std::size_t i = 0; i < block_length; ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
    outer_.Update({pad.data(), block_length});
    SecureWipe(block.data(), block.size());
    SecureWipe(pad.data(), pad.size());
}

bool Hmac::Final(std::span<std::uint8_t> out) noexcept {
    std::array<std::uint8_t, kMaxDigestLength> inner{};
    const std::size_t length = DigestLength(kind_);
    const bool done =
        key_ok_ && inner_.Final(inner) && (outer_.Update({inner.data(), length}), outer_.Final(out));
    SecureWipe(inner.data(), inner.size());
    return done;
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

EvpHmac::EvpHmac(DigestKind kind) : kind_(kind), mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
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

bool EvpHmac::Compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                      std::span<std::uint8_t> out) {
    if (!ctx_ || out.size() < length()) return false;
    std::size_t written = 0;
    return EVP_MAC_init(ctx_.get(), key.data(), key.size(), nullptr) == 1 &&
           EVP_MAC_update(ctx_.get(), data.data(), data.size()) == 1 &&
           EVP_MAC_final(ctx_.get(), out.data(), &written, out.size()) == 1 && written == length();
}

}  // namespace varnel

#if defined(VARNEL_PLAIN_DIGESTS)
#pragma GCC diagnostic pop
#endif
