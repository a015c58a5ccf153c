// Fingerprints: MD5 or SHA-1 of the SSH2 public key blob, and the Bubble
// Babble form of the SHA-1 one.
#include <array>

#include "core/bubble_babble.hpp"
#include "core/key_pair.hpp"
#include "ssh/key_blob.hpp"

namespace varnel {
namespace {

// Digest of the public blob of a held key. Absent key first (30010), then an
// invalid type (30002), in that order.
Status KeyFingerprint(const Keys::Impl& impl, std::int32_t type, std::optional<std::int32_t> digest_type,
                      Bytes& digest) {
    if ((type == RSAkey && !impl.rsa) || (type == DSAkey && !impl.dsa)) return kErrNotLoaded;
    if (!Keys::Impl::IsValidType(type)) return kErrInvalidKeyType;

    SshBuffer blob;
    if (type == RSAkey)
        WritePublicBlob(*impl.rsa, blob);
    else
        WritePublicBlob(*impl.dsa, blob);

    const EVP_MD* md = digest_type == kDigestSha1 ? EVP_sha1() : EVP_md5();
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> value{};
    unsigned length = 0;
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), blob.Data(), blob.Remaining()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), value.data(), &length) != 1)
        return kErrInvalidKeyType;
    digest.assign(value.begin(), value.begin() + length);
    return kOk;
}

}  // namespace

Status Keys::FingerPrintData(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                             Bytes& result) const {
    return KeyFingerprint(*impl_, KeyType, DigestType, result);
}

Status Keys::FingerPrintData(std::int32_t KeyType, Bytes& result) const {
    return FingerPrintData(KeyType, std::nullopt, result);
}

Status Keys::FingerPrint(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                         std::string& result) const {
    Bytes digest;
    if (Status s = KeyFingerprint(*impl_, KeyType, DigestType, digest); s != kOk) return s;
    result.assign(digest.begin(), digest.end());
    return kOk;
}

Status Keys::FingerPrint(std::int32_t KeyType, std::string& result) const {
    return FingerPrint(KeyType, std::nullopt, result);
}

Status Keys::BubbleBabble(std::int32_t KeyType, std::string& result) const {
    Bytes digest;
    if (Status s = KeyFingerprint(*impl_, KeyType, kDigestSha1, digest); s != kOk) return s;
    result = BubbleBabbleEncode(digest);
    return kOk;
}

}  // namespace varnel
