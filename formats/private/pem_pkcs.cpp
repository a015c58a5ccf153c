#include "formats/private/pem_pkcs.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <varnel/secure.hpp>

#include "crypto/digest.hpp"
#include "formats/private/der_reader.hpp"
#include "formats/private/pbe_limits.hpp"
#include "formats/private/pem_fast.hpp"
#include "model/key.hpp"

namespace varnel {
namespace {

// The component reads the PKCS#8 files it writes.
static_assert(kPkcs8Iterations <= kMaxPbeIterations);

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
// A PKCS#8 block of an old cipher (DES, Blowfish, RC2, RC4) is decoded in the
// component's own context, which has them (`legacy`); every other block in
// the default context, so that the legacy provider is loaded only for a file
// that names such a cipher.
ossl::Pkey ReadPem(std::span<const std::uint8_t> source, SecureString& passphrase, bool encrypted,
                   bool legacy) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return nullptr;
    // The traditional reader finds a DEK-Info cipher by its name.
    if (encrypted) ossl::EnsureCipherNames();
    OSSL_LIB_CTX* context = legacy ? ossl::LegacyContext() : nullptr;
    return ossl::Pkey(
        PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, CopyPassphrase, &passphrase, context, nullptr));
}

// The context a password-based scheme decrypts in: the component's own for
// an old cipher the default context lacks, else the default one.
OSSL_LIB_CTX* ContextFor(const X509_ALGOR* algorithm) {
    return CipherNeedsLegacyProvider(PbeCipherName(algorithm)) ? ossl::LegacyContext() : nullptr;
}

// The library's readers accept nothing that fails these cheap looks: a PEM
// block needs its "-----BEGIN " line, and a DER PKCS#12 or PKCS#8 structure
// starts with a SEQUENCE tag. Skipping them then changes no result and saves
// the set-up of the library's decoders, which costs some forty times more
// than reading a PuTTY or SSH.com key.
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::uint8_t kDerSequence = 0x30;

// The OpenSSH key file borrows the PEM armour but is no block the library
// reads: a text whose every block is one goes straight to its own reader.
constexpr std::string_view kOpenSshLabel = "OPENSSH PRIVATE KEY-----";

bool MayHoldPem(std::span<const std::uint8_t> source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    for (std::size_t at = text.find(kPemBegin); at != std::string_view::npos;
         at = text.find(kPemBegin, at + 1)) {
        if (text.substr(at + kPemBegin.size(), kOpenSshLabel.size()) != kOpenSshLabel) return true;
    }
    return false;
}

bool MayBeDer(std::span<const std::uint8_t> source) { return !source.empty() && source[0] == kDerSequence; }

// The labels of the private key blocks the library reads, and of the blocks
// that say what a text without one looks like.
constexpr std::string_view kEncryptedPkcs8Label = "ENCRYPTED PRIVATE KEY";
constexpr std::array<std::string_view, 5> kPrivateKeyLabels{
    "PRIVATE KEY", kEncryptedPkcs8Label, "RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY"};
constexpr std::array<std::string_view, 4> kPublicKeyLabels{"PUBLIC KEY", "RSA PUBLIC KEY", "DSA PUBLIC KEY",
                                                           "EC PUBLIC KEY"};
constexpr std::array<std::string_view, 3> kCertificateLabels{"CERTIFICATE", "X509 CERTIFICATE",
                                                             "TRUSTED CERTIFICATE"};
constexpr std::string_view kEncryptedHeader = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDekInfo = "DEK-Info: ";

template <std::size_t N>
bool IsOneOf(std::string_view label, const std::array<std::string_view, N>& labels) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// One block as the library's PEM reader hands it out; the decoded bytes live
// in the library's secure heap and are cleared when released.
struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;

    PemBlock() = default;
    PemBlock(const PemBlock&) = delete;
    PemBlock& operator=(const PemBlock&) = delete;
    ~PemBlock() {
        OPENSSL_secure_free(name);
        OPENSSL_secure_free(header);
        if (data != nullptr) OPENSSL_secure_clear_free(data, static_cast<std::size_t>(length));
    }
};

// What the PEM blocks of a text are, as far as the library's key reader
// goes: the first private key block, or what the other blocks look like.
struct PemLook {
    bool read = false;         // the armour and Base64 of the block read
    bool private_key = false;  // a block the library's key reader takes
    bool pkcs8 = false;        // "PRIVATE KEY" or "ENCRYPTED PRIVATE KEY"
    bool encrypted = false;
    PbeFacts pbe;               // the DEK-Info cipher, or what the PKCS#8 scheme names
    std::string scheme;         // the DEK-Info cipher, or the PKCS#8 scheme
    Outcome work;               // the limits of an encrypted PKCS#8 block
    bool legacy_pkcs8 = false;  // an encrypted PKCS#8 block of a cipher only the legacy provider has
    std::string looks_like;     // "a public key", "a certificate", or empty
    // A traditional block whose cipher only the legacy provider has: the
    // library's PEM reader decrypts in the default context and cannot open
    // it, so the block is kept for the component's own decryption.
    std::string legacy_label;
    std::string legacy_dek_info;
    SecureBytes legacy_body;
    // A clear "PRIVATE KEY" block, kept for the forms the library's reader
    // has no field for (OneAsymmetricKey with its public key).
    SecureBytes clear_pkcs8_body;
};

