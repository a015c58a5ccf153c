// Key generation: RSA with public exponent 35, DSA on fresh domain
// parameters with a 160-bit q.
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include "core/key_pair.hpp"

namespace varnel {
namespace {

constexpr unsigned kRsaPublicExponent = 35;
constexpr int kDsaMinBits = 512;
constexpr int kDsaBitStep = 64;
constexpr int kDsaQBits = 160;

// DSA sizes: a request below 512 bits gives 512, any other is rounded up to
// a multiple of 64.
int DsaPrimeBits(int requested) {
    if (requested < kDsaMinBits) return kDsaMinBits;
    return (requested + kDsaBitStep - 1) / kDsaBitStep * kDsaBitStep;
}

std::optional<RsaKey> GenerateRsa(int bits) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ossl::Bignum exponent = ossl::NewBignum();
    if (!ctx || !exponent || !BN_set_word(exponent.get(), kRsaPublicExponent)) return std::nullopt;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0)
        return std::nullopt;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) return std::nullopt;
    return RsaFromPkey(ossl::Pkey(raw).get());
}

ossl::Pkey GenerateDsaParameters(int bits) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0) return nullptr;
    // The FIPS 186-2 construction reaches every multiple of 64 from 512 on,
    // with q of 160 bits; the library chooses the seed.
    if (EVP_PKEY_CTX_set_dsa_paramgen_type(ctx.get(), "fips186_2") <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx.get(), kDsaQBits) <= 0)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_paramgen(ctx.get(), &raw) <= 0) return nullptr;
    return ossl::Pkey(raw);
}

// The key pair on fresh parameters: x uniform in [1, q - 1], y = g^x mod p.
// OpenSSL 3 generates parameters of every size from 512 bits on, but its own
// key generation refuses primes below 1024 bits, so the pair is made here.
std::optional<DsaKey> GenerateDsa(int bits) {
    const ossl::Pkey params = GenerateDsaParameters(DsaPrimeBits(bits));
    auto key = DsaFromPkey(params.get());
    if (!key || !key->p || !key->q || !key->g) return std::nullopt;

    ossl::BnCtx ctx(BN_CTX_secure_new());
    ossl::Bignum range = ossl::CopyBignum(key->q.get());
    key->priv_key = ossl::NewBignum();
    key->pub_key = ossl::NewBignum();
    if (!ctx || !range || !key->priv_key || !key->pub_key || !BN_sub_word(range.get(), 1) ||
        !BN_priv_rand_range_ex(key->priv_key.get(), range.get(), 0, ctx.get()) ||
        !BN_add_word(key->priv_key.get(), 1))
        return std::nullopt;
    BN_set_flags(key->priv_key.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(key->pub_key.get(), key->g.get(), key->priv_key.get(), key->p.get(),
                                   ctx.get(), nullptr))
        return std::nullopt;
    return key;
}

}  // namespace

// The old key stays until the new one is there: a failed generation keeps it.
Status Keys::Generate(std::int32_t KeyType, std::optional<std::int16_t> BitCount) {
    const int bits = BitCount.value_or(kDefaultBitCount);
    if (KeyType == RSAkey) {
        auto key = GenerateRsa(bits);
        if (!key || !key->IsComplete()) return kErrGenerate;
        impl_->rsa = std::move(key);
        return kOk;
    }
    if (KeyType == DSAkey) {
        auto key = GenerateDsa(bits);
        if (!key || !key->IsComplete()) return kErrGenerate;
        impl_->dsa = std::move(key);
        return kOk;
    }
    return kErrInvalidKeyType;
}

}  // namespace varnel
