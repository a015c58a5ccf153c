#include "model/ssh_key.hpp"
#include "crypto/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "model/key_blob.hpp"
#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

constexpr std::size_t kSha1Length = 20;
// r and s of an ssh-dss signature: 20 bytes each.
constexpr std::size_t kDsaHalf = SshDsaKey::kRawSignatureLength / 2;

// SHA-1 of the data, wiped when it goes out of scope.
class Sha1Digest {
public:
    Sha1Digest(const std::uint8_t* data, std::size_t length) {
        ok_ = DigestInto(DigestKind::Sha1, {{data, length}}, bytes_);
    }
    ~Sha1Digest() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    bool ok() const noexcept { return ok_; }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }

private:
    std::array<std::uint8_t, kSha1Length> bytes_{};
    bool ok_ = false;
};

// The first string of a blob, compared as NUL-terminated text.
bool ReadTypeName(SshBuffer& in, const char* expected) {
    const auto name = in.ReadString();
    if (!name) return false;
    const std::string_view text(reinterpret_cast<const char*>(name->data()), name->size());
    return text.substr(0, text.find('\0')) == expected;
}

// 0 equal, else the sign of the difference. An absent number sorts first.
int CompareNumbers(const BIGNUM* a, const BIGNUM* b) {
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    return BN_cmp(a, b);
}

// Replaces `number` by a new one filled from the next mpint. As in the blob
// reader, a missing mpint leaves the value zero.
void ReplaceFromMpint(SshBuffer& in, ossl::Bignum& number) {
    number = ossl::NewBignum();
    if (number) ReadMpint(in, number.get());
}

// A signing or verifying context over `pkey` with SHA-1 as the digest of the
// signed data (and, for RSA, PKCS#1 v1.5 padding around its DigestInfo).
enum class Operation { Sign, Verify };

ossl::PkeyCtx Sha1Context(EVP_PKEY* pkey, Operation op, bool rsa) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx) return nullptr;
    const int init = op == Operation::Sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get());
    if (init <= 0) return nullptr;
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0) return nullptr;
    return ctx;
}

// The library's signature over a SHA-1 digest; none on failure.
std::optional<SecureBytes> SignDigest(EVP_PKEY* pkey, const Sha1Digest& digest, bool rsa) {
    ossl::PkeyCtx ctx = Sha1Context(pkey, Operation::Sign, rsa);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    SecureBytes signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    signature.resize(length);
    return signature;
}

// 1 valid, 0 not valid, -1 when the library fails.
int VerifyDigest(EVP_PKEY* pkey, const Sha1Digest& digest, const std::uint8_t* signature, std::size_t length,
                 bool rsa) {
    ossl::PkeyCtx ctx = Sha1Context(pkey, Operation::Verify, rsa);
    if (!ctx) return -1;
    const int result = EVP_PKEY_verify(ctx.get(), signature, length, digest.data(), digest.size());
    return result == 1 ? 1 : (result == 0 ? 0 : -1);
}

// The string "name" followed by the string of the signature bytes.
SecureBytes SignatureBlob(const char* name, const std::uint8_t* bytes, std::size_t length) {
    SshBuffer blob;
    blob.WriteText(name);
    blob.WriteString(bytes, length);
    return SecureBytes(blob.Data(), blob.Data() + blob.Remaining());
}

// The second string of a signature blob whose type name is `name`, when
// nothing follows it; none otherwise.
std::optional<SecureBytes> SignatureFromBlob(const char* name, const std::uint8_t* signature,
                                             std::size_t length) {
    SshBuffer in;
    in.Append(signature, length);
    if (in.Remaining() != length || !ReadTypeName(in, name)) return std::nullopt;
    auto value = in.ReadString();
    if (!value || in.Remaining() != 0) return std::nullopt;
    return value;
}

void Deliver(SecureBytes&& bytes, SecureBytes* signature, std::size_t* length) {
    if (length != nullptr) *length = bytes.size();
    if (signature != nullptr) *signature = std::move(bytes);
}

