// The checks of one key on its own: size and type policy, the RSA exponent,
// the ROCA fingerprint, small factors, square moduli, close primes, and the
// points of ECDSA and Ed25519 keys.
#include <array>
#include <bitset>
#include <string>
#include <vector>

#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <varnel/audit.hpp>

#include "api/key_access.hpp"
#include "audit/audit_internal.hpp"
#include "crypto/ossl.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

using audit::MakeFinding;

// --- ROCA -------------------------------------------------------------------

// The primes of the published fingerprint test: every odd prime up to 167,
// the primes whose product makes the generator's modulus for the smallest
// affected keys, so every affected modulus shows the structure in all of them.
constexpr std::array<unsigned, 38> kRocaPrimes = {
    3,  5,  7,  11, 13, 17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,
    73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167};
constexpr unsigned kRocaGenerator = 65537;
constexpr unsigned kLargestRocaPrime = 167;

using ResidueSet = std::bitset<kLargestRocaPrime + 1>;

// For each prime, the residues of the powers of 65537 modulo it.
const std::array<ResidueSet, kRocaPrimes.size()>& RocaSubgroups() {
    static const auto sets = [] {
        std::array<ResidueSet, kRocaPrimes.size()> result;
        for (std::size_t i = 0; i < kRocaPrimes.size(); ++i) {
            const unsigned p = kRocaPrimes[i];
            const unsigned g = kRocaGenerator % p;
            unsigned x = 1;
            do {
                result[i].set(x);
                x = x * g % p;
            } while (x != 1);
        }
        return result;
    }();
    return sets;
}

bool RocaFingerprint(const BIGNUM* n) {
    const auto& sets = RocaSubgroups();
    for (std::size_t i = 0; i < kRocaPrimes.size(); ++i) {
        const BN_ULONG r = BN_mod_word(n, kRocaPrimes[i]);
        if (r == static_cast<BN_ULONG>(-1) || !sets[i].test(static_cast<std::size_t>(r))) return false;
    }
    return true;
}

// --- Small factors, squares, close primes ----------------------------------

// Trial division by every prime below this bound, as one GCD with their
// product: a modulus with a factor this small was not made by a key
// generator that works.
constexpr unsigned kSmallPrimeBound = 10000;

const BIGNUM* SmallPrimeProduct() {
    static const ossl::Bignum product = [] {
        std::vector<bool> composite(kSmallPrimeBound, false);
        ossl::Bignum p(BN_new());
        BN_one(p.get());
        for (unsigned i = 2; i < kSmallPrimeBound; ++i) {
            if (composite[i]) continue;
            for (unsigned j = i * i; j < kSmallPrimeBound; j += i) composite[j] = true;
            BN_mul_word(p.get(), i);
        }
        return p;
    }();
    return product.get();
}

bool HasSmallFactor(const BIGNUM* n) {
    ossl::Bignum g(BN_new());
    ossl::BnCtx ctx(BN_CTX_new());
    if (!g || !ctx || BN_gcd(g.get(), n, SmallPrimeProduct(), ctx.get()) != 1) return false;
    return !BN_is_one(g.get());
}

// Fermat's method finds p and q within this many steps from the square root
// of n when |p - q| is below about 2 * sqrt(2 * steps) * n^(1/4); primes drawn
// at random are never that close.
constexpr int kFermatSteps = 100;

// A GMP integer that clears itself: these hold a public modulus and values
// near its root, not secrets, but nothing is left behind.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

void ToMpz(const BIGNUM* n, Mpz& out) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    mpz_import(out.z, bytes.size(), 1, 1, 1, 0, bytes.data());
}

// OpenSSL has no integer square root; GMP's is used for these two.
bool IsPerfectSquare(const Mpz& n) { return mpz_perfect_square_p(n.z) != 0; }

bool HasClosePrimes(const Mpz& n) {
    Mpz a, b2, rem;
    mpz_sqrtrem(a.z, rem.z, n.z);
    if (mpz_sgn(rem.z) != 0) mpz_add_ui(a.z, a.z, 1);
    for (int step = 0; step < kFermatSteps; ++step) {
        mpz_mul(b2.z, a.z, a.z);
        mpz_sub(b2.z, b2.z, n.z);
        if (mpz_perfect_square_p(b2.z) != 0) {
            // a - b = 1 is the trivial factorisation n = 1 * n.
            Mpz b;
            mpz_sqrt(b.z, b2.z);
            mpz_sub(b.z, a.z, b.z);
            return mpz_cmp_ui(b.z, 1) > 0;
        }
        mpz_add_ui(a.z, a.z, 1);
    }
    return false;
}

