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

// a = b, for numbers where both are present.
bool Same(const BIGNUM* a, const BIGNUM* b) { return BN_cmp(a, b) == 0; }

// The checks of one prime: e * (d mod (prime - 1)) = 1 mod (prime - 1), and
// the stored CRT exponent, when there is one, is d mod (prime - 1). One
// derived from d here (crt_from_d) is d mod (prime - 1) already: it is used
// as it is, not derived again.
const char* CheckPrime(const RsaKey& key, const BIGNUM* prime, const BIGNUM* stored, BN_CTX* ctx) {
    ossl::Bignum minus_one = ossl::NewBignum();
    ossl::Bignum product = ossl::NewBignum();
    if (!minus_one || !product || BN_sub(minus_one.get(), prime, BN_value_one()) != 1)
        return "RSA numbers could not be checked";
    BN_set_flags(minus_one.get(), BN_FLG_CONSTTIME);
    const bool derived = key.crt_from_d && stored != nullptr;
    ossl::Bignum exponent;
    if (!derived) {
        exponent = ossl::NewBignum();
        if (!exponent) return "RSA numbers could not be checked";
        BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
        BIGNUM* d = BN_new();
        if (d == nullptr) return "RSA numbers could not be checked";
        BN_with_flags(d, key.d.get(), BN_FLG_CONSTTIME);
        const bool reduced = BN_mod(exponent.get(), d, minus_one.get(), ctx) == 1;
        BN_free(d);  // a view of key.d: nothing of its own to clear
        if (!reduced) return "RSA numbers could not be checked";
    }
    const BIGNUM* reduced = derived ? stored : exponent.get();
    if (BN_mod_mul(product.get(), key.e.get(), reduced, minus_one.get(), ctx) != 1)
        return "RSA numbers could not be checked";
    if (!BN_is_one(product.get())) return "RSA private exponent does not match the public one";
    if (!derived && stored != nullptr && !Same(stored, reduced))
        return "RSA CRT exponent does not match the private exponent";
    return nullptr;
}

// Without the primes: (2^e)^d mod n must give 2 back.
const char* CheckWithoutPrimes(const RsaKey& key, BN_CTX* ctx) {
    ossl::Bignum two = ossl::NewBignum();
    ossl::Bignum there = ossl::NewBignum();
    ossl::Bignum back = ossl::NewBignum();
    if (!two || !there || !back || BN_set_word(two.get(), 2) != 1 ||
        BN_mod_exp(there.get(), two.get(), key.e.get(), key.n.get(), ctx) != 1 ||
        BN_mod_exp_mont_consttime(back.get(), there.get(), key.d.get(), key.n.get(), ctx, nullptr) != 1)
        return "RSA numbers could not be checked";
    return Same(back.get(), two.get()) ? nullptr : "RSA private exponent does not match the public one";
}

}  // namespace

const char* RsaPrivateMismatch(const RsaKey& key) {
    if (!key.n || !key.e || !key.d) return "RSA key without its numbers";
    // Exponents below 3, even ones and ones not below n make no RSA key
    // that signs or decrypts as RSA does.
    if (BN_is_negative(key.e.get()) || BN_cmp(key.e.get(), BN_value_one()) <= 0 ||
        BN_is_word(key.e.get(), 2) || !BN_is_odd(key.e.get()) || BN_cmp(key.e.get(), key.n.get()) >= 0)
        return "RSA public exponent below 3, even, or not below the modulus";
    if (!BN_is_odd(key.n.get())) return "RSA modulus even";
    ossl::BnCtx ctx(BN_CTX_secure_new());
    if (!ctx) return "RSA numbers could not be checked";
    if (!key.p || !key.q) {
        if (key.dmp1 || key.dmq1 || key.iqmp) return "RSA CRT numbers without their primes";
        return CheckWithoutPrimes(key, ctx.get());
    }
    ossl::Bignum n = ossl::NewBignum();
    if (!n || BN_mul(n.get(), key.p.get(), key.q.get(), ctx.get()) != 1)
        return "RSA numbers could not be checked";
    if (BN_cmp(key.p.get(), BN_value_one()) <= 0 || BN_cmp(key.q.get(), BN_value_one()) <= 0 ||
        !Same(n.get(), key.n.get()))
        return "RSA modulus is not the product of its primes";
    if (const char* p_wrong = CheckPrime(key, key.p.get(), key.dmp1.get(), ctx.get())) return p_wrong;
    if (const char* q_wrong = CheckPrime(key, key.q.get(), key.dmq1.get(), ctx.get())) return q_wrong;
    if (key.iqmp) {
        ossl::Bignum one = ossl::NewBignum();
        if (!one || BN_mod_mul(one.get(), key.q.get(), key.iqmp.get(), key.p.get(), ctx.get()) != 1)
            return "RSA numbers could not be checked";
        if (!BN_is_one(one.get()) || BN_cmp(key.iqmp.get(), key.p.get()) >= 0)
            return "RSA CRT coefficient is not q^-1 mod p";
    }
    return nullptr;
}

bool ComputeCrtExponents(RsaKey& key, bool with_iqmp) {
    if (!key.d || !key.p || !key.q) return false;
    ossl::BnCtx ctx(BN_CTX_secure_new());
    if (!ctx || !ModPrimeMinusOne(key.d.get(), key.p.get(), key.dmp1, ctx.get()) ||
        !ModPrimeMinusOne(key.d.get(), key.q.get(), key.dmq1, ctx.get()))
        return false;
    key.crt_from_d = true;
    if (!with_iqmp) return true;
    ossl::Bignum iqmp(BN_mod_inverse(nullptr, key.q.get(), key.p.get(), ctx.get()));
    if (!iqmp) return false;
    key.iqmp = std::move(iqmp);
    return true;
}

}  // namespace varnel
