// SSH signatures of every key type: the blob "string algorithm, string
// signature" of RFC 4253 6.6 with the signature encodings of RFC 4253
// (ssh-dss: r and s as 20 bytes each), RFC 8332 (RSA over SHA-1, SHA-256 or
// SHA-512, PKCS#1 v1.5), RFC 5656 (ECDSA: mpint r, mpint s, over the curve's
// hash) and RFC 8709 (Ed25519).
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <varnel/key.hpp>

#include "api/key_access.hpp"
#include "crypto/ossl.hpp"
#include "model/key_type.hpp"
#include "ssh/bignum_io.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::size_t kDsaHalf = 20;

struct Algorithm {
    std::string_view name;
    const EVP_MD* (*md)();  // null: the key type signs the data itself (Ed25519)
};

const EVP_MD* NoDigest() { return nullptr; }

const EVP_MD* EcdsaDigest(const Key& key) {
    switch (key.get<EcdsaKey>().curve) {
        case EcCurve::P256:
            return EVP_sha256();
        case EcCurve::P384:
            return EVP_sha384();
        case EcCurve::P521:
            break;
    }
    return EVP_sha512();
}

Algorithm RsaAlgorithm(RsaHash hash) {
    switch (hash) {
        case RsaHash::Sha1:
            return {"ssh-rsa", EVP_sha1};
        case RsaHash::Sha256:
            return {"rsa-sha2-256", EVP_sha256};
        case RsaHash::Sha512:
            break;
    }
    return {"rsa-sha2-512", EVP_sha512};
}

// The digest of the algorithm `name` for `key`; none when the key does not
// sign with that algorithm.
std::optional<const EVP_MD*> DigestFor(const Key& key, std::string_view name) {
    switch (key.kind()) {
        case KeyKind::Rsa:
            for (RsaHash hash : {RsaHash::Sha1, RsaHash::Sha256, RsaHash::Sha512}) {
                const Algorithm alg = RsaAlgorithm(hash);
                if (alg.name == name) return alg.md();
            }
            return std::nullopt;
        case KeyKind::Dsa:
            if (name == "ssh-dss") return EVP_sha1();
            return std::nullopt;
        case KeyKind::Ecdsa:
            if (name == key.type().name) return EcdsaDigest(key);
            return std::nullopt;
        case KeyKind::Ed25519:
            break;
        case KeyKind::SkEd25519:
        case KeyKind::SkEcdsa:
            // Unwrapped to their plain signature before this is asked.
            return std::nullopt;
    }
    if (name == key.type().name) return NoDigest();
    return std::nullopt;
}

// The library's signature (DER for DSA and ECDSA) of `data`.
Result<Bytes> LibrarySign(EVP_PKEY* pkey, const EVP_MD* md, std::span<const std::uint8_t> data) {
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey) != 1)
        return MakeError(Reason::Failed, "signature set-up");
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return MakeError(Reason::Failed, "signature");
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, data.data(), data.size()) != 1)
        return MakeError(Reason::Failed, "signature");
    out.resize(length);
    return out;
}

// r and s of a DER DSA or ECDSA signature.
bool SplitDer(const Bytes& der, bool dsa, ossl::Bignum& r, ossl::Bignum& s) {
    const unsigned char* p = der.data();
    const BIGNUM* pr = nullptr;
    const BIGNUM* ps = nullptr;
    if (dsa) {
        ossl::DsaSig sig(d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size())));
        if (!sig) return false;
        DSA_SIG_get0(sig.get(), &pr, &ps);
        r = ossl::CopyBignum(pr);
        s = ossl::CopyBignum(ps);
    } else {
        ossl::EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
        if (!sig) return false;
        ECDSA_SIG_get0(sig.get(), &pr, &ps);
        r = ossl::CopyBignum(pr);
        s = ossl::CopyBignum(ps);
    }
    return r && s;
}