void CheckRsa(const BIGNUM* n, const BIGNUM* e, const AuditPolicy& policy, std::vector<Finding>& out) {
    const int bits = BN_num_bits(n);
    if (bits <= AuditPolicy::kCriticalRsaBits) {
        out.push_back(MakeFinding(audit_check::kRsaSize, Severity::Critical,
                                  "RSA key of " + std::to_string(bits) + " bits: within reach of factoring",
                                  "replace it with an Ed25519 key or RSA of at least 3072 bits"));
    } else if (bits < policy.min_rsa_bits) {
        out.push_back(MakeFinding(audit_check::kRsaSize, Severity::Warning,
                                  "RSA key of " + std::to_string(bits) + " bits, below the policy of " +
                                      std::to_string(policy.min_rsa_bits),
                                  "replace it with an Ed25519 key or RSA of at least 3072 bits"));
    }
    if (BN_is_one(e) || !BN_is_odd(e)) {
        out.push_back(MakeFinding(audit_check::kRsaExponent, Severity::Critical,
                                  BN_is_one(e) ? "RSA public exponent 1: the \"encryption\" is the identity"
                                               : "RSA public exponent is even: no such key can work",
                                  "discard the key and make a new one"));
    } else if (BN_num_bits(e) <= 17 && BN_get_word(e) < kRocaGenerator) {
        out.push_back(
            MakeFinding(audit_check::kRsaExponent, Severity::Info,
                        "RSA public exponent " + std::to_string(BN_get_word(e)) + ", below 65537",
                        "small exponents are safe with correct padding; new keys should use 65537"));
    }
    if (RocaFingerprint(n)) {
        out.push_back(
            MakeFinding(audit_check::kRoca, Severity::Critical,
                        "the modulus has the ROCA fingerprint (CVE-2017-15361): its primes can be found",
                        "replace the key; update the firmware of the device that made it"));
    }
    if (HasSmallFactor(n)) {
        out.push_back(MakeFinding(audit_check::kSmallFactor, Severity::Critical,
                                  "the modulus has a prime factor below " + std::to_string(kSmallPrimeBound),
                                  "discard the key: it is trivially factored"));
        return;  // the tests below assume two large primes
    }
    Mpz z;
    ToMpz(n, z);
    if (IsPerfectSquare(z)) {
        out.push_back(MakeFinding(audit_check::kPerfectSquare, Severity::Critical,
                                  "the modulus is a perfect square (p = q)",
                                  "discard the key: it is trivially factored"));
    } else if (HasClosePrimes(z)) {
        out.push_back(MakeFinding(audit_check::kFermat, Severity::Critical,
                                  "the modulus' primes are so close that Fermat's method factors it at once",
                                  "discard the key and the generator that made it"));
    }
}

void CheckDsa(std::vector<Finding>& out) {
    out.push_back(MakeFinding(audit_check::kDsa, Severity::Warning,
                              "DSA key: 1024 bits and SHA-1 only; OpenSSH no longer accepts it by default",
                              "replace it with an Ed25519 or ECDSA key"));
}

// --- ECDSA ------------------------------------------------------------------

int CurveNid(std::string_view id) {
    if (id == "nistp256") return NID_X9_62_prime256v1;
    if (id == "nistp384") return NID_secp384r1;
    if (id == "nistp521") return NID_secp521r1;
    return NID_undef;
}

// True when `q` (an encoded point) is a point of the curve other than the
// point at infinity.
bool EcPointOnCurve(int nid, std::span<const std::uint8_t> q) {
    using Group = ossl::Owned<EC_GROUP, EC_GROUP_free>;
    using Point = ossl::Owned<EC_POINT, EC_POINT_free>;
    const Group group(EC_GROUP_new_by_curve_name(nid));
    if (!group) return false;
    const Point point(EC_POINT_new(group.get()));
    ossl::BnCtx ctx(BN_CTX_new());
    if (!point || !ctx) return false;
    if (EC_POINT_oct2point(group.get(), point.get(), q.data(), q.size(), ctx.get()) != 1) return false;
    return EC_POINT_is_at_infinity(group.get(), point.get()) == 0 &&
           EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) == 1;
}

void OffCurve(std::vector<Finding>& out) {
    out.push_back(MakeFinding(audit_check::kEcdsaOffCurve, Severity::Critical,
                              "the ECDSA public key is not a point of its curve",
                              "discard the key: it was damaged or made to attack the peer"));
}

// --- Ed25519 ----------------------------------------------------------------