// The cipher name of a DEK-Info header ("DES-EDE3-CBC,<IV>").
std::string DekInfoCipher(std::string_view header) {
    const std::size_t at = header.find(kDekInfo);
    if (at == std::string_view::npos) return {};
    std::string_view value = header.substr(at + kDekInfo.size());
    return std::string(value.substr(0, value.find_first_of(",\r\n")));
}

// The whole value of a DEK-Info header ("DES-CBC,<IV>").
std::string DekInfoValue(std::string_view header) {
    const std::size_t at = header.find(kDekInfo);
    if (at == std::string_view::npos) return {};
    const std::string_view value = header.substr(at + kDekInfo.size());
    return std::string(value.substr(0, value.find_first_of("\r\n")));
}

// The scheme and the limits of an EncryptedPrivateKeyInfo.
void LookAtEncryptedPkcs8(const unsigned char* der, long length, PemLook& look) {
    const unsigned char* p = der;
    const ossl::X509Sig sig(d2i_X509_SIG(nullptr, &p, length));
    if (!sig) return;
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    look.work = CheckPbeWork(algorithm);
    look.legacy_pkcs8 = ContextFor(algorithm) != nullptr;
    if (algorithm != nullptr) look.scheme = OBJ_nid2sn(OBJ_obj2nid(algorithm->algorithm));
    look.pbe = DescribePbe(algorithm);
}

// The PEM blocks of a text as the component sees them: a "-----BEGIN L-----"
// line, to the end of the line of its "-----END L-----". `nul` is set for a
// NUL byte inside a block (its END line included) or anywhere after a BEGIN
// line whose END never comes: the library's readers and the component's
// would then disagree on where the block ends.
struct PemSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view label;
};

constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPemEnd = "-----END ";

std::vector<PemSpan> ScanPem(std::string_view text, bool& nul) {
    nul = false;
    std::vector<PemSpan> blocks;
    std::size_t at = 0;
    while ((at = text.find(kPemBegin, at)) != std::string_view::npos) {
        if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') {
            at += kPemBegin.size();
            continue;
        }
        const std::size_t label_at = at + kPemBegin.size();
        const std::size_t label_end = text.find(kPemDashes, label_at);
        const std::size_t line_end = text.find_first_of("\r\n", label_at);
        if (label_end == std::string_view::npos ||
            (line_end != std::string_view::npos && label_end > line_end)) {
            at = label_at;
            continue;
        }
        PemSpan block;
        block.begin = at;
        block.label = text.substr(label_at, label_end - label_at);
        const std::string end_line =
            std::string(kPemEnd) + std::string(block.label) + std::string(kPemDashes);
        const std::size_t end_at = text.find(end_line, label_end);
        if (end_at == std::string_view::npos) {
            nul = nul || text.find('\0', at) != std::string_view::npos;
            break;
        }
        const std::size_t after = text.find('\n', end_at + end_line.size());
        block.end = after == std::string_view::npos ? text.size() : after + 1;
        if (text.substr(block.begin, block.end - block.begin).find('\0') != std::string_view::npos)
            nul = true;
        blocks.push_back(block);
        at = block.end;
    }
    return blocks;
}

// The one private key block the library is handed, and what it is.
PemLook LookAtKeyBlock(std::span<const std::uint8_t> block, PemBlock& parsed) {
    PemLook look;
    look.private_key = true;
    ossl::Bio bio = MemorySource(block);
    if (!bio) return look;
    if (PEM_read_bio_ex(bio.get(), &parsed.name, &parsed.header, &parsed.data, &parsed.length,
                        PEM_FLAG_SECURE) != 1) {
        ERR_clear_error();
        return look;
    }
    look.read = true;
    const std::string_view label(parsed.name);
    const std::string_view header(parsed.header);
    look.pkcs8 = label == kEncryptedPkcs8Label || label == kPrivateKeyLabels[0];
    if (label == kEncryptedPkcs8Label) {
        look.encrypted = true;
        LookAtEncryptedPkcs8(parsed.data, parsed.length, look);
    } else if (label == kPrivateKeyLabels[0]) {
        look.clear_pkcs8_body.assign(parsed.data, parsed.data + std::max(parsed.length, 0L));
    } else if (header.find(kEncryptedHeader) != std::string_view::npos) {
        look.encrypted = true;
        look.scheme = DekInfoCipher(header);
        if (CipherNeedsLegacyProvider(look.scheme)) {
            look.legacy_label = std::string(label);
            look.legacy_dek_info = DekInfoValue(header);
            look.legacy_body.assign(parsed.data, parsed.data + std::max(parsed.length, 0L));
        }
        look.pbe.cipher = look.scheme;
    }
    return look;
}

