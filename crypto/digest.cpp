#include "crypto/digest.hpp"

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

}  // namespace varnel
