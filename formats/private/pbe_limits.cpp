#include "formats/private/pbe_limits.hpp"

#include <limits>
#include <string>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "crypto/kdf_budget.hpp"
#include "crypto/ossl.hpp"

namespace varnel {
namespace {

using Pbe2Param = ossl::Owned<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Param = ossl::Owned<PBKDF2PARAM, PBKDF2PARAM_free>;
using ScryptParams = ossl::Owned<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;
using PbeParam = ossl::Owned<PBEPARAM, PBEPARAM_free>;

// The parameters of `algorithm` decoded as `Item`; null when absent or not
// of that shape.
template <class T>
T* Unpack(const X509_ALGOR* algorithm, const ASN1_ITEM* item) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return nullptr;
    return static_cast<T*>(ASN1_TYPE_unpack_sequence(item, algorithm->parameter));
}

// A non-negative INTEGER's value; the largest value for one too large to
// hold. Negative and absent values are 0: the library refuses them.
std::uint64_t ValueOf(const ASN1_INTEGER* number) {
    if (number == nullptr) return 0;
    std::int64_t value = 0;
    if (ASN1_INTEGER_get_int64(&value, number) == 1) return value < 0 ? 0 : static_cast<std::uint64_t>(value);
    return std::numeric_limits<std::uint64_t>::max();
}

Error TooMuch(std::string what) { return MakeError(Reason::LimitExceeded, std::move(what)); }

Outcome CheckScrypt(const X509_ALGOR* keyfunc, std::uint64_t& units) {
    const ScryptParams params(Unpack<SCRYPT_PARAMS>(keyfunc, ASN1_ITEM_rptr(SCRYPT_PARAMS)));
    if (!params) return {};
    const std::uint64_t n = ValueOf(params->costParameter);
    const std::uint64_t r = ValueOf(params->blockSize);
    const std::uint64_t p = ValueOf(params->parallelizationParameter);
    if (n == 0 || r == 0 || p == 0) return {};
    if (n > kMaxScryptMemoryBlocks || r > kMaxScryptMemoryBlocks / n)
        return TooMuch("scrypt memory N * r of at most 2^18 (32 MiB)");
    if (p > kMaxScryptWork / (n * r)) return TooMuch("scrypt work N * r * p of at most 2^21");
    units = kdf::Scaled(n * r * p, kMaxScryptWork);
    return {};
}

Outcome CheckPbes2(const X509_ALGOR* algorithm, std::uint64_t& units) {
    const Pbe2Param pbe2(Unpack<PBE2PARAM>(algorithm, ASN1_ITEM_rptr(PBE2PARAM)));
    if (!pbe2 || pbe2->keyfunc == nullptr) return {};
    switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
        case NID_id_pbkdf2: {
            const Pbkdf2Param kdf(Unpack<PBKDF2PARAM>(pbe2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM)));
            if (!kdf) return {};
            units = ValueOf(kdf->iter);
            return CheckIterations(kdf->iter);
        }
        case NID_id_scrypt:
            return CheckScrypt(pbe2->keyfunc, units);
        default:
            return {};
    }
}

std::string ShortName(const ASN1_OBJECT* object) {
    const char* name = OBJ_nid2sn(OBJ_obj2nid(object));
    return name != nullptr ? std::string(name) : std::string();
}

void DescribePbes2(const X509_ALGOR* algorithm, PbeFacts& facts) {
    const Pbe2Param pbe2(Unpack<PBE2PARAM>(algorithm, ASN1_ITEM_rptr(PBE2PARAM)));
    if (!pbe2) return;
    if (pbe2->encryption != nullptr) facts.cipher = ShortName(pbe2->encryption->algorithm);
    if (pbe2->keyfunc == nullptr) return;
    switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
        case NID_id_pbkdf2: {
            facts.kdf = "PBKDF2";
            const Pbkdf2Param kdf(Unpack<PBKDF2PARAM>(pbe2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM)));
            if (kdf) facts.cost.push_back({"iterations", ValueOf(kdf->iter)});
            break;
        }
        case NID_id_scrypt: {
            facts.kdf = "scrypt";
            const ScryptParams params(Unpack<SCRYPT_PARAMS>(pbe2->keyfunc, ASN1_ITEM_rptr(SCRYPT_PARAMS)));
            if (params)
                facts.cost = {{"N", ValueOf(params->costParameter)},
                              {"r", ValueOf(params->blockSize)},
                              {"p", ValueOf(params->parallelizationParameter)}};
            break;
        }
        default:
            facts.kdf = ShortName(pbe2->keyfunc->algorithm);
            break;
    }
}

}  // namespace