// The DER form of r and s; empty when the library fails.
Bytes JoinDer(ossl::Bignum r, ossl::Bignum s, bool dsa) {
    Bytes der;
    if (!r || !s) return der;
    // The signature takes both numbers; the set0 calls fail only for a null one.
    if (dsa) {
        ossl::DsaSig sig(DSA_SIG_new());
        if (!sig || DSA_SIG_set0(sig.get(), r.release(), s.release()) != 1) return der;
        const int length = i2d_DSA_SIG(sig.get(), nullptr);
        if (length <= 0) return der;
        der.resize(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        i2d_DSA_SIG(sig.get(), &out);
    } else {
        ossl::EcdsaSig sig(ECDSA_SIG_new());
        if (!sig || ECDSA_SIG_set0(sig.get(), r.release(), s.release()) != 1) return der;
        const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
        if (length <= 0) return der;
        der.resize(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        i2d_ECDSA_SIG(sig.get(), &out);
    }
    return der;
}

Bytes BlobOf(std::string_view name, std::span<const std::uint8_t> signature) {
    SshBuffer blob;
    blob.WriteText(name);
    blob.WriteString(signature.data(), signature.size());
    return Bytes(blob.Data(), blob.Data() + blob.Remaining());
}

}  // namespace

Result<Bytes> SignData(const SshKey& value, std::span<const std::uint8_t> data, RsaHash rsa_hash) {
    const Key& key = KeyAccess::Model(value);
    if (!key.HasPrivate() || !key.type().is_complete(key)) return MakeError(Reason::NoPrivateKey);
    ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::Failed, "the crypto library refused the key");

    switch (key.kind()) {
        case KeyKind::Rsa: {
            const Algorithm alg = RsaAlgorithm(rsa_hash);
            auto sig = LibrarySign(pkey.get(), alg.md(), data);
            if (!sig) return std::move(sig).error();
            return BlobOf(alg.name, *sig);
        }
        case KeyKind::Dsa: {
            auto der = LibrarySign(pkey.get(), EVP_sha1(), data);
            if (!der) return std::move(der).error();
            ossl::Bignum r;
            ossl::Bignum s;
            if (!SplitDer(*der, true, r, s) || BN_num_bytes(r.get()) > static_cast<int>(kDsaHalf) ||
                BN_num_bytes(s.get()) > static_cast<int>(kDsaHalf))
                return MakeError(Reason::Failed, "DSA signature");
            Bytes raw(2 * kDsaHalf, 0);
            BN_bn2binpad(r.get(), raw.data(), static_cast<int>(kDsaHalf));
            BN_bn2binpad(s.get(), raw.data() + kDsaHalf, static_cast<int>(kDsaHalf));
            return BlobOf("ssh-dss", raw);
        }
        case KeyKind::Ecdsa: {
            auto der = LibrarySign(pkey.get(), EcdsaDigest(key), data);
            if (!der) return std::move(der).error();
            ossl::Bignum r;
            ossl::Bignum s;
            if (!SplitDer(*der, false, r, s)) return MakeError(Reason::Failed, "ECDSA signature");
            SshBuffer inner;
            WriteMpint(inner, r.get());
            WriteMpint(inner, s.get());
            return BlobOf(key.type().name, {inner.Data(), inner.Remaining()});
        }
        case KeyKind::Ed25519:
            break;
        case KeyKind::SkEd25519:
        case KeyKind::SkEcdsa:
            // Their private half stays in the authenticator.
            return MakeError(Reason::NoPrivateKey);
    }
    auto sig = LibrarySign(pkey.get(), nullptr, data);
    if (!sig) return std::move(sig).error();
    return BlobOf(key.type().name, *sig);
}

Result<std::string> SignatureAlgorithm(std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    if (!in.ReadString(name)) return MakeError(Reason::Damaged, "signature blob");
    return std::string(name);
}

namespace {

// A plain signature blob of `key` over `data`.
Outcome VerifyPlain(const Key& key, std::span<const std::uint8_t> data,
                    std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    std::span<const std::uint8_t> bytes;
    if (!in.ReadString(name) || !in.ReadString(bytes) || !in.empty())
        return MakeError(Reason::Damaged, "signature blob");
    const auto md = DigestFor(key, name);
    if (!md) return MakeError(Reason::WrongKeyType, std::string(name));

    Bytes library_form;
    switch (key.kind()) {
        case KeyKind::Dsa: {
            if (bytes.size() != 2 * kDsaHalf) return MakeError(Reason::Damaged, "ssh-dss signature length");
            library_form = JoinDer(ossl::Bignum(BN_bin2bn(bytes.data(), kDsaHalf, nullptr)),
                                   ossl::Bignum(BN_bin2bn(bytes.data() + kDsaHalf, kDsaHalf, nullptr)), true);
            break;
        }
        case KeyKind::Ecdsa: {
            ByteReader inner(bytes);
            ossl::Bignum r;
            ossl::Bignum s;
            if (!ReadMpint(inner, r) || !ReadMpint(inner, s) || !inner.empty())
                return MakeError(Reason::Damaged, "ECDSA signature");
            library_form = JoinDer(std::move(r), std::move(s), false);
            break;
        }
        case KeyKind::Rsa: {
            // PKCS#1 wants the signature as long as the modulus; a shorter one
            // (leading zeros dropped by some signers) is padded back.
            const auto modulus = static_cast<std::size_t>((key.Bits() + 7) / 8);
            if (bytes.size() > modulus) return MakeError(Reason::SignatureInvalid);
            library_form.assign(modulus - bytes.size(), 0);
            library_form.insert(library_form.end(), bytes.begin(), bytes.end());
            break;
        }
        case KeyKind::Ed25519:
            library_form.assign(bytes.begin(), bytes.end());
            break;
        case KeyKind::SkEd25519:
        case KeyKind::SkEcdsa:
            return MakeError(Reason::WrongKeyType, std::string(name));
    }
    if (library_form.empty()) return MakeError(Reason::SignatureInvalid);

    ossl::Pkey pkey = ToPkey(key, false);
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, *md, nullptr, pkey.get()) != 1)
        return MakeError(Reason::Failed, "verification set-up");
    if (EVP_DigestVerify(ctx.get(), library_form.data(), library_form.size(), data.data(), data.size()) != 1)
        return MakeError(Reason::SignatureInvalid);
    return {};
}

}  // namespace

Outcome VerifySignature(const SshKey& value, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> signature) {
    const Key& key = KeyAccess::Model(value);
    // A security key's blob holds a plain signature of its authenticator's
    // key over what the authenticator signed.
    if (const auto unwrap = key.type().inner_signature) {
        auto inner = unwrap(key, data, signature);
        if (!inner) return std::move(inner).error();
        return VerifyPlain(inner->key, inner->signed_data, inner->signature);
    }
    return VerifyPlain(key, data, signature);
}

}  // namespace varnel