// The Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over p = 2^255 - 19, its
// points encoded as y (little-endian, 255 bits) with the sign of x on top.
class Edwards25519 {
public:
    Edwards25519() : ctx_(BN_CTX_new()) {
        BN_set_bit(p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // d = -121665 / 121666 mod p
        ossl::Bignum num(BN_new()), den(BN_new());
        BN_set_word(num.get(), 121665);
        BN_sub(num.get(), p_.get(), num.get());
        BN_set_word(den.get(), 121666);
        BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get());
        BN_mod_mul(d_.get(), num.get(), den.get(), p_.get(), ctx_.get());
    }

    enum class Verdict { Good, NotAPoint, SmallOrder };

    Verdict Check(std::span<const std::uint8_t, 32> encoded) {
        std::array<std::uint8_t, 32> be{};
        for (std::size_t i = 0; i < 32; ++i) be[i] = encoded[31 - i];
        const bool sign = (be[0] & 0x80) != 0;
        be[0] &= 0x7f;
        ossl::Bignum y(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr));
        if (!y || BN_cmp(y.get(), p_.get()) >= 0) return Verdict::NotAPoint;  // not canonical
        // x^2 = (y^2 - 1) / (d y^2 + 1)
        ossl::Bignum y2(BN_new()), u(BN_new()), v(BN_new()), x(BN_new());
        BN_mod_sqr(y2.get(), y.get(), p_.get(), ctx_.get());
        BN_mod_sub(u.get(), y2.get(), BN_value_one(), p_.get(), ctx_.get());
        BN_mod_mul(v.get(), d_.get(), y2.get(), p_.get(), ctx_.get());
        BN_mod_add(v.get(), v.get(), BN_value_one(), p_.get(), ctx_.get());
        if (!BN_mod_inverse(v.get(), v.get(), p_.get(), ctx_.get())) return Verdict::NotAPoint;
        BN_mod_mul(u.get(), u.get(), v.get(), p_.get(), ctx_.get());
        if (BN_is_zero(u.get())) {
            if (sign) return Verdict::NotAPoint;  // x = 0 has no negative form
            BN_zero(x.get());
        } else {
            if (!BN_mod_sqrt(x.get(), u.get(), p_.get(), ctx_.get())) return Verdict::NotAPoint;
            if (BN_is_odd(x.get()) != sign) BN_sub(x.get(), p_.get(), x.get());
        }
        // Small order: 8P is the neutral point (0, 1).
        for (int i = 0; i < 3; ++i) Double(x, y);
        return BN_is_zero(x.get()) && BN_is_one(y.get()) ? Verdict::SmallOrder : Verdict::Good;
    }

private:
    // The curve's addition law is complete: doubling by it needs no special
    // case. x' = 2xy / (1 + d x^2 y^2), y' = (y^2 + x^2) / (1 - d x^2 y^2).
    void Double(ossl::Bignum& x, ossl::Bignum& y) {
        ossl::Bignum xy(BN_new()), t(BN_new()), num(BN_new()), den(BN_new()), xx(BN_new()), yy(BN_new());
        BN_mod_mul(xy.get(), x.get(), y.get(), p_.get(), ctx_.get());
        BN_mod_sqr(t.get(), xy.get(), p_.get(), ctx_.get());
        BN_mod_mul(t.get(), t.get(), d_.get(), p_.get(), ctx_.get());  // d x^2 y^2
        BN_mod_add(num.get(), xy.get(), xy.get(), p_.get(), ctx_.get());
        BN_mod_add(den.get(), BN_value_one(), t.get(), p_.get(), ctx_.get());
        BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get());
        BN_mod_sqr(xx.get(), x.get(), p_.get(), ctx_.get());
        BN_mod_sqr(yy.get(), y.get(), p_.get(), ctx_.get());
        BN_mod_mul(x.get(), num.get(), den.get(), p_.get(), ctx_.get());
        BN_mod_add(num.get(), yy.get(), xx.get(), p_.get(), ctx_.get());
        BN_mod_sub(den.get(), BN_value_one(), t.get(), p_.get(), ctx_.get());
        BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get());
        BN_mod_mul(y.get(), num.get(), den.get(), p_.get(), ctx_.get());
    }

    ossl::BnCtx ctx_;
    ossl::Bignum p_{BN_new()};
    ossl::Bignum d_{BN_new()};
};

void CheckEd25519(std::span<const std::uint8_t, 32> point, std::vector<Finding>& out) {
    Edwards25519 curve;
    switch (curve.Check(point)) {
        case Edwards25519::Verdict::Good:
            return;
        case Edwards25519::Verdict::NotAPoint:
            out.push_back(MakeFinding(audit_check::kEd25519Point, Severity::Critical,
                                      "the Ed25519 public key does not decode to a point of the curve",
                                      "discard the key: no signature can verify under it"));
            return;
        case Edwards25519::Verdict::SmallOrder:
            out.push_back(MakeFinding(audit_check::kEd25519Point, Severity::Critical,
                                      "the Ed25519 public key is a point of small order: signatures under it "
                                      "prove nothing",
                                      "discard the key: it was made to forge, not to sign"));
            return;
    }
}

