#include "formats/private/pem_pkcs.hpp"

#include <array>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <varnel/secure.hpp>

namespace varnel {
namespace {

// The library takes lengths as int; a source larger than that is no key.
constexpr std::size_t kMaxSourceLength = INT_MAX;

// A read-only memory source over `bytes`; null for an empty or oversized one.
ossl::Bio MemorySource(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxSourceLength) return nullptr;
    return ossl::Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Hands the pass phrase to the library whenever it asks for one, so that it
// never falls back to prompting. Cut to the library's buffer, as its own
// default callback does.
int CopyPassphrase(char* buf, int size, int /*rwflag*/, void* user) {
    const auto* passphrase = static_cast<const SecureString*>(user);
    if (passphrase == nullptr || size < 0) return -1;
    const std::size_t n = std::min(passphrase->size(), static_cast<std::size_t>(size));
    std::memcpy(buf, passphrase->data(), n);
    return static_cast<int>(n);
}

// PEM: the first block labelled as a private key ("RSA PRIVATE KEY",
// "DSA PRIVATE KEY", "PRIVATE KEY", "ENCRYPTED PRIVATE KEY"); blocks of other
// labels before it are passed over. Traditional blocks carry their cipher in
// the Proc-Type / DEK-Info headers, PKCS#8 ones in the algorithm identifier.
// An encrypted block may name an old cipher (DES, Blowfish, RC2): it is
// decoded in the component's own context, which has them.
constexpr std::string_view kEncryptedMark = "ENCRYPTED";

ossl::Pkey ReadPem(std::span<const std::uint8_t> source, SecureString& passphrase) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return nullptr;
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    OSSL_LIB_CTX* context =
        text.find(kEncryptedMark) != std::string_view::npos ? ossl::LegacyContext() : nullptr;
    return ossl::Pkey(
        PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, CopyPassphrase, &passphrase, context, nullptr));
}

// The library's readers accept nothing that fails these cheap looks: a PEM
// block needs its "-----BEGIN " line, and a DER PKCS#12 or PKCS#8 structure
// starts with a SEQUENCE tag. Skipping them then changes no result and saves
// the set-up of the library's decoders, which costs some forty times more
// than reading a PuTTY or SSH.com key.
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::uint8_t kDerSequence = 0x30;

bool MayHoldPem(std::span<const std::uint8_t> source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    return text.find(kPemBegin) != std::string_view::npos;
}

bool MayBeDer(std::span<const std::uint8_t> source) { return !source.empty() && source[0] == kDerSequence; }

struct MacPassword {
    bool ok = false;
    const char* text = nullptr;  // the form of the pass phrase the MAC accepted
};

// The integrity MAC of a PKCS#12 file decides which pass phrase form the
// walk uses. Files made with an empty password carry a MAC keyed either with
// the empty string or with no password at all; both are tried.
MacPassword CheckMac(PKCS12* p12, const SecureString& passphrase) {
    const int length = static_cast<int>(passphrase.size());
    if (PKCS12_verify_mac(p12, passphrase.c_str(), length) == 1) return {true, passphrase.c_str()};
    if (passphrase.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1) return {true, nullptr};
    return {};
}

// PKCS#12 (DER): PFX { version, authSafe ContentInfo, macData? }. The
// authSafe is a sequence of ContentInfos, each plain data or encrypted data,
// holding SafeContents: a sequence of safe bags (keyBag, pkcs8ShroudedKeyBag,
// certBag, safeContentsBag, ...).
ossl::Pkey ReadPkcs12(std::span<const std::uint8_t> source, const SecureString& passphrase) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return nullptr;
    ossl::Pkcs12 p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return nullptr;

    const char* password = passphrase.c_str();
    if (PKCS12_mac_present(p12.get()) == 1) {
        const MacPassword mac = CheckMac(p12.get(), passphrase);
        if (!mac.ok) return nullptr;
        password = mac.text;
    }
    ossl::Pkey slot;
    // A key found before the walk stopped still counts.
    (void)ReadPkcs12Keys(p12.get(), password, static_cast<int>(passphrase.size()), slot);
    return slot;
}

// DER EncryptedPrivateKeyInfo: SEQUENCE { encryptionAlgorithm
// AlgorithmIdentifier (a PKCS#5 or PKCS#12 scheme), encryptedData OCTET
// STRING } around a PKCS#8 PrivateKeyInfo. An unencrypted PrivateKeyInfo is
// not read here.
ossl::Pkey ReadEncryptedPkcs8Der(std::span<const std::uint8_t> source, const SecureString& passphrase) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return nullptr;
    ossl::X509Sig sig(d2i_PKCS8_bio(bio.get(), nullptr));
    if (!sig) return nullptr;
    ossl::Pkcs8Info info(PKCS8_decrypt_ex(sig.get(), passphrase.c_str(), static_cast<int>(passphrase.size()),
                                          ossl::LegacyContext(), nullptr));
    if (!info) return nullptr;
    return ossl::Pkey(EVP_PKCS82PKEY(info.get()));
}

// DER PrivateKeyInfo in the clear, for the key types that came after RSA and
// DSA (ECDSA, Ed25519): the RSA and DSA keys of such a file stay unread, as
// they always were.
ossl::Pkey ReadClearPkcs8DerOfNewTypes(std::span<const std::uint8_t> source) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return nullptr;
    ossl::Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO_bio(bio.get(), nullptr));
    if (!info) return nullptr;
    ossl::Pkey key(EVP_PKCS82PKEY(info.get()));
    if (!key || !(EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_is_a(key.get(), "ED25519"))) return nullptr;
    return key;
}

// A later key releases the one found before it.
bool PutKey(ossl::Pkey key, ossl::Pkey& slot) {
    if (!key) return false;
    slot = std::move(key);
    return true;
}