// What the first private key block of a text is (or, without one, what the
// other blocks look like).
PemLook LookAtPem(std::span<const std::uint8_t> source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    bool nul = false;
    PemLook look;
    for (const PemSpan& block : ScanPem(text, nul)) {
        if (IsOneOf(block.label, kPrivateKeyLabels)) {
            PemBlock parsed;
            PemLook key = LookAtKeyBlock(source.subspan(block.begin, block.end - block.begin), parsed);
            key.looks_like = std::move(look.looks_like);
            return key;
        }
        if (look.looks_like.empty() && IsOneOf(block.label, kPublicKeyLabels))
            look.looks_like = "a public key";
        if (look.looks_like.empty() && IsOneOf(block.label, kCertificateLabels))
            look.looks_like = "a certificate";
    }
    return look;
}

// An encrypted key that did not open: without a pass phrase it is missing;
// with one, a failed decryption cannot be told from damage.
Error NotOpened(const std::string& scheme, const SecureString& passphrase) {
    return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrongOrDamaged,
                     scheme);
}

std::string SchemeOf(const X509_SIG* sig) {
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig, &algorithm, nullptr);
    return algorithm != nullptr ? OBJ_nid2sn(OBJ_obj2nid(algorithm->algorithm)) : "";
}

ossl::Pkey PkeyOfInfo(const PKCS8_PRIV_KEY_INFO* info);

// An EncryptedPrivateKeyInfo opened with one derivation, charged to the
// load's budget before it runs (the library's decoder chain would derive
// again for each decoder it tries when the pass phrase is wrong).
Result<ossl::Pkey> DecryptPkcs8(const X509_SIG* sig, const SecureString& passphrase) {
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig, &algorithm, nullptr);
    if (auto charged = ChargePbeWork(algorithm); !charged) return std::move(charged).error();
    ossl::Pkcs8Info info(PKCS8_decrypt_ex(sig, passphrase.c_str(), static_cast<int>(passphrase.size()),
                                          ContextFor(algorithm), nullptr));
    if (!info) return NotOpened(SchemeOf(sig), passphrase);
    ossl::Pkey key = PkeyOfInfo(info.get());
    if (!key) return MakeError(Reason::Damaged, "PKCS#8 private key");
    return key;
}

// PEM: the first block labelled as a private key, and only that block, is
// handed to the library (the limits checked are those of the block it
// reads). Blocks of other labels before it tell what a text without a key
// looks like.

// A traditional block of a legacy cipher, decrypted by the component (the
// same decryption as the library's, in the context that has the cipher).
Result<ossl::Pkey> ReadLegacyTraditional(const PemLook& look, const SecureString& passphrase) {
    // No pass phrase opens a traditional block, in the library as here.
    if (passphrase.empty()) return NotOpened(look.scheme, passphrase);
    if (auto plain = DecryptTraditionalPem(look.legacy_dek_info, look.legacy_body, passphrase)) {
        if (auto key = ReadTraditionalPemDer(look.legacy_label, *plain)) {
            if (ossl::Pkey pkey = ToPkey(*key, true)) return pkey;
        }
    }
    return NotOpened(look.scheme, passphrase);
}

Result<ossl::Pkey> ReadPemStage(std::span<const std::uint8_t> source, SecureString& passphrase) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    bool nul = false;
    const std::vector<PemSpan> blocks = ScanPem(text, nul);
    if (nul) return MakeError(Reason::Damaged, "a NUL byte inside the PEM armour");
    std::string looks_like;
    const PemSpan* key_block = nullptr;
    for (const PemSpan& block : blocks) {
        if (IsOneOf(block.label, kPrivateKeyLabels)) {
            key_block = &block;
            break;
        }
        if (looks_like.empty() && IsOneOf(block.label, kPublicKeyLabels)) looks_like = "a public key";
        if (looks_like.empty() && IsOneOf(block.label, kCertificateLabels)) looks_like = "a certificate";
    }
    if (key_block == nullptr) return MakeError(Reason::NotKeyFile, looks_like);
    const std::span<const std::uint8_t> block =
        source.subspan(key_block->begin, key_block->end - key_block->begin);
    PemBlock parsed;
    const PemLook look = LookAtKeyBlock(block, parsed);
    // The crypto library is handed only a block whose limits were checked:
    // one whose armour or Base64 the check could not read is not handed on
    // (the library's own reader is laxer, and would derive whatever key the
    // block names, unchecked).
    if (!look.read) return MakeError(Reason::Damaged, "PEM private key");
    if (!look.work) return look.work.error();
    // A missing pass phrase derives nothing.
    if (look.encrypted && passphrase.empty()) return MakeError(Reason::PassphraseMissing, look.scheme);
    if (!look.legacy_label.empty()) return ReadLegacyTraditional(look, passphrase);
    if (key_block->label == kEncryptedPkcs8Label && parsed.data != nullptr) {
        const unsigned char* p = parsed.data;
        const ossl::X509Sig sig(d2i_X509_SIG(nullptr, &p, parsed.length));
        if (!sig) return MakeError(Reason::Damaged, "PEM private key");
        return DecryptPkcs8(sig.get(), passphrase);
    }
    if (ossl::Pkey key = ReadPem(block, passphrase, look.encrypted, look.legacy_pkcs8)) return key;
    if (!look.clear_pkcs8_body.empty()) {
        auto key = ReadClearPkcs8DerKey(look.clear_pkcs8_body);
        if (key || key.reason() == Reason::InvalidKey) return key;
    }
    if (look.encrypted) return NotOpened(look.scheme, passphrase);
    return MakeError(Reason::Damaged, "PEM private key");
}

