// The numbers of an RSA or DSA key, each possibly absent. A key pair slot
// holds one of these; library key objects are built from them only where the
// library does the work (generation, signing, PEM).
#pragma once

#include <optional>

#include "crypto/ossl.hpp"

namespace varnel {

struct RsaKey {
    ossl::Bignum n, e, d, p, q, dmp1, dmq1, iqmp;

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