// Raw DSA form: r in bytes 0..19, s in bytes 20..39, each big-endian and
// right-aligned with zeros in front. None when r or s needs more than 20
// bytes or the DER signature does not decode.
std::optional<SecureBytes> RawFromDer(const SecureBytes& der) {
    const unsigned char* p = der.data();
    ossl::DsaSig sig(d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) return std::nullopt;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    DSA_SIG_get0(sig.get(), &r, &s);
    const auto r_len = static_cast<std::size_t>(BN_num_bytes(r));
    const auto s_len = static_cast<std::size_t>(BN_num_bytes(s));
    if (r_len > kDsaHalf || s_len > kDsaHalf) return std::nullopt;
    SecureBytes raw(SshDsaKey::kRawSignatureLength, 0);
    BN_bn2bin(r, raw.data() + kDsaHalf - r_len);
    BN_bn2bin(s, raw.data() + raw.size() - s_len);
    return raw;
}

// The DER DSA_SIG of a raw 40-byte signature; none when the library fails.
std::optional<SecureBytes> DerFromRaw(const std::uint8_t* raw) {
    ossl::Bignum r(BN_bin2bn(raw, static_cast<int>(kDsaHalf), nullptr));
    ossl::Bignum s(BN_bin2bn(raw + kDsaHalf, static_cast<int>(kDsaHalf), nullptr));
    ossl::DsaSig sig(DSA_SIG_new());
    if (!r || !s || !sig) return std::nullopt;
    // The signature takes both numbers; DSA_SIG_set0 fails only for a null one.
    if (DSA_SIG_set0(sig.get(), r.release(), s.release()) != 1) return std::nullopt;
    const int length = i2d_DSA_SIG(sig.get(), nullptr);
    if (length <= 0) return std::nullopt;
    SecureBytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_DSA_SIG(sig.get(), &out) != length) return std::nullopt;
    return der;
}

}  // namespace

// ---- SshKeyClass: the operations of a key of no type do nothing -------------

SshKeyClass::SshKeyClass() : blob_(std::make_unique<SshBuffer>()) {}

SshKeyClass::~SshKeyClass() = default;

int SshKeyClass::Verify(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, unsigned) {
    return 0;
}

SshBuffer* SshKeyClass::ToBlob() { return nullptr; }

int SshKeyClass::FromBlob(SshBuffer&) { return 0; }

int SshKeyClass::Sign(SecureBytes*, std::size_t*, const std::uint8_t*, std::size_t, unsigned) { return 0; }

int SshKeyClass::Equals(const SshKeyClass&) const { return 0; }

// ---- SshRsaKey ----------------------------------------------------------

SshBuffer* SshRsaKey::ToBlob() {
    if (!key_.HasPublic()) return nullptr;
    blob_->Reset();
    WritePublicBlob(key_, *blob_);
    return blob_.get();
}

int SshRsaKey::FromBlob(SshBuffer& source) {
    if (!ReadTypeName(source, kSshRsa)) return 0;
    ReplaceFromMpint(source, key_.e);
    ReplaceFromMpint(source, key_.n);
    return 1;
}

int SshRsaKey::Equals(const SshKeyClass& other) const {
    const auto* rsa = dynamic_cast<const SshRsaKey*>(&other);
    if (rsa == nullptr || std::strcmp(Label(), other.Label()) != 0) return 0;
    return CompareNumbers(key_.e.get(), rsa->key_.e.get()) == 0 &&
           CompareNumbers(key_.n.get(), rsa->key_.n.get()) == 0;
}

// ssh-rsa signature blob:
//   string "ssh-rsa"
//   string S   PKCS#1 v1.5 signature of SHA-1(data), exactly the modulus
//              length, zero bytes in front when the value is shorter
int SshRsaKey::Sign(SecureBytes* signature, std::size_t* length, const std::uint8_t* data,
                    std::size_t data_length, unsigned /*flags*/) {
    ossl::Pkey pkey = ToPrivatePkey(key_);
    if (!pkey) return -1;
    const int size = EVP_PKEY_get_size(pkey.get());
    if (size <= 0) return -1;
    const auto k = static_cast<std::size_t>(size);

    std::optional<SecureBytes> value;
    {
        const Sha1Digest digest(data, data_length);
        if (!digest.ok()) return -1;
        value = SignDigest(pkey.get(), digest, true);
    }
    if (!value || value->size() > k) return -1;
    SecureBytes padded(k, 0);
    std::memcpy(padded.data() + (k - value->size()), value->data(), value->size());

    Deliver(SignatureBlob(kSshRsa, padded.data(), padded.size()), signature, length);
    return 0;
}

