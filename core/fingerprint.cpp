// Fingerprints: MD5 or SHA-1 of the SSH2 public key blob, and the Bubble
#include "model/bubble_babble.hpp"
// Babble form of the SHA-1 one.
#include "core/key_pair.hpp"

namespace varnel {
namespace {

// Digest of the public blob of a held key. Absent key first (30010), then an
// invalid type (30002), in that order.
Status KeyFingerprint(const Keys::Impl& impl, std::int32_t type, DigestKind digest_kind, Bytes& digest) {
    const bool valid = Keys::Impl::IsValidType(type);
    const Key* key = impl.Held(type);
    if (valid && key == nullptr) return kErrNotLoaded;
    if (!valid) return kErrInvalidKeyType;
    Bytes value = Fingerprint(*key, digest_kind);
    if (value.empty()) return kErrInvalidKeyType;
    digest = std::move(value);
    return kOk;
}

// 1 is SHA-1; anything else, and leaving it out, MD5.
DigestKind DigestFor(std::optional<std::int32_t> digest_type) noexcept {
    return digest_type.has_value() && *digest_type == kDigestSha1 ? DigestKind::Sha1 : DigestKind::Md5;
}

}  // namespace

Status Keys::FingerPrintData(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                             Bytes& result) const {
    return KeyFingerprint(*impl_, KeyType, DigestFor(DigestType), result);
}

Status Keys::FingerPrintData(std::int32_t KeyType, Bytes& result) const {
    return FingerPrintData(KeyType, std::nullopt, result);
}

Status Keys::FingerPrint(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                         std::string& result) const {
    Bytes digest;
    if (Status s = KeyFingerprint(*impl_, KeyType, DigestFor(DigestType), digest); s != kOk) return s;
    result.assign(digest.begin(), digest.end());
    return kOk;
}

Status Keys::FingerPrint(std::int32_t KeyType, std::string& result) const {
    return FingerPrint(KeyType, std::nullopt, result);
}

Status Keys::BubbleBabble(std::int32_t KeyType, std::string& result) const {
    Bytes digest;
    if (Status s = KeyFingerprint(*impl_, KeyType, DigestKind::Sha1, digest); s != kOk) return s;
    result = BubbleBabbleEncode(digest);
    return kOk;
}

}  // namespace varnel
