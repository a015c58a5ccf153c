// The numbers of an RSA or DSA key, each possibly absent. A key pair slot
// holds one of these; library key objects are built from them only where the
// library does the work (generation, signing, PEM).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/secure.hpp>

#include "crypto/ossl.hpp"

namespace varnel {

struct RsaKey {
    ossl::Bignum n, e, d, p, q, dmp1, dmq1, iqmp;
    // dmp1 and dmq1 were derived here from d (ComputeCrtExponents: a file
    // that stores neither), not read: the key check has nothing to compare
    // them with, and takes them as d mod (p - 1) and d mod (q - 1).
    bool crt_from_d = false;

    bool HasPublic() const noexcept { return n && e; }
    bool HasPrivate() const noexcept { return d != nullptr; }
    // All eight numbers: what the PKCS#1 private structure needs.
    bool IsComplete() const noexcept { return n && e && d && p && q && dmp1 && dmq1 && iqmp; }
    RsaKey Clone() const;
};

struct DsaKey {
    ossl::Bignum p, q, g, pub_key, priv_key;

    bool HasPublic() const noexcept { return p && q && g && pub_key; }
    bool HasPrivate() const noexcept { return priv_key != nullptr; }
    bool IsComplete() const noexcept { return HasPublic() && HasPrivate(); }
    DsaKey Clone() const;
};

// The NIST curves of SSH's ECDSA keys (RFC 5656).
enum class EcCurve { P256, P384, P521 };

// The curve's SSH identifier ("nistp256", ...).
constexpr std::string_view CurveId(EcCurve curve) noexcept {
    switch (curve) {
        case EcCurve::P256:
            return "nistp256";
        case EcCurve::P384:
            return "nistp384";
        case EcCurve::P521:
            return "nistp521";
    }
    return {};
}

struct EcdsaKey {
    EcCurve curve = EcCurve::P256;
    std::vector<std::uint8_t> q;  // the public point, uncompressed (04 || x || y), as SSH carries it
    ossl::Bignum d;               // the private scalar; null for a public key

    bool HasPublic() const noexcept { return !q.empty(); }
    bool HasPrivate() const noexcept { return d != nullptr; }
    EcdsaKey Clone() const { return EcdsaKey{curve, q, ossl::CopyBignum(d.get())}; }
};

struct Ed25519Key {
    static constexpr std::size_t kLength = 32;
    std::array<std::uint8_t, kLength> public_key{};
    SecureBytes seed;  // the 32-byte private seed; empty for a public key
    // The public key was derived here from the seed (a PKCS#8 file without
    // it, a new key), not read beside it: the key check has nothing to
    // compare.
    bool public_from_seed = false;

    bool HasPublic() const noexcept { return true; }
    bool HasPrivate() const noexcept { return !seed.empty(); }
    Ed25519Key Clone() const { return Ed25519Key{public_key, seed, public_from_seed}; }
};

// Security-key (FIDO) keys as OpenSSH carries them (PROTOCOL.u2f): the
// authenticator's public key and the application it was made for. Their
// private half never leaves the authenticator, so these are public only.
struct SkEd25519Key {
    std::array<std::uint8_t, Ed25519Key::kLength> public_key{};
    std::string application;  // "ssh:" unless the key was made for another

    SkEd25519Key Clone() const { return *this; }
};

struct SkEcdsaKey {
    std::vector<std::uint8_t> q;  // a P-256 point, uncompressed (04 || x || y)
    std::string application;

    SkEcdsaKey Clone() const { return *this; }
};

// Library key objects from the numbers. Private keys need IsComplete();
// public keys need HasPublic(). Null when the numbers do not suffice or the
// library refuses them.
ossl::Pkey ToPrivatePkey(const RsaKey& key);
ossl::Pkey ToPrivatePkey(const DsaKey& key);
ossl::Pkey ToPublicPkey(const RsaKey& key);
ossl::Pkey ToPublicPkey(const DsaKey& key);

// The numbers of a library key; every number the library has is copied,
// missing ones stay absent. None when the key is of the other type.
std::optional<RsaKey> RsaFromPkey(const EVP_PKEY* pkey);
std::optional<DsaKey> DsaFromPkey(const EVP_PKEY* pkey);

}  // namespace varnel