std::vector<Finding> WithFingerprint(std::vector<Finding> findings, const std::string& fingerprint) {
    for (Finding& f : findings) f.fingerprint = fingerprint;
    return findings;
}

}  // namespace

namespace audit {

Finding MakeFinding(std::string_view check, Severity severity, std::string message, std::string advice) {
    Finding f;
    f.check = std::string(check);
    f.severity = severity;
    f.message = std::move(message);
    f.advice = std::move(advice);
    return f;
}

std::string BlobFingerprint(std::span<const std::uint8_t> blob) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    std::string text = Base64EncodeToString(std::span(digest.data(), length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

}  // namespace audit

std::string_view SeverityName(Severity severity) noexcept {
    switch (severity) {
        case Severity::Info:
            return "info";
        case Severity::Warning:
            return "warning";
        case Severity::Critical:
            return "critical";
    }
    return "info";
}

std::optional<Severity> SeverityFromName(std::string_view name) noexcept {
    for (const Severity s : {Severity::Info, Severity::Warning, Severity::Critical}) {
        if (SeverityName(s) == name) return s;
    }
    return std::nullopt;
}

bool HasRocaFingerprint(std::span<const std::uint8_t> modulus) {
    const ossl::Bignum n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    return n && !BN_is_zero(n.get()) && RocaFingerprint(n.get());
}

std::optional<RsaPublicNumbers> RsaNumbers(const SshKey& key) {
    const RsaKey* rsa = KeyAccess::Model(key).get_if<RsaKey>();
    if (!rsa || !rsa->n || !rsa->e) return std::nullopt;
    auto bytes = [](const BIGNUM* b) {
        Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
        BN_bn2bin(b, out.data());
        return out;
    };
    return RsaPublicNumbers{bytes(rsa->n.get()), bytes(rsa->e.get())};
}

std::vector<Finding> AuditKey(const SshKey& key, const AuditPolicy& policy) {
    std::vector<Finding> out;
    const Key& model = KeyAccess::Model(key);
    if (const RsaKey* rsa = model.get_if<RsaKey>()) {
        CheckRsa(rsa->n.get(), rsa->e.get(), policy, out);
    } else if (model.get_if<DsaKey>()) {
        CheckDsa(out);
    } else if (const EcdsaKey* ec = model.get_if<EcdsaKey>()) {
        if (!EcPointOnCurve(CurveNid(CurveId(ec->curve)), ec->q)) OffCurve(out);
    } else if (const Ed25519Key* ed = model.get_if<Ed25519Key>()) {
        CheckEd25519(ed->public_key, out);
    }
    return WithFingerprint(std::move(out), GetFingerprint(key).ToString());
}

Result<std::vector<Finding>> AuditPublicBlob(std::span<const std::uint8_t> blob, const AuditPolicy& policy) {
    ByteReader in(blob);
    std::string_view type;
    if (!in.ReadString(type)) return MakeError(Reason::Damaged, "key blob");
    const std::string fingerprint = audit::BlobFingerprint(blob);
    std::vector<Finding> out;
    // The two kinds the readers refuse as keys are read here field by field.
    if (type == "ssh-rsa") {
        ossl::Bignum e, n;
        if (!ReadMpint(in, e) || !ReadMpint(in, n) || !in.empty())
            return MakeError(Reason::Damaged, "ssh-rsa blob");
        if (BN_is_zero(n.get()) || BN_is_zero(e.get())) return MakeError(Reason::Damaged, "ssh-rsa blob");
        CheckRsa(n.get(), e.get(), policy, out);
        return WithFingerprint(std::move(out), fingerprint);
    }
    if (type.starts_with("ecdsa-sha2-")) {
        std::string_view curve;
        std::span<const std::uint8_t> q;
        if (!in.ReadString(curve) || !in.ReadString(q) || !in.empty())
            return MakeError(Reason::Damaged, "ECDSA blob");
        const int nid = CurveNid(curve);
        if (nid == NID_undef || type.substr(11) != curve)
            return MakeError(Reason::UnsupportedKeyType, std::string(type));
        if (!EcPointOnCurve(nid, q)) {
            OffCurve(out);
            return WithFingerprint(std::move(out), fingerprint);
        }
    }
    auto key = SshKey::FromPublicBlob(blob);
    if (!key) return std::move(key).error();
    return AuditKey(*key, policy);
}

}  // namespace varnel