PbeFacts DescribePbe(const X509_ALGOR* algorithm) {
    PbeFacts facts;
    if (algorithm == nullptr) return facts;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_pbes2) {
        DescribePbes2(algorithm, facts);
        return facts;
    }
    facts.cipher = ShortName(algorithm->algorithm);
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) != 1) return facts;
    // The PKCS#12 schemes are named "PBE-SHA1-..." and have OIDs under
    // pkcs-12; the others are PKCS#5 v1's.
    facts.kdf = nid >= NID_pbe_WithSHA1And128BitRC4 && nid <= NID_pbe_WithSHA1And40BitRC2_CBC ? "PKCS#12"
                                                                                              : "PKCS#5 v1";
    const PbeParam pbe(Unpack<PBEPARAM>(algorithm, ASN1_ITEM_rptr(PBEPARAM)));
    if (pbe) facts.cost.push_back({"iterations", ValueOf(pbe->iter)});
    return facts;
}

Outcome CheckIterations(const ASN1_INTEGER* iterations) {
    if (ValueOf(iterations) > kMaxPbeIterations)
        return TooMuch("at most 1,000,000 key derivation iterations");
    return {};
}

namespace {

// The checks, and the work in units of what passes them (at least one).
Outcome CheckPbeWork(const X509_ALGOR* algorithm, std::uint64_t& units) {
    units = 1;
    if (algorithm == nullptr) return {};
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_pbes2) return CheckPbes2(algorithm, units);
    // The PKCS#5 v1 and PKCS#12 schemes: PBEParameter { salt, iterations }.
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) != 1) return {};
    const PbeParam pbe(Unpack<PBEPARAM>(algorithm, ASN1_ITEM_rptr(PBEPARAM)));
    if (!pbe) return {};
    units = ValueOf(pbe->iter);
    return CheckIterations(pbe->iter);
}

}  // namespace

Outcome CheckPbeWork(const X509_ALGOR* algorithm) {
    std::uint64_t units = 0;
    return CheckPbeWork(algorithm, units);
}

Outcome ChargePbeWork(const X509_ALGOR* algorithm) {
    std::uint64_t units = 0;
    if (Outcome checked = CheckPbeWork(algorithm, units); !checked) return checked;
    return kdf::Charge(units == 0 ? 1 : units);
}

Outcome ChargeIterations(const ASN1_INTEGER* iterations) { return ChargeIterations(ValueOf(iterations)); }

Outcome ChargeIterations(std::uint64_t iterations) {
    if (iterations > kMaxPbeIterations) return TooMuch("at most 1,000,000 key derivation iterations");
    return kdf::Charge(iterations == 0 ? 1 : iterations);
}

std::string PbeCipherName(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) return {};
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    int cipher = NID_undef;
    if (nid == NID_pbes2) {
        const Pbe2Param pbe2(Unpack<PBE2PARAM>(algorithm, ASN1_ITEM_rptr(PBE2PARAM)));
        if (pbe2 && pbe2->encryption != nullptr) cipher = OBJ_obj2nid(pbe2->encryption->algorithm);
    } else if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipher, nullptr, nullptr) != 1) {
        return {};
    }
    const char* name = cipher == NID_undef ? nullptr : OBJ_nid2sn(cipher);
    return name != nullptr ? name : std::string();
}

}  // namespace varnel