struct MacPassword {
    bool ok = false;
    const char* text = nullptr;  // the form of the pass phrase the MAC accepted
};

// The integrity MAC of a PKCS#12 file decides which pass phrase form the
// walk uses. Files made with an empty password carry a MAC keyed either with
// the empty string or with no password at all; both are tried.
// Each try is a derivation, charged to the load's budget first.
Result<MacPassword> CheckMac(PKCS12* p12, const SecureString& passphrase, const ASN1_INTEGER* iterations) {
    const int length = static_cast<int>(passphrase.size());
    if (auto charged = ChargeIterations(iterations); !charged) return std::move(charged).error();
    if (PKCS12_verify_mac(p12, passphrase.c_str(), length) == 1) return MacPassword{true, passphrase.c_str()};
    if (!passphrase.empty()) return MacPassword{};
    if (auto charged = ChargeIterations(iterations); !charged) return std::move(charged).error();
    if (PKCS12_verify_mac(p12, nullptr, 0) == 1) return MacPassword{true, nullptr};
    return MacPassword{};
}

constexpr char kPkcs12[] = "PKCS#12";

// The key of a decrypted PrivateKeyInfo. The library's EVP_PKCS82PKEY runs
// its DER decoder, which frees a copy of the private key without clearing
// it; so the component's own reader takes the forms it knows and the key is
// built from their numbers (parameters that are cleared when freed). Other
// forms go to the library as before.
ossl::Pkey PkeyOfInfo(const PKCS8_PRIV_KEY_INFO* info) {
    if (info == nullptr) return nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
    if (length > 0) {
        SecureBytes der(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        if (i2d_PKCS8_PRIV_KEY_INFO(info, &out) == length) {
            if (auto key = ReadPrivateKeyInfoDer(der)) {
                if (ossl::Pkey pkey = ToPkey(*key, true)) return pkey;
            }
        }
    }
    return ossl::Pkey(EVP_PKCS82PKEY(info));
}

}  // namespace

Result<ossl::Pkey> ReadClearPkcs8DerKey(std::span<const std::uint8_t> source) {
    // The component's reader first: it also takes OneAsymmetricKey with its
    // public key (RFC 5958), which the library's structure has no field for.
    // The key is checked before it becomes a library key, which keeps only
    // what the private half gives (a public key that disagrees is lost).
    if (auto key = ReadPrivateKeyInfoDer(source)) {
        if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
        if (ossl::Pkey pkey = ToPkey(*key, true)) return pkey;
    }
    ossl::Bio bio = MemorySource(source);
    if (!bio) return MakeError(Reason::NotKeyFile);
    ossl::Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO_bio(bio.get(), nullptr));
    if (!info) return MakeError(Reason::NotKeyFile);
    ossl::Pkey pkey = PkeyOfInfo(info.get());
    if (!pkey) return MakeError(Reason::Damaged, "DER PKCS#8 private key");
    return pkey;
}

namespace {

// PKCS#12 read by the component itself, down to the SafeContents. The
// library's PKCS12 object keeps the authenticated safe, and every plain-data
// content in it, as octet strings that it frees uncleared; a key bag in the
// clear would stay behind in them. So the PFX is walked here over the
// caller's bytes, the MAC computed over the safe in place, and only the
// SafeContents (or an encrypted content, which holds ciphertext) handed to
// the library's decoder, whose key structures clear themselves when freed.
// A file this strict walk does not take (BER, a digest or layout it does not
// know) goes to the library's reader as before, before any derivation runs.

constexpr std::uint64_t kPfxVersion = 3;
// A PKCS#12 file is at most the 10 MiB a key file may be: three length
// bytes reach 16 MiB.
constexpr std::size_t kPfxLengthBytes = 3;
// ContentInfos the walk takes in one authenticated safe: the writers put
// two (the certificates, the key). A safe of more goes to the library's
// reader; the work either road does is bounded by the load's budget.
constexpr std::size_t kMaxPfxContents = 64;

constexpr std::array<std::uint8_t, 9> kOidData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};