bool ReadNestedBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* passphrase, int length,
                    ossl::Pkey& slot) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        if (!ReadPkcs12Bag(sk_PKCS12_SAFEBAG_value(bags, i), passphrase, length, slot)) return false;
    }
    return true;
}

// The bags of one ContentInfo of the authenticated safe; null when they
// cannot be had. Content types other than data and encrypted data are
// skipped: `skipped` is set and null returned.
ossl::SafeBagStack UnpackContent(PKCS7* content, const char* passphrase, int length, bool& skipped) {
    skipped = false;
    switch (OBJ_obj2nid(content->type)) {
        case NID_pkcs7_data:
            return ossl::SafeBagStack(PKCS12_unpack_p7data(content));
        case NID_pkcs7_encrypted: {
            if (ossl::SafeBagStack bags(PKCS12_unpack_p7encdata(content, passphrase, length)); bags)
                return bags;
            // The MAC has accepted the pass phrase by now, so a failure here
            // may be an old cipher the default context lacks: once more with
            // the legacy provider there.
            ossl::EnsureLegacyInDefaultContext();
            return ossl::SafeBagStack(PKCS12_unpack_p7encdata(content, passphrase, length));
        }
        default:
            skipped = true;
            return nullptr;
    }
}

}  // namespace

bool ReadPkcs12Keys(PKCS12* p12, const char* passphrase, int length, ossl::Pkey& slot) {
    ossl::Pkcs7Stack contents(PKCS12_unpack_authsafes(p12));
    if (!contents) return false;
    for (int i = 0; i < sk_PKCS7_num(contents.get()); ++i) {
        bool skipped = false;
        ossl::SafeBagStack bags =
            UnpackContent(sk_PKCS7_value(contents.get(), i), passphrase, length, skipped);
        if (skipped) continue;
        // Damaged data or a wrong pass phrase: later contents are not read.
        if (!bags) return false;
        if (!ReadNestedBags(bags.get(), passphrase, length, slot)) return false;
    }
    return true;
}

bool ReadPkcs12Bag(const PKCS12_SAFEBAG* bag, const char* passphrase, int length, ossl::Pkey& slot) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            return PutKey(ossl::Pkey(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag))), slot);
        case NID_pkcs8ShroudedKeyBag: {
            ossl::Pkcs8Info info(
                PKCS12_decrypt_skey_ex(bag, passphrase, length, ossl::LegacyContext(), nullptr));
            if (!info) return false;
            return PutKey(ossl::Pkey(EVP_PKCS82PKEY(info.get())), slot);
        }
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
            // Certificates are decoded to check them, then dropped.
            ossl::X509Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
            return cert != nullptr;
        }
        case NID_safeContentsBag:
            return ReadNestedBags(PKCS12_SAFEBAG_get0_safes(bag), passphrase, length, slot);
        default:
            return true;
    }
}

PemPkcsResult ReadPemPkcsPrivateKey(std::span<const std::uint8_t> source, std::string_view passphrase) {
    SecureString pass(passphrase);
    if (source.size() > kMaxSourceLength || pass.size() > kMaxSourceLength) return {};

    if (MayHoldPem(source))
        if (ossl::Pkey key = ReadPem(source, pass)) return {std::move(key), KeySource::Pem};
    if (MayBeDer(source)) {
        if (ossl::Pkey key = ReadPkcs12(source, pass)) return {std::move(key), KeySource::Pkcs12};
        if (ossl::Pkey key = ReadEncryptedPkcs8Der(source, pass))
            return {std::move(key), KeySource::Pkcs8Der};
        if (ossl::Pkey key = ReadClearPkcs8DerOfNewTypes(source))
            return {std::move(key), KeySource::Pkcs8Der};
    }
    return {};
}

// RSA, DSA and EC keys have a traditional PEM form of their own; Ed25519
// keys have only PKCS#8.
static bool HasTraditionalForm(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "DSA") || EVP_PKEY_is_a(key, "EC");
}

bool WritePkcs8PrivateKey(BIO* out, const EVP_PKEY* key, std::string_view passphrase) {
    if (out == nullptr || key == nullptr || passphrase.size() > kMaxSourceLength) return false;
    ossl::Pkcs8Info info(EVP_PKEY2PKCS8(key));
    if (!info) return false;
    if (passphrase.empty()) return PEM_write_bio_PKCS8_PRIV_KEY_INFO(out, info.get()) == 1;
    // PBES2: AES-256-CBC under PBKDF2-HMAC-SHA-256 with a fresh salt.
    ossl::X509Sig sealed(PKCS8_encrypt_ex(-1, EVP_aes_256_cbc(), passphrase.data(),
                                          static_cast<int>(passphrase.size()), nullptr, 0, kPkcs8Iterations,
                                          info.get(), nullptr, nullptr));
    return sealed && PEM_write_bio_PKCS8(out, sealed.get()) == 1;
}

bool WritePemPrivateKey(BIO* out, const EVP_PKEY* key, std::string_view passphrase) {
    if (out == nullptr || key == nullptr || passphrase.size() > kMaxSourceLength) return false;
    // Traditional PEM encryption: Proc-Type and DEK-Info headers, the key
    // derived by the library from the pass phrase and the IV.
    const auto* kstr =
        passphrase.empty() ? nullptr : reinterpret_cast<const unsigned char*>(passphrase.data());
    if (!HasTraditionalForm(key)) return WritePkcs8PrivateKey(out, key, passphrase);
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_des_ede3_cfb();
    return PEM_write_bio_PrivateKey_traditional(out, key, cipher, kstr, static_cast<int>(passphrase.size()),
                                                nullptr, nullptr) == 1;
}

}  // namespace varnel
