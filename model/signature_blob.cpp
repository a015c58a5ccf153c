/*
 * Makes signatures with OpenSSL and converts them between library and SSH forms. LibrarySign
 * returns the library's own encoding; for DSA and ECDSA that is DER, which SplitDerSignature takes
 * apart into r and s and JoinDerSignature builds again. Both choose an instance of one template,
 * so the two algorithms follow the same steps.
 */
#include "model/signature_blob.hpp"

#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

namespace varnel {

Result<Bytes> LibrarySign(const Key& key, const EVP_MD* md, std::span<const std::uint8_t> data) {
    ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::Failed, "the crypto library refused the key");
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1)
        return MakeError(Reason::Failed, "signature set-up");
    std::size_t length = 0;
    // With no output buffer this call only reports the largest size the signature can have; the
    // second call signs.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return MakeError(Reason::Failed, "signature");
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, data.data(), data.size()) != 1)
        return MakeError(Reason::Failed, "signature");
    // The second call sets the true length, which for DER can be below that bound: a P-256
    // signature has room for 72 bytes but may take 70.
    out.resize(length);
    return out;
}

Bytes SignatureBlob(std::string_view name, std::span<const std::uint8_t> signature) {
    SshBuffer blob;
    blob.WriteText(name);
    blob.WriteString(signature.data(), signature.size());
    // For "ssh-ed25519" and a 64-byte signature this is 4 + 11 + 4 + 64 = 83 bytes.
    return Bytes(blob.Data(), blob.Data() + blob.Remaining());
}

namespace {

// One library signature structure: its reader, numbers, constructor,
// setter and writer.
template <class Sig, auto Decode, auto Get0, auto New, auto Set0, auto Encode>
struct DerForm {
    static bool Split(const Bytes& der, ossl::Bignum& r, ossl::Bignum& s) {
        const unsigned char* p = der.data();
        const Sig sig(Decode(nullptr, &p, static_cast<long>(der.size())));
        if (!sig) return false;
        const BIGNUM* pr = nullptr;
        const BIGNUM* ps = nullptr;
        Get0(sig.get(), &pr, &ps);
        // The two pointers still belong to sig, which is freed on return, so the caller gets
        // copies.
        r = ossl::CopyBignum(pr);
        s = ossl::CopyBignum(ps);
        return r && s;
    }

    static Bytes Join(ossl::Bignum r, ossl::Bignum s) {
        Bytes der;
        // The signature takes both numbers; the set0 call fails only for a
        // null one.
        const Sig sig(New());
        if (!sig || Set0(sig.get(), r.release(), s.release()) != 1) return der;
        const int length = Encode(sig.get(), nullptr);
        if (length <= 0) return der;
        der.resize(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        Encode(sig.get(), &out);
        return der;
    }
};

using DsaForm = DerForm<ossl::DsaSig, d2i_DSA_SIG, DSA_SIG_get0, DSA_SIG_new, DSA_SIG_set0, i2d_DSA_SIG>;
using EcdsaForm =
    DerForm<ossl::EcdsaSig, d2i_ECDSA_SIG, ECDSA_SIG_get0, ECDSA_SIG_new, ECDSA_SIG_set0, i2d_ECDSA_SIG>;

}  // namespace

bool SplitDerSignature(DerSignature form, const Bytes& der, ossl::Bignum& r, ossl::Bignum& s) {
    return form == DerSignature::Dsa ? DsaForm::Split(der, r, s) : EcdsaForm::Split(der, r, s);
}

Bytes JoinDerSignature(DerSignature form, ossl::Bignum r, ossl::Bignum s) {
    // Join gives up ownership of both numbers as it calls Set0, so a null one is stopped here;
    // otherwise the other would leak.
    if (!r || !s) return {};
    return form == DerSignature::Dsa ? DsaForm::Join(std::move(r), std::move(s))
                                     : EcdsaForm::Join(std::move(r), std::move(s));
}

}  // namespace varnel