struct MacDigest {
    std::span<const std::uint8_t> oid;
    DigestKind kind;
};
constexpr std::array<std::uint8_t, 5> kOidSha1{0x2b, 0x0e, 0x03, 0x02, 0x1a};
constexpr std::array<std::uint8_t, 9> kOidSha256{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr std::array<std::uint8_t, 9> kOidSha512{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const std::array<MacDigest, 3> kMacDigests{
    {{kOidSha1, DigestKind::Sha1}, {kOidSha256, DigestKind::Sha256}, {kOidSha512, DigestKind::Sha512}}};

struct PfxContent {
    bool data = false;
    std::span<const std::uint8_t> safe_contents;  // data: the SafeContents DER
    ossl::Pkcs7 other;                            // any other type, decoded (no clear key in it)
};

struct Pfx {
    std::span<const std::uint8_t> auth_safe;  // the octets the MAC covers
    std::vector<PfxContent> contents;
    bool has_mac = false;
    DigestKind digest = DigestKind::Sha1;
    std::span<const std::uint8_t> mac;
    std::span<const std::uint8_t> salt;
    std::uint64_t iterations = 1;  // DEFAULT 1
};

// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING,
//                        iterations INTEGER DEFAULT 1 }
bool ReadMacData(DerReader mac_data, Pfx& pfx) {
    DerReader digest_info;
    DerReader algorithm;
    std::span<const std::uint8_t> oid;
    if (!mac_data.Read(der::kSequence, digest_info) || !digest_info.Read(der::kSequence, algorithm) ||
        !algorithm.Read(der::kOid, oid))
        return false;
    if (!algorithm.empty() && !algorithm.ReadNull()) return false;
    const auto known = std::find_if(kMacDigests.begin(), kMacDigests.end(), [&](const MacDigest& d) {
        return std::equal(oid.begin(), oid.end(), d.oid.begin(), d.oid.end());
    });
    if (known == kMacDigests.end() || !algorithm.empty()) return false;
    if (!digest_info.Read(der::kOctetString, pfx.mac) || !digest_info.empty() ||
        !mac_data.Read(der::kOctetString, pfx.salt))
        return false;
    if (!mac_data.empty() && !mac_data.ReadSmall(UINT64_MAX, pfx.iterations)) return false;
    pfx.digest = known->kind;
    pfx.has_mac = true;
    return mac_data.empty();
}

// ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY }.
// Plain data is kept as a view of its SafeContents; every other type is
// decoded by the library now (as its own reader would, so that a content it
// refuses sends the file there).
bool ReadContentInfo(DerReader& safe, PfxContent& content) {
    DerReader probe = safe;
    DerReader info;
    std::span<const std::uint8_t> whole = probe.Rest();
    if (!probe.Read(der::kSequence, info)) return false;
    whole = whole.first(whole.size() - probe.Rest().size());
    DerReader explicit_content;
    if (info.ReadOid(kOidData)) {
        if (!info.Read(der::ContextTag(0), explicit_content) || !info.empty() ||
            !explicit_content.Read(der::kOctetString, content.safe_contents) || !explicit_content.empty())
            return false;
        content.data = true;
    } else {
        const unsigned char* p = whole.data();
        content.other.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(whole.size())));
        if (!content.other) return false;
    }
    safe = probe;
    return true;
}

// PFX ::= SEQUENCE { version INTEGER (3), authSafe ContentInfo (data),
//                    macData MacData OPTIONAL }; the authSafe's octets are
// AuthenticatedSafe ::= SEQUENCE OF ContentInfo. Bytes after the PFX are
// ignored, as the library ignores them.
bool ReadPfx(std::span<const std::uint8_t> source, Pfx& pfx) {
    DerReader in(source, kPfxLengthBytes);
    DerReader body;
    DerReader auth_info;
    DerReader explicit_safe;
    if (!in.Read(der::kSequence, body) || !body.ReadExact(kPfxVersion) ||
        !body.Read(der::kSequence, auth_info) || !auth_info.ReadOid(kOidData) ||
        !auth_info.Read(der::ContextTag(0), explicit_safe) || !auth_info.empty() ||
        !explicit_safe.Read(der::kOctetString, pfx.auth_safe) || !explicit_safe.empty())
        return false;
    if (!body.empty()) {
        DerReader mac_data;
        if (!body.Read(der::kSequence, mac_data) || !body.empty() || !ReadMacData(mac_data, pfx))
            return false;
    }
    DerReader outer(pfx.auth_safe, kPfxLengthBytes);
    DerReader safe;
    if (!outer.Read(der::kSequence, safe) || !outer.empty()) return false;
    while (!safe.empty()) {
        if (pfx.contents.size() == kMaxPfxContents) return false;
        PfxContent content;
        if (!ReadContentInfo(safe, content)) return false;
        pfx.contents.push_back(std::move(content));
    }
    return true;
}

// The MAC (RFC 7292 B.2 key, then HMAC over the safe) under one form of the
// pass phrase: `password` null for no password at all.
bool MacMatches(const Pfx& pfx, const char* password, int length) {
    const std::size_t size = DigestLength(pfx.digest);
    if (pfx.mac.size() != size || pfx.salt.size() > kMaxSourceLength) return false;
    std::array<std::uint8_t, kMaxDigestLength> key{};
    std::array<std::uint8_t, kMaxDigestLength> mac{};
    bool ok = PKCS12_key_gen_utf8(password, length, const_cast<unsigned char*>(pfx.salt.data()),
                                  static_cast<int>(pfx.salt.size()), PKCS12_MAC_ID,
                                  static_cast<int>(pfx.iterations), static_cast<int>(size), key.data(),
                                  DigestOf(pfx.digest)) == 1;
    if (ok) {
        Hmac hmac(pfx.digest, std::span<const std::uint8_t>(key.data(), size));
        hmac.Update(pfx.auth_safe);
        ok = hmac.ok() && hmac.Final(mac) && CRYPTO_memcmp(mac.data(), pfx.mac.data(), size) == 0;
    }
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(mac.data(), mac.size());
    ERR_clear_error();
    return ok;
}

