#include "crypto/rsa_crt.hpp"

namespace varnel {
namespace {

// out = d mod (prime - 1); every step checked.
bool ModPrimeMinusOne(const BIGNUM* d, const BIGNUM* prime, ossl::Bignum& out, BN_CTX* ctx) {
    ossl::Bignum t = ossl::NewBignum();
    if (!out) out = ossl::NewBignum();
    return t && out && BN_sub(t.get(), prime, BN_value_one()) == 1 && !BN_is_zero(t.get()) &&
           BN_mod(out.get(), d, t.get(), ctx) == 1;
}

}  // namespace

bool ComputeCrtExponents(RsaKey& key, bool with_iqmp) {
    if (!key.d || !key.p || !key.q) return false;
    ossl::BnCtx ctx(BN_CTX_secure_new());
    if (!ctx || !ModPrimeMinusOne(key.d.get(), key.p.get(), key.dmp1, ctx.get()) ||
        !ModPrimeMinusOne(key.d.get(), key.q.get(), key.dmq1, ctx.get()))
        return false;
    if (!with_iqmp) return true;
    ossl::Bignum iqmp(BN_mod_inverse(nullptr, key.q.get(), key.p.get(), ctx.get()));
    if (!iqmp) return false;
    key.iqmp = std::move(iqmp);
    return true;
}

}  // namespace varnel
