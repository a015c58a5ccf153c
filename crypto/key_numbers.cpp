#include "crypto/key_numbers.hpp"

#include <openssl/core_names.h>

#include <vector>

namespace varnel {
namespace {

struct NamedNumber {
    const char* name;
    const BIGNUM* value;
    bool secret = false;  // a private number: handed over as a secure copy
};

// Builds a library key of `type` ("RSA" / "DSA") from named numbers.
// `selection` is EVP_PKEY_KEYPAIR or EVP_PKEY_PUBLIC_KEY.
ossl::Pkey PkeyFromNumbers(const char* type, int selection, std::initializer_list<NamedNumber> numbers) {
    ossl::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    // The secure copies live until the parameters are made.
    std::vector<ossl::Bignum> copies;
    copies.reserve(numbers.size());
    for (const auto& [name, value, secret] : numbers) {
        if (value == nullptr) return nullptr;
        const BIGNUM* pushed = value;
        if (secret) {
            copies.push_back(ossl::SecretCopy(value));
            pushed = copies.back().get();
        }
        if (pushed == nullptr || !OSSL_PARAM_BLD_push_BN(bld.get(), name, pushed)) return nullptr;
    }
    ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) return nullptr;
    return ossl::Pkey(raw);
}

ossl::Bignum GetNumber(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) return nullptr;
    return ossl::Bignum(value);
}

}  // namespace

RsaKey RsaKey::Clone() const {
    return RsaKey{ossl::CopyBignum(n.get()),    ossl::CopyBignum(e.get()),    ossl::CopyBignum(d.get()),
                  ossl::CopyBignum(p.get()),    ossl::CopyBignum(q.get()),    ossl::CopyBignum(dmp1.get()),
                  ossl::CopyBignum(dmq1.get()), ossl::CopyBignum(iqmp.get()), crt_from_d};
}

DsaKey DsaKey::Clone() const {
    return DsaKey{ossl::CopyBignum(p.get()), ossl::CopyBignum(q.get()), ossl::CopyBignum(g.get()),
                  ossl::CopyBignum(pub_key.get()), ossl::CopyBignum(priv_key.get())};
}

ossl::Pkey ToPrivatePkey(const RsaKey& key) {
    if (!key.IsComplete()) return nullptr;
    return PkeyFromNumbers("RSA", EVP_PKEY_KEYPAIR,
                           {{OSSL_PKEY_PARAM_RSA_N, key.n.get()},
                            {OSSL_PKEY_PARAM_RSA_E, key.e.get()},
                            {OSSL_PKEY_PARAM_RSA_D, key.d.get(), true},
                            {OSSL_PKEY_PARAM_RSA_FACTOR1, key.p.get(), true},
                            {OSSL_PKEY_PARAM_RSA_FACTOR2, key.q.get(), true},
                            {OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dmp1.get(), true},
                            {OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dmq1.get(), true},
                            {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.iqmp.get(), true}});
}

ossl::Pkey ToPrivatePkey(const DsaKey& key) {
    if (!key.IsComplete()) return nullptr;
    return PkeyFromNumbers("DSA", EVP_PKEY_KEYPAIR,
                           {{OSSL_PKEY_PARAM_FFC_P, key.p.get()},
                            {OSSL_PKEY_PARAM_FFC_Q, key.q.get()},
                            {OSSL_PKEY_PARAM_FFC_G, key.g.get()},
                            {OSSL_PKEY_PARAM_PUB_KEY, key.pub_key.get()},
                            {OSSL_PKEY_PARAM_PRIV_KEY, key.priv_key.get(), true}});
}

ossl::Pkey ToPublicPkey(const RsaKey& key) {
    if (!key.HasPublic()) return nullptr;
    return PkeyFromNumbers("RSA", EVP_PKEY_PUBLIC_KEY,
                           {{OSSL_PKEY_PARAM_RSA_N, key.n.get()}, {OSSL_PKEY_PARAM_RSA_E, key.e.get()}});
}

ossl::Pkey ToPublicPkey(const DsaKey& key) {
    if (!key.HasPublic()) return nullptr;
    return PkeyFromNumbers("DSA", EVP_PKEY_PUBLIC_KEY,
                           {{OSSL_PKEY_PARAM_FFC_P, key.p.get()},
                            {OSSL_PKEY_PARAM_FFC_Q, key.q.get()},
                            {OSSL_PKEY_PARAM_FFC_G, key.g.get()},
                            {OSSL_PKEY_PARAM_PUB_KEY, key.pub_key.get()}});
}

std::optional<RsaKey> RsaFromPkey(const EVP_PKEY* pkey) {
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return std::nullopt;
    return RsaKey{
        GetNumber(pkey, OSSL_PKEY_PARAM_RSA_N),         GetNumber(pkey, OSSL_PKEY_PARAM_RSA_E),
        GetNumber(pkey, OSSL_PKEY_PARAM_RSA_D),         GetNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
        GetNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2),   GetNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
        GetNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2), GetNumber(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

std::optional<DsaKey> DsaFromPkey(const EVP_PKEY* pkey) {
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_DSA) return std::nullopt;
    return DsaKey{GetNumber(pkey, OSSL_PKEY_PARAM_FFC_P), GetNumber(pkey, OSSL_PKEY_PARAM_FFC_Q),
                  GetNumber(pkey, OSSL_PKEY_PARAM_FFC_G), GetNumber(pkey, OSSL_PKEY_PARAM_PUB_KEY),
                  GetNumber(pkey, OSSL_PKEY_PARAM_PRIV_KEY)};
}

}  // namespace varnel