// As CheckMac: the pass phrase, then (for an empty one) no password at all.
Result<MacPassword> CheckPfxMac(const Pfx& pfx, const SecureString& passphrase) {
    if (auto charged = ChargeIterations(pfx.iterations); !charged) return std::move(charged).error();
    if (MacMatches(pfx, passphrase.c_str(), static_cast<int>(passphrase.size())))
        return MacPassword{true, passphrase.c_str()};
    if (!passphrase.empty()) return MacPassword{};
    if (auto charged = ChargeIterations(pfx.iterations); !charged) return std::move(charged).error();
    if (MacMatches(pfx, nullptr, 0)) return MacPassword{true, nullptr};
    return MacPassword{};
}

Result<ossl::SafeBagStack> UnpackContent(PKCS7* content, const char* passphrase, int length, bool& skipped);
Outcome ReadNestedBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* passphrase, int length,
                       ossl::Pkey& slot, int& key_bags);

// A plain-data content's SafeContents, decoded from the caller's bytes.
Result<ossl::SafeBagStack> DecodeSafeContents(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    ossl::SafeBagStack bags(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(static_cast<void*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(PKCS12_SAFEBAGS)))));
    if (!bags) return MakeError(Reason::Damaged, "PKCS#12 content");
    return bags;
}

// The walk of ReadPkcs12Keys over the contents read here.
Outcome ReadPfxKeys(const Pfx& pfx, const char* passphrase, int length, ossl::Pkey& slot) {
    int key_bags = 0;
    for (const PfxContent& content : pfx.contents) {
        bool skipped = false;
        auto bags = content.data ? DecodeSafeContents(content.safe_contents)
                                 : UnpackContent(content.other.get(), passphrase, length, skipped);
        if (skipped) continue;
        if (!bags) return std::move(bags).error();
        if (auto read = ReadNestedBags(bags->get(), passphrase, length, slot, key_bags); !read) return read;
    }
    return {};
}

// The result of a PKCS#12 walk, as the library's reader gives it.
Result<ossl::Pkey> Pkcs12Result(const Outcome& walked, ossl::Pkey& slot, bool has_mac,
                                const SecureString& passphrase) {
    if (!walked && walked.reason() == Reason::LimitExceeded) return walked.error();
    if (slot) return std::move(slot);
    if (walked) return MakeError(Reason::NotKeyFile);
    if (has_mac) return MakeError(Reason::Damaged, "PKCS#12 contents");
    return NotOpened(kPkcs12, passphrase);
}

Result<ossl::Pkey> ReadPfxFile(const Pfx& pfx, const SecureString& passphrase) {
    const char* password = passphrase.c_str();
    if (pfx.has_mac) {
        const Result<MacPassword> checked = CheckPfxMac(pfx, passphrase);
        if (!checked) return checked.error();
        if (!checked.value().ok)
            return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrong,
                             kPkcs12);
        password = checked.value().text;
    }
    ossl::Pkey slot;
    const Outcome walked = ReadPfxKeys(pfx, password, static_cast<int>(passphrase.size()), slot);
    return Pkcs12Result(walked, slot, pfx.has_mac, passphrase);
}

// PKCS#12 (DER): PFX { version, authSafe ContentInfo, macData? }. The
// authSafe is a sequence of ContentInfos, each plain data or encrypted data,
// holding SafeContents: a sequence of safe bags (keyBag, pkcs8ShroudedKeyBag,
// certBag, safeContentsBag, ...).
Result<ossl::Pkey> ReadPkcs12(std::span<const std::uint8_t> source, const SecureString& passphrase) {
    if (Pfx pfx; ReadPfx(source, pfx)) return ReadPfxFile(pfx, passphrase);
    ossl::Bio bio = MemorySource(source);
    if (!bio) return MakeError(Reason::NotKeyFile);
    ossl::Pkcs12 p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return MakeError(Reason::NotKeyFile);

    const char* password = passphrase.c_str();
    const bool has_mac = PKCS12_mac_present(p12.get()) == 1;
    if (has_mac) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
        const Result<MacPassword> checked = CheckMac(p12.get(), passphrase, iterations);
        if (!checked) return checked.error();
        const MacPassword mac = checked.value();
        // The MAC proves the pass phrase.
        if (!mac.ok)
            return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrong,
                             kPkcs12);
        password = mac.text;
    }
    ossl::Pkey slot;
    // A key found before the walk stopped still counts.
    const Outcome walked = ReadPkcs12Keys(p12.get(), password, static_cast<int>(passphrase.size()), slot);
    return Pkcs12Result(walked, slot, has_mac, passphrase);
}

