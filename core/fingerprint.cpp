// Fingerprints: MD5 or SHA-1 of the SSH2 public key blob, and the Bubble
// Babble form of the SHA-1 one.
#include "core/key_pair.hpp"

namespace varnel {
namespace {

// Digest of the public blob of a held key. Absent key first (30010), then an
// invalid type (30002), in that order.
Status DigestOf(const detail::KeysState& state, std::int32_t type, Digest digest, Bytes& out) {
    const bool valid = detail::KeysState::IsValidType(type);
    const SshKey* key = state.Held(type);
    if (valid && key == nullptr) return kErrNotLoaded;
    if (!valid) return kErrInvalidKeyType;
    KeyFingerprint fingerprint = GetFingerprint(*key, digest);
    if (fingerprint.bytes.empty()) return kErrInvalidKeyType;
    out = std::move(fingerprint.bytes);
    return kOk;
}

// 1 is SHA-1; anything else, and leaving it out, MD5.
Digest DigestFor(std::optional<std::int32_t> digest_type) noexcept {
    return digest_type.has_value() && *digest_type == kDigestSha1 ? Digest::Sha1 : Digest::Md5;
}

}  // namespace

Status Keys::FingerPrintData(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                             Bytes& result) const {
    return DigestOf(*state_, KeyType, DigestFor(DigestType), result);
}

Status Keys::FingerPrintData(std::int32_t KeyType, Bytes& result) const {
    return FingerPrintData(KeyType, std::nullopt, result);
}

Status Keys::FingerPrint(std::int32_t KeyType, std::optional<std::int32_t> DigestType,
                         std::string& result) const {
    Bytes digest;
    if (Status s = DigestOf(*state_, KeyType, DigestFor(DigestType), digest); s != kOk) return s;
    result.assign(digest.begin(), digest.end());
    return kOk;
}

Status Keys::FingerPrint(std::int32_t KeyType, std::string& result) const {
    return FingerPrint(KeyType, std::nullopt, result);
}

Status Keys::BubbleBabble(std::int32_t KeyType, std::string& result) const {
    Bytes digest;
    if (Status s = DigestOf(*state_, KeyType, Digest::Sha1, digest); s != kOk) return s;
    result = varnel::BubbleBabble(*state_->Held(KeyType));
    return kOk;
}

}  // namespace varnel
