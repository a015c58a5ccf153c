// Construction, the key slots, and the blob properties of the key pair.
#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "crypto/ossl.hpp"
#include "formats/public/openssh_line.hpp"
#include "ssh/key_blob.hpp"

namespace varnel {
namespace {

constexpr char kVersion[] = "1.2.2.10";

// Public blob of a held key; kErrInvalidKeyType for an invalid or absent one.
Status WritePublicKeyBlob(const Keys::Impl& impl, std::int32_t type, SshBuffer& out) {
    if (!impl.Holds(type)) return kErrInvalidKeyType;
    if (type == RSAkey)
        WritePublicBlob(*impl.rsa, out);
    else
        WritePublicBlob(*impl.dsa, out);
    return kOk;
}

Status WritePrivateKeyBlob(const Keys::Impl& impl, std::int32_t type, SshBuffer& out) {
    if (!Keys::Impl::IsValidType(type)) return kErrInvalidKeyType;
    if (!impl.Holds(type)) return kErrNotLoaded;
    return type == RSAkey ? WritePrivateBlob(*impl.rsa, out) : WritePrivateBlob(*impl.dsa, out);
}

// Replaces the key of the selected type with the one in the blob. A blob of
// the wrong type leaves the held key in place.
Status ReadPrivateKeyBlob(Keys::Impl& impl, std::int32_t type, SshBuffer& in) {
    if (type == RSAkey) {
        auto key = ReadRsaPrivateBlob(in);
        if (!key) return kErrInvalidKeyType;
        impl.rsa = std::move(key);
        return kOk;
    }
    if (type == DSAkey) {
        auto key = ReadDsaPrivateBlob(in);
        if (!key) return kErrInvalidKeyType;
        impl.dsa = std::move(key);
        return kOk;
    }
    return kErrInvalidKeyType;
}

// A blob written by `write` into a scratch buffer, copied to `out` only on
// success.
template <class Writer, class Out>
Status BlobInto(Writer write, const Keys::Impl& impl, std::int32_t type, Out& out) {
    SshBuffer blob;
    if (Status s = write(impl, type, blob); s != kOk) return s;
    out.assign(blob.Data(), blob.Data() + blob.Remaining());
    return kOk;
}

}  // namespace

Keys::Keys() : impl_(std::make_unique<Impl>()) {
    // The PEM, PKCS#8 and PKCS#12 readers and the SSH1 cipher table need the
    // legacy algorithms (DES, Blowfish, CAST5, RC4, RC2).
    ossl::EnsureLegacyProvider();
}

Keys::~Keys() = default;
Keys::Keys(Keys&&) noexcept = default;
Keys& Keys::operator=(Keys&&) noexcept = default;

std::string Keys::Version() const { return kVersion; }

bool Keys::HasKey(std::int32_t KeyType) const noexcept { return impl_->Holds(KeyType); }

bool Keys::HasPrivateKey(std::int32_t KeyType) const noexcept {
    if (KeyType == RSAkey) return impl_->rsa && impl_->rsa->HasPrivate();
    if (KeyType == DSAkey) return impl_->dsa && impl_->dsa->HasPrivate();
    return false;
}

Status Keys::BitCount(std::int32_t KeyType, std::int16_t& result) const {
    if (!impl_->Holds(KeyType)) return kErrInvalidKeyType;
    const BIGNUM* size = KeyType == RSAkey ? impl_->rsa->n.get() : impl_->dsa->p.get();
    result = static_cast<std::int16_t>(size != nullptr ? BN_num_bits(size) : 0);
    return kOk;
}

Status Keys::PublicKey(std::int32_t KeyType, std::string& result) const {
    return BlobInto(WritePublicKeyBlob, *impl_, KeyType, result);
}

Status Keys::PublicKeyData(std::int32_t KeyType, Bytes& result) const {
    return BlobInto(WritePublicKeyBlob, *impl_, KeyType, result);
}

Status Keys::PrivateKey(std::int32_t KeyType, SecureString& result) const {
    return BlobInto(WritePrivateKeyBlob, *impl_, KeyType, result);
}

Status Keys::PrivateKeyData(std::int32_t KeyType, SecureBytes& result) const {
    return BlobInto(WritePrivateKeyBlob, *impl_, KeyType, result);
}

Status Keys::PutPrivateKey(std::int32_t KeyType, std::string_view value) {
    SshBuffer blob;
    blob.Append(value);
    return ReadPrivateKeyBlob(*impl_, KeyType, blob);
}

Status Keys::PutPrivateKeyData(std::int32_t KeyType, std::span<const std::uint8_t> value) {
    SshBuffer blob;
    blob.Append(value.data(), value.size());
    return ReadPrivateKeyBlob(*impl_, KeyType, blob);
}

Status Keys::PublicKeyOpenSSH(std::int32_t KeyType, std::string& result) const {
    if (!impl_->Holds(KeyType)) return kErrInvalidKeyType;
    result = KeyType == RSAkey ? OpenSshLine(*impl_->rsa) : OpenSshLine(*impl_->dsa);
    return kOk;
}

}  // namespace varnel