// DER EncryptedPrivateKeyInfo: SEQUENCE { encryptionAlgorithm
// AlgorithmIdentifier (a PKCS#5 or PKCS#12 scheme), encryptedData OCTET
// STRING } around a PKCS#8 PrivateKeyInfo. An unencrypted PrivateKeyInfo is
// not read here.
Result<ossl::Pkey> ReadEncryptedPkcs8Der(std::span<const std::uint8_t> source,
                                         const SecureString& passphrase) {
    ossl::Bio bio = MemorySource(source);
    if (!bio) return MakeError(Reason::NotKeyFile);
    ossl::X509Sig sig(d2i_PKCS8_bio(bio.get(), nullptr));
    if (!sig) return MakeError(Reason::NotKeyFile);
    return DecryptPkcs8(sig.get(), passphrase);
}

// DER PrivateKeyInfo in the clear, for the key types that came after RSA and
// DSA (ECDSA, Ed25519): the RSA and DSA keys of such a file stay unread, as
// they always were.
Result<ossl::Pkey> ReadClearPkcs8DerOfNewTypes(std::span<const std::uint8_t> source) {
    auto key = ReadClearPkcs8DerKey(source);
    if (!key) return key;
    if (!(EVP_PKEY_is_a(key->get(), "EC") || EVP_PKEY_is_a(key->get(), "ED25519")))
        return MakeError(Reason::NotKeyFile);
    return key;
}

// Key bags one PKCS#12 file may hold: each is decoded and checked as a key
// (and a shrouded one derived), and the file's result is the last; a file
// of thousands would cost minutes for one key.
constexpr int kMaxPkcs12KeyBags = 16;

Outcome CountKeyBag(int& key_bags) {
    if (++key_bags > kMaxPkcs12KeyBags) {
        return MakeError(Reason::LimitExceeded,
                         "at most " + std::to_string(kMaxPkcs12KeyBags) + " key bags in a PKCS#12 file");
    }
    return {};
}

// A later key releases the one found before it.
Outcome PutKey(ossl::Pkey key, ossl::Pkey& slot) {
    if (!key) return MakeError(Reason::Damaged, "PKCS#12 key bag");
    slot = std::move(key);
    return {};
}

Outcome ReadNestedBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* passphrase, int length,
                       ossl::Pkey& slot, int& key_bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        if (auto read = ReadPkcs12Bag(sk_PKCS12_SAFEBAG_value(bags, i), passphrase, length, slot, key_bags);
            !read)
            return read;
    }
    return {};
}

// The bags of one ContentInfo of the authenticated safe. Content types other
// than data and encrypted data are skipped: `skipped` is set and no bags
// returned.
Result<ossl::SafeBagStack> UnpackContent(PKCS7* content, const char* passphrase, int length, bool& skipped) {
    skipped = false;
    ossl::SafeBagStack bags;
    switch (OBJ_obj2nid(content->type)) {
        case NID_pkcs7_data:
            bags.reset(PKCS12_unpack_p7data(content));
            break;
        case NID_pkcs7_encrypted: {
            const PKCS7_ENCRYPT* encrypted = content->d.encrypted;
            if (encrypted != nullptr && encrypted->enc_data != nullptr) {
                if (auto charged = ChargePbeWork(encrypted->enc_data->algorithm); !charged)
                    return std::move(charged).error();
            }
            bags.reset(PKCS12_unpack_p7encdata(content, passphrase, length));
            if (bags) break;
            // The MAC has accepted the pass phrase by now, so a failure here
            // may be an old cipher the default context lacks: once more with
            // the legacy provider there (a second derivation, charged too).
            if (encrypted != nullptr && encrypted->enc_data != nullptr) {
                if (auto charged = ChargePbeWork(encrypted->enc_data->algorithm); !charged)
                    return std::move(charged).error();
            }
            ossl::EnsureLegacyInDefaultContext();
            bags.reset(PKCS12_unpack_p7encdata(content, passphrase, length));
            break;
        }
        default:
            skipped = true;
            return bags;
    }
    if (!bags) return MakeError(Reason::Damaged, "PKCS#12 content");
    return bags;
}

}  // namespace

Outcome ReadPkcs12Keys(PKCS12* p12, const char* passphrase, int length, ossl::Pkey& slot) {
    int key_bags = 0;
    ossl::Pkcs7Stack contents(PKCS12_unpack_authsafes(p12));
    if (!contents) return MakeError(Reason::Damaged, "PKCS#12 authenticated safe");
    for (int i = 0; i < sk_PKCS7_num(contents.get()); ++i) {
        bool skipped = false;
        auto bags = UnpackContent(sk_PKCS7_value(contents.get(), i), passphrase, length, skipped);
        if (skipped) continue;
        // Damaged data or a wrong pass phrase: later contents are not read.
        if (!bags) return std::move(bags).error();
        if (auto read = ReadNestedBags(bags->get(), passphrase, length, slot, key_bags); !read) return read;
    }
    return {};
}

