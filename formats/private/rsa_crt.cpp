#include "formats/private/rsa_crt.hpp"

#include <openssl/bn.h>

namespace varnel {

bool ComputeCrtExponents(RsaKey& key) {
    if (!key.d || !key.p || !key.q || !key.dmp1 || !key.dmq1) return false;
    ossl::BnCtx ctx(BN_CTX_new());
    ossl::Bignum t = ossl::NewBignum();
    return ctx && t && BN_sub(t.get(), key.q.get(), BN_value_one()) == 1 &&
           BN_mod(key.dmq1.get(), key.d.get(), t.get(), ctx.get()) == 1 &&
           BN_sub(t.get(), key.p.get(), BN_value_one()) == 1 &&
           BN_mod(key.dmp1.get(), key.d.get(), t.get(), ctx.get()) == 1;
}

}  // namespace varnel