int SshRsaKey::Verify(const std::uint8_t* signature, std::size_t signature_length, const std::uint8_t* data,
                      std::size_t data_length, unsigned /*flags*/) {
    if (!key_.HasPublic() || BN_num_bits(key_.n.get()) < kMinVerifyBits) return -1;
    const auto value = SignatureFromBlob(kSshRsa, signature, signature_length);
    if (!value) return -1;
    ossl::Pkey pkey = ToPublicPkey(key_);
    if (!pkey) return -1;
    const Sha1Digest digest(data, data_length);
    if (!digest.ok()) return -1;
    // S goes to the library as read: a value shorter than the modulus is a
    // mismatch, not an error.
    return VerifyDigest(pkey.get(), digest, value->data(), value->size(), true) == 1 ? 1 : 0;
}

// ---- SshDsaKey ----------------------------------------------------------

SshBuffer* SshDsaKey::ToBlob() {
    if (!key_.HasPublic()) return nullptr;
    blob_->Reset();
    WritePublicBlob(key_, *blob_);
    return blob_.get();
}

int SshDsaKey::FromBlob(SshBuffer& source) {
    if (!ReadTypeName(source, kSshDss)) return 0;
    ReplaceFromMpint(source, key_.p);
    ReplaceFromMpint(source, key_.q);
    ReplaceFromMpint(source, key_.g);
    ReplaceFromMpint(source, key_.pub_key);
    return 1;
}

int SshDsaKey::Equals(const SshKeyClass& other) const {
    const auto* dsa = dynamic_cast<const SshDsaKey*>(&other);
    if (dsa == nullptr || std::strcmp(Label(), other.Label()) != 0) return 0;
    return CompareNumbers(key_.p.get(), dsa->key_.p.get()) == 0 &&
           CompareNumbers(key_.q.get(), dsa->key_.q.get()) == 0 &&
           CompareNumbers(key_.g.get(), dsa->key_.g.get()) == 0 &&
           CompareNumbers(key_.pub_key.get(), dsa->key_.pub_key.get()) == 0;
}

// ssh-dss signature blob:
//   string "ssh-dss"
//   string of 40 bytes: r (20 bytes), s (20 bytes), big-endian, right-aligned
// With kSignRawDsa in the flags only the 40 bytes are delivered.
int SshDsaKey::Sign(SecureBytes* signature, std::size_t* length, const std::uint8_t* data,
                    std::size_t data_length, unsigned flags) {
    ossl::Pkey pkey = ToPrivatePkey(key_);
    if (!pkey) return -1;
    std::optional<SecureBytes> der;
    {
        const Sha1Digest digest(data, data_length);
        if (!digest.ok()) return -1;
        der = SignDigest(pkey.get(), digest, false);
    }
    if (!der) return -1;
    auto raw = RawFromDer(*der);
    if (!raw) return -1;

    if ((flags & kSignRawDsa) != 0)
        Deliver(std::move(*raw), signature, length);
    else
        Deliver(SignatureBlob(kSshDss, raw->data(), raw->size()), signature, length);
    return 0;
}

// A non-zero `flags` means the signature is the raw 40-byte form.
int SshDsaKey::Verify(const std::uint8_t* signature, std::size_t signature_length, const std::uint8_t* data,
                      std::size_t data_length, unsigned flags) {
    SecureBytes raw;
    if (flags != 0) {
        raw.assign(signature, signature + signature_length);
    } else {
        auto value = SignatureFromBlob(kSshDss, signature, signature_length);
        if (!value) return -1;
        raw = std::move(*value);
    }
    if (raw.size() != kRawSignatureLength) return -1;

    const auto der = DerFromRaw(raw.data());
    if (!der) return -1;
    ossl::Pkey pkey = ToPublicPkey(key_);
    if (!pkey) return -1;
    const Sha1Digest digest(data, data_length);
    if (!digest.ok()) return -1;
    return VerifyDigest(pkey.get(), digest, der->data(), der->size(), false);
}

}  // namespace varnel
