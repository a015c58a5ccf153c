// Construction, the key slots, and the blob properties of the key pair.
#include <varnel/keys.hpp>
#include <varnel/version.hpp>

#include "core/key_pair.hpp"

namespace varnel {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The public blob of a held key; kErrInvalidKeyType for an invalid or absent one.
template <class Out>
Status PublicBlobInto(const detail::KeysState& state, std::int32_t type, Out& out) {
    const SshKey* key = state.Held(type);
    if (key == nullptr) return kErrInvalidKeyType;
    const Bytes blob = key->PublicBlob();
    out.assign(blob.begin(), blob.end());
    return kOk;
}

template <class Out>
Status PrivateBlobInto(const detail::KeysState& state, std::int32_t type, Out& out) {
    if (!detail::KeysState::IsValidType(type)) return kErrInvalidKeyType;
    const SshKey* key = state.Held(type);
    if (key == nullptr) return kErrNotLoaded;
    auto blob = key->PrivateBlob();
    if (!blob) return kErrPublicOnly;
    out.assign(blob->begin(), blob->end());
    return kOk;
}

// Replaces the key of the selected type with the one in the blob. A blob of
// another type, one that stops short of a number, or one past a limit leaves
// the held key in place.
Status PutPrivateBlob(detail::KeysState& state, std::int32_t type, std::span<const std::uint8_t> blob) {
    if (!detail::KeysState::IsValidType(type)) return kErrInvalidKeyType;
    auto key = SshKey::FromPrivateBlob(detail::KeysState::AlgorithmOf(type), blob);
    if (!key) return kErrInvalidKeyType;
    state.Install(std::move(*key));
    return kOk;
}

}  // namespace

// The readers that need the library's legacy algorithms fetch them from a
// context of their own when they first meet an old cipher; constructing a
// key pair changes nothing in the process.
Keys::Keys() : state_(std::make_unique<detail::KeysState>()) {}
Keys::~Keys() = default;
Keys::Keys(Keys&&) noexcept = default;
Keys& Keys::operator=(Keys&&) noexcept = default;

std::string Keys::Version() const { return kVersionString; }

bool Keys::HasKey(std::int32_t KeyType) const noexcept { return state_->Holds(KeyType); }

bool Keys::HasPrivateKey(std::int32_t KeyType) const noexcept {
    const SshKey* key = state_->Held(KeyType);
    return key != nullptr && key->HasPrivate();
}

Status Keys::BitCount(std::int32_t KeyType, std::int16_t& result) const {
    const SshKey* key = state_->Held(KeyType);
    if (key == nullptr) return kErrInvalidKeyType;
    // Every number is capped at 16384 bits on the way in, so the size fits.
    result = static_cast<std::int16_t>(key->Bits());
    return kOk;
}

Status Keys::PublicKey(std::int32_t KeyType, std::string& result) const {
    return PublicBlobInto(*state_, KeyType, result);
}

Status Keys::PublicKeyData(std::int32_t KeyType, Bytes& result) const {
    return PublicBlobInto(*state_, KeyType, result);
}

Status Keys::PrivateKey(std::int32_t KeyType, SecureString& result) const {
    return PrivateBlobInto(*state_, KeyType, result);
}

Status Keys::PrivateKeyData(std::int32_t KeyType, SecureBytes& result) const {
    return PrivateBlobInto(*state_, KeyType, result);
}

Status Keys::PutPrivateKey(std::int32_t KeyType, std::string_view value) {
    return PutPrivateBlob(*state_, KeyType, BytesOf(value));
}

Status Keys::PutPrivateKeyData(std::int32_t KeyType, std::span<const std::uint8_t> value) {
    return PutPrivateBlob(*state_, KeyType, value);
}

Status Keys::PublicKeyOpenSSH(std::int32_t KeyType, std::string& result) const {
    const SshKey* key = state_->Held(KeyType);
    if (key == nullptr) return kErrInvalidKeyType;
    result = OpenSshPublicLine(*key, false);
    return kOk;
}

Status Keys::Comment(std::int32_t KeyType, std::string& result) const {
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    const SshKey* key = state_->Held(KeyType);
    if (key == nullptr) return kErrNotLoaded;
    result = key->Comment();
    return kOk;
}

Status Keys::PutComment(std::int32_t KeyType, std::string_view value) {
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    SshKey* key = state_->Held(KeyType);
    if (key == nullptr) return kErrNotLoaded;
    key->SetComment(std::string(value));
    return kOk;
}

const std::optional<Error>& Keys::LastError() const noexcept { return state_->last_error; }

}  // namespace varnel