Outcome ReadPkcs12Bag(const PKCS12_SAFEBAG* bag, const char* passphrase, int length, ossl::Pkey& slot,
                      int& key_bags) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (auto counted = CountKeyBag(key_bags); !counted) return counted;
            return PutKey(PkeyOfInfo(PKCS12_SAFEBAG_get0_p8inf(bag)), slot);
        case NID_pkcs8ShroudedKeyBag: {
            if (auto counted = CountKeyBag(key_bags); !counted) return counted;
            const X509_ALGOR* algorithm = nullptr;
            if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag); sig != nullptr)
                X509_SIG_get0(sig, &algorithm, nullptr);
            if (auto charged = ChargePbeWork(algorithm); !charged) return charged;
            ossl::Pkcs8Info info(
                PKCS12_decrypt_skey_ex(bag, passphrase, length, ContextFor(algorithm), nullptr));
            if (!info) return MakeError(Reason::Damaged, "PKCS#12 shrouded key bag");
            return PutKey(PkeyOfInfo(info.get()), slot);
        }
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return {};
            // Certificates are decoded to check them, then dropped.
            ossl::X509Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
            if (!cert) return MakeError(Reason::Damaged, "PKCS#12 certificate");
            return {};
        }
        case NID_safeContentsBag:
            return ReadNestedBags(PKCS12_SAFEBAG_get0_safes(bag), passphrase, length, slot, key_bags);
        default:
            return {};
    }
}

std::span<const std::uint8_t> PemKeyBlock(std::span<const std::uint8_t> source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    if (text.find(kPemBegin) == std::string_view::npos) return source;
    bool nul = false;
    for (const PemSpan& block : ScanPem(text, nul)) {
        if (IsOneOf(block.label, kPrivateKeyLabels))
            return source.subspan(block.begin, block.end - block.begin);
    }
    return source;
}

Outcome CheckPemArmour(std::span<const std::uint8_t> source) {
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    if (text.find(kPemBegin) == std::string_view::npos) return {};
    bool nul = false;
    ScanPem(text, nul);
    if (nul) return MakeError(Reason::Damaged, "a NUL byte inside the PEM armour");
    return {};
}

// The most telling of two stages' reasons: one that recognised its format
// speaks over one that did not.
static void KeepMoreTelling(Error& kept, Error&& other) {
    if (kept.reason == Reason::NotKeyFile && other.reason != Reason::NotKeyFile) kept = std::move(other);
}

Result<PemPkcsResult> ReadPemPkcsPrivateKey(std::span<const std::uint8_t> source,
                                            std::string_view passphrase) {
    SecureString pass(passphrase);
    if (source.size() > kMaxSourceLength || pass.size() > kMaxSourceLength)
        return MakeError(Reason::NotKeyFile);

    Error why = MakeError(Reason::NotKeyFile);
    if (MayHoldPem(source)) {
        auto key = ReadPemStage(source, pass);
        if (key) return PemPkcsResult{std::move(*key), KeySource::Pem};
        why = std::move(key).error();
    }
    if (MayBeDer(source)) {
        auto p12 = ReadPkcs12(source, pass);
        if (p12) return PemPkcsResult{std::move(*p12), KeySource::Pkcs12};
        KeepMoreTelling(why, std::move(p12).error());
        auto p8 = ReadEncryptedPkcs8Der(source, pass);
        if (p8) return PemPkcsResult{std::move(*p8), KeySource::Pkcs8Der};
        KeepMoreTelling(why, std::move(p8).error());
        auto clear = ReadClearPkcs8DerOfNewTypes(source);
        if (clear) return PemPkcsResult{std::move(*clear), KeySource::Pkcs8Der};
        if (clear.reason() == Reason::InvalidKey) return std::move(clear).error();
    }
    return why;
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

bool WritePemPrivateKey(BIO* out, const EVP_PKEY* key, std::string_view passphrase, PemCipher cipher_choice) {
    if (out == nullptr || key == nullptr || passphrase.size() > kMaxSourceLength) return false;
    // Traditional PEM encryption: Proc-Type and DEK-Info headers, the key
    // derived by the library from the pass phrase and the IV.
    const auto* kstr =
        passphrase.empty() ? nullptr : reinterpret_cast<const unsigned char*>(passphrase.data());
    if (!HasTraditionalForm(key)) return WritePkcs8PrivateKey(out, key, passphrase);
    const EVP_CIPHER* cipher = nullptr;
    if (!passphrase.empty())
        cipher = cipher_choice == PemCipher::Aes128Cbc ? EVP_aes_128_cbc() : EVP_des_ede3_cfb();
    return PEM_write_bio_PrivateKey_traditional(out, key, cipher, kstr, static_cast<int>(passphrase.size()),
                                                nullptr, nullptr) == 1;
}

PemKeyLook LookAtPemPrivateKey(std::span<const std::uint8_t> text) {
    PemLook look = LookAtPem(text);
    return PemKeyLook{look.private_key, look.pkcs8, look.encrypted, std::move(look.pbe)};
}

PbeFacts LookAtEncryptedPkcs8Der(std::span<const std::uint8_t> der) {
    PemLook look;
    if (der.size() <= static_cast<std::size_t>(LONG_MAX))
        LookAtEncryptedPkcs8(der.data(), static_cast<long>(der.size()), look);
    return std::move(look.pbe);
}

}  // namespace varnel
