// Construction, the key slots, and the blob properties of the key pair.
#include <varnel/keys.hpp>
#include <varnel/version.hpp>

#include "core/key_pair.hpp"
#include "core/status_map.hpp"
#include "formats/public/openssh_line.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

// The public blob of a held key; kErrInvalidKeyType for an invalid or absent one.
template <class Out>
Status PublicBlobInto(const Keys::Impl& impl, std::int32_t type, Out& out) {
    const Key* key = impl.Held(type);
    if (key == nullptr) return kErrInvalidKeyType;
    const Bytes blob = PublicBlob(*key);
    out.assign(blob.begin(), blob.end());
    return kOk;
}

template <class Out>
Status PrivateBlobInto(const Keys::Impl& impl, std::int32_t type, Out& out) {
    if (!Keys::Impl::IsValidType(type)) return kErrInvalidKeyType;
    const Key* key = impl.Held(type);
    if (key == nullptr) return kErrNotLoaded;
    auto blob = PrivateBlob(*key);
    if (!blob) return kErrPublicOnly;
    out.assign(blob->begin(), blob->end());
    return kOk;
}

// Replaces the key of the selected type with the one in the blob. A blob of
// another type, one that stops short of a number, or one past a limit leaves
// the held key in place.
Status PutPrivateBlob(Keys::Impl& impl, std::int32_t type, std::span<const std::uint8_t> blob) {
    const auto kind = KindOf(type);
    if (!kind) return kErrInvalidKeyType;
    auto key = ReadPrivateBlob(*kind, blob);
    if (!key || !CheckKey(*key)) return kErrInvalidKeyType;
    impl.Install(std::move(*key));
    return kOk;
}

}  // namespace

// The readers that need the library's legacy algorithms fetch them from a
// context of their own when they first meet an old cipher; constructing a
// key pair changes nothing in the process.
Keys::Keys() : impl_(std::make_unique<Impl>()) {}

Keys::~Keys() = default;
Keys::Keys(Keys&&) noexcept = default;
Keys& Keys::operator=(Keys&&) noexcept = default;

std::string Keys::Version() const { return kVersionString; }

bool Keys::HasKey(std::int32_t KeyType) const noexcept { return impl_->Holds(KeyType); }

bool Keys::HasPrivateKey(std::int32_t KeyType) const noexcept {
    const Key* key = impl_->Held(KeyType);
    return key != nullptr && key->HasPrivate();
}

Status Keys::BitCount(std::int32_t KeyType, std::int16_t& result) const {
    const Key* key = impl_->Held(KeyType);
    if (key == nullptr) return kErrInvalidKeyType;
    // Every number is capped at 16384 bits on the way in, so the size fits.
    result = static_cast<std::int16_t>(key->Bits());
    return kOk;
}

Status Keys::PublicKey(std::int32_t KeyType, std::string& result) const {
    return PublicBlobInto(*impl_, KeyType, result);
}

Status Keys::PublicKeyData(std::int32_t KeyType, Bytes& result) const {
    return PublicBlobInto(*impl_, KeyType, result);
}

Status Keys::PrivateKey(std::int32_t KeyType, SecureString& result) const {
    return PrivateBlobInto(*impl_, KeyType, result);
}

Status Keys::PrivateKeyData(std::int32_t KeyType, SecureBytes& result) const {
    return PrivateBlobInto(*impl_, KeyType, result);
}

Status Keys::PutPrivateKey(std::int32_t KeyType, std::string_view value) {
    return PutPrivateBlob(*impl_, KeyType, AsBytes(value));
}

Status Keys::PutPrivateKeyData(std::int32_t KeyType, std::span<const std::uint8_t> value) {
    return PutPrivateBlob(*impl_, KeyType, value);
}

Status Keys::PublicKeyOpenSSH(std::int32_t KeyType, std::string& result) const {
    const Key* key = impl_->Held(KeyType);
    if (key == nullptr) return kErrInvalidKeyType;
    result = OpenSshLine(*key);
    return kOk;
}

Status Keys::Comment(std::int32_t KeyType, std::string& result) const {
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const Key* key = impl_->Held(KeyType);
    if (key == nullptr) return kErrNotLoaded;
    result = key->comment;
    return kOk;
}

Status Keys::PutComment(std::int32_t KeyType, std::string_view value) {
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const auto kind = KindOf(KeyType);
    auto& slot = impl_->slots[static_cast<std::size_t>(*kind)];
    if (!slot) return kErrNotLoaded;
    slot->comment = std::string(value);
    return kOk;
}

const Key* Keys::Get(std::int32_t KeyType) const noexcept { return impl_->Held(KeyType); }

void Keys::Put(Key key) { impl_->Install(std::move(key)); }

const std::optional<Error>& Keys::LastError() const noexcept { return impl_->last_error; }

}  // namespace varnel
