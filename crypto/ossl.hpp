// RAII owners for the OpenSSL objects the component uses. No raw owning
// pointer leaves this header: every library object lives in one of these.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace varnel::ossl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

namespace detail {
inline void BioFree(BIO* b) { BIO_free(b); }
// A plain-data ContentInfo of a PKCS#12 file may hold key bags in the clear:
// its octets are cleared before the library frees them.
inline void Pkcs7ClearFree(PKCS7* p7) {
    if (p7 != nullptr && OBJ_obj2nid(p7->type) == NID_pkcs7_data && p7->d.data != nullptr)
        OPENSSL_cleanse(p7->d.data->data, static_cast<std::size_t>(p7->d.data->length));
    PKCS7_free(p7);
}
inline void Pkcs7StackFree(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, Pkcs7ClearFree); }
inline void BagStackFree(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
inline void TextFree(char* s) { OPENSSL_free(s); }
}  // namespace detail

// Big numbers are cleared on release: they may hold private values.
using Bignum = Owned<BIGNUM, BN_clear_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Cipher = Owned<EVP_CIPHER, EVP_CIPHER_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Mac = Owned<EVP_MAC, EVP_MAC_free>;
using MacCtx = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using DsaSig = Owned<DSA_SIG, DSA_SIG_free>;
using EcdsaSig = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using Bio = Owned<BIO, detail::BioFree>;
using ParamBld = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using Pkcs12 = Owned<PKCS12, PKCS12_free>;
using Pkcs8Info = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using X509Sig = Owned<X509_SIG, X509_SIG_free>;
using X509Cert = Owned<X509, X509_free>;
using Pkcs7Stack = Owned<STACK_OF(PKCS7), detail::Pkcs7StackFree>;
using SafeBagStack = Owned<STACK_OF(PKCS12_SAFEBAG), detail::BagStackFree>;
// Text the library allocated (BN_bn2dec, BN_bn2hex).
using OsslString = Owned<char, detail::TextFree>;

inline Bignum NewBignum() { return Bignum(BN_new()); }

// A copy of `b`, or null for null.
inline Bignum CopyBignum(const BIGNUM* b) { return Bignum(b ? BN_dup(b) : nullptr); }

// A private number as a parameter builder should take it: a copy flagged
// secure. OSSL_PARAM_BLD_to_param puts secure numbers in memory that
// OSSL_PARAM_free clears, plain ones in memory it frees uncleared; the
// flag works whether or not the program set up the secure heap. Null for
// null or when the copy fails. The builder keeps the pointer, so the copy
// must live until its to_param call.
inline Bignum SecretCopy(const BIGNUM* b) {
    if (b == nullptr) return nullptr;
    Bignum copy(BN_secure_new());
    if (!copy || BN_copy(copy.get(), b) == nullptr) return nullptr;
    return copy;
}

// What `write` puts in a memory BIO, copied to `text`. The BIO's buffer is
// overwritten before it is released (the library's memory BIO also clears
// what it frees; this does not rely on it).
template <class Text, class Writer>
bool WriteToText(Writer write, Text& text) {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) return false;
    BUF_MEM* memory = nullptr;
    if (BIO_get_mem_ptr(bio.get(), &memory) != 1 || memory == nullptr) return false;
    text.assign(memory->data, memory->length);
    OPENSSL_cleanse(memory->data, memory->length);
    return true;
}

// A library context of the component's own, holding the default and the
// legacy providers (DES, Blowfish, CAST5, RC4, RC2): the readers of old
// encrypted files fetch from it, so the host process's default context is
// left as it was. Made on first use (only a file that needs an old cipher
// pays for it), thread-safe, kept for the life of the process.
OSSL_LIB_CTX* LegacyContext();

// The library's PKCS#12 content decryption fetches from the default context
// whatever it is given, so for a PKCS#12 file whose contents use an old
// cipher (RC2, RC4) the legacy provider goes into the default context after
// all: on demand, once per process.
void EnsureLegacyInDefaultContext();

// The traditional PEM reader finds the cipher a DEK-Info line names in the
// library's table of cipher names, which a program may have left unfilled
// (its start-up is cheaper without it). Fills it, once per process.
void EnsureCipherNames();

// For programs, never called by the library: has the crypto library wipe
// every block it frees or moves (CRYPTO_set_mem_functions). Its decoders
// free their DER copies of a private key uncleared, and nothing short of
// this process-wide setting reaches them, which a library must leave to its
// host. Must come before the crypto library allocates anything (first thing
// in main); false when it came too late and nothing changed.
bool WipeCryptoLibraryFrees();

}  // namespace varnel::ossl
