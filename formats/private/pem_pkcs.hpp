// The private key formats the crypto library reads and writes itself: PEM
// (traditional and PKCS#8), PKCS#12 and DER encrypted PKCS#8 on input, the
// traditional "RSA PRIVATE KEY" / "DSA PRIVATE KEY" PEM blocks on output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/bio.h>

#include <varnel/key_files.hpp>  // PemCipher
#include <varnel/keys.hpp>

#include "crypto/ossl.hpp"
#include "formats/private/pbe_limits.hpp"

namespace varnel {

struct PemPkcsResult {
    ossl::Pkey key;                      // never null
    KeySource source = KeySource::None;  // the stage that found it
};

// The first stage of Load. `source` is the content of the key file, or the
// key text itself when no file of that name opens; it is read from memory
// only. The pass phrase may be empty, never absent. PEM is tried first, then
// PKCS#12, then a DER EncryptedPrivateKeyInfo.
//
// Reasons, as far as the library lets them be told:
//   NotKeyFile     no private key block or structure; detail "a public key"
//                  or "a certificate" when the text holds such a PEM block
//   PassphraseMissing         encrypted (Proc-Type 4,ENCRYPTED, ENCRYPTED
//                  PRIVATE KEY, PKCS#12, DER PKCS#8) and the empty pass
//                  phrase does not open it; detail: the DEK-Info cipher
//                  ("DES-EDE3-CBC") or the scheme ("PBES2")
//   PassphraseWrong           a PKCS#12 file whose MAC the pass phrase fails
//   PassphraseWrongOrDamaged  a traditional PEM or PKCS#8 key that does not
//                  decrypt (its padding check cannot tell the two apart), a
//                  PKCS#12 file without a MAC whose contents do not decrypt
//   Damaged        a clear private key block the library cannot read, a
//                  PKCS#12 file whose MAC holds but whose contents do not
//   LimitExceeded  iterations or scrypt costs past formats/private/pbe_limits.hpp,
//                  or past the load's budget (crypto/kdf_budget.hpp), refused
//                  before the derivation runs
// Only the first private key block of a PEM text is handed to the library;
// an encrypted one without a pass phrase is PassphraseMissing at once.
Result<PemPkcsResult> ReadPemPkcsPrivateKey(std::span<const std::uint8_t> source,
                                            std::string_view passphrase);

// The first private key block of a PEM text, as far as it can be told
// without the pass phrase: PKCS#8 or traditional, encrypted or not, the
// DEK-Info cipher or what the PKCS#8 scheme names.
struct PemKeyLook {
    bool found = false;
    bool pkcs8 = false;
    bool encrypted = false;
    PbeFacts pbe;
};
PemKeyLook LookAtPemPrivateKey(std::span<const std::uint8_t> text);

// What the scheme of a DER EncryptedPrivateKeyInfo names.
PbeFacts LookAtEncryptedPkcs8Der(std::span<const std::uint8_t> der);

// The PKCS#12 walk: every key found goes into `slot`, a later key replacing
// an earlier one. Damaged when the walk stopped early (a content that cannot
// be unpacked or decrypted, a bag that does not convert); the keys found
// before that stay in the slot. LimitExceeded, before its derivation runs,
// for a content or bag whose scheme asks for more work than the limits allow
// or than the load's budget has left, and for more than 16 key bags.
// `passphrase` may be null (see the MAC check). `key_bags` counts the key
// bags met so far.
Outcome ReadPkcs12Keys(PKCS12* p12, const char* passphrase, int length, ossl::Pkey& slot);
Outcome ReadPkcs12Bag(const PKCS12_SAFEBAG* bag, const char* passphrase, int length, ossl::Pkey& slot,
                      int& key_bags);

// The first private key block of a PEM text (its BEGIN line to the end of
// its END line): what the PEM stage hands the library, and what the quick
// reader is to read. The whole text when it has no such block.
std::span<const std::uint8_t> PemKeyBlock(std::span<const std::uint8_t> source);

// Refuses (Damaged) a PEM-armoured text with a NUL byte inside a block, its
// END line included, before any PEM reader sees it; success for any other
// text, binary ones included.
Outcome CheckPemArmour(std::span<const std::uint8_t> source);

// A DER PrivateKeyInfo in the clear (or OneAsymmetricKey with its public
// key) of any key type: NotKeyFile when the text is none, InvalidKey when
// its key fails the key check (a public key that is not the private key's),
// Damaged when the library cannot make a key of it. Not one of Load's stages
// for RSA and DSA keys (see load_cascade.hpp).
Result<ossl::Pkey> ReadClearPkcs8DerKey(std::span<const std::uint8_t> source);

// Writes `key` (a private key, RSA, DSA or ECDSA) to `out` as a traditional
// PEM block, encrypted with `cipher` (varnel/key_files.hpp) when
// `passphrase` is not empty. False when the library writer fails.
// Ed25519 keys, which have no traditional form, are written as PKCS#8.
bool WritePemPrivateKey(BIO* out, const EVP_PKEY* key, std::string_view passphrase,
                        PemCipher cipher = PemCipher::DesEde3Cfb);

// PBKDF2 iterations of the PKCS#8 files the component writes: the count
// OWASP's 2023 guidance gives for PBKDF2-HMAC-SHA-256, about a fifth of a
// second here; the library's own default (2048) dates from 2011.
inline constexpr int kPkcs8Iterations = 600'000;
inline constexpr std::size_t kPkcs8SaltLength = 16;

// "PRIVATE KEY", or "ENCRYPTED PRIVATE KEY" (PBES2, AES-256-CBC,
// PBKDF2-HMAC-SHA-256, kPkcs8Iterations) when `passphrase` is not empty.
bool WritePkcs8PrivateKey(BIO* out, const EVP_PKEY* key, std::string_view passphrase);

}  // namespace varnel
