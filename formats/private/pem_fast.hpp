// The quick road through the crypto library's stage of Load: the common
// PEM private key forms read by the component itself, so that a plain key
// file costs no set-up of the library's decoders.
//
// It reads one PEM block at the start of the text, in the exact layout the
// usual writers (openssl, ssh-keygen) produce, and the DER inside it:
//   RSA PRIVATE KEY   PKCS#1 RSAPrivateKey, two primes
//   DSA PRIVATE KEY   the traditional DSA sequence
//   EC PRIVATE KEY    SEC1 ECPrivateKey on P-256, P-384 or P-521
//   PRIVATE KEY       PKCS#8 PrivateKeyInfo of RSA, DSA, EC (those curves)
//                     or Ed25519; version 1 (RFC 5958 OneAsymmetricKey)
//                     with its public key, which must be the key's own
//   ENCRYPTED PRIVATE KEY   PBES2: PBKDF2 (HMAC-SHA-1 or -SHA-256) with
//                     AES-128/192/256-CBC or DES-EDE3-CBC around the above
// and the traditional Proc-Type / DEK-Info encryption (the key from MD5 of
// the pass phrase and the IV's first 8 bytes) with any cipher the library
// has in CBC, CFB, OFB or CTR mode: AES, DES-EDE3, Camellia, ARIA from the
// default context; DES, Blowfish, CAST5, RC2, SEED, DESX from the legacy
// provider, in a context of the component's own that is made the first time
// a file names one of those.
//
// Its answer is a key or nothing: nothing means "not one of mine", and the
// caller then asks the library exactly as before, so every doubt (another
// layout, a wrong pass phrase, a number of unusual form, a refused cipher)
// changes only the time a load takes, never its result. A key it returns is
// the key the library's stage reads from the same text (where the library
// itself cannot decrypt an old cipher or read OneAsymmetricKey, that stage
// hands the block to the same decryption and reader).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <varnel/secure.hpp>

#include "model/key.hpp"

namespace varnel {

// `refused`, when given, receives the answer for a key it derived the key
// of and could not decrypt (PassphraseWrongOrDamaged): the library would
// derive again only to give the same.
std::optional<Key> ReadPemFast(std::span<const std::uint8_t> source, std::string_view passphrase,
                               Error* refused = nullptr);

// The same reader's PKCS#8 PrivateKeyInfo (DER, decrypted), for the other
// stages that hold one (PKCS#12, DER PKCS#8): a key, or nothing for a form
// it leaves to the library.
std::optional<Key> ReadPrivateKeyInfoDer(std::span<const std::uint8_t> der);
// True when the whole text is shaped as a DER PrivateKeyInfo or
// OneAsymmetricKey (version 0 or 1, an algorithm, the private key), whether
// or not its key reads.
bool LooksLikePrivateKeyInfoDer(std::span<const std::uint8_t> der);

// The traditional PEM decryption above for a block the library's stage has
// found: `dek_info` the value of its DEK-Info header ("DES-CBC,<IV>"), `data`
// its decoded body. Nothing for a cipher neither context has, a malformed
// IV, or a body that does not decrypt.
std::optional<SecureBytes> DecryptTraditionalPem(std::string_view dek_info,
                                                 std::span<const std::uint8_t> data,
                                                 std::string_view passphrase);
// The key of a decrypted traditional block of the label ("RSA PRIVATE KEY",
// "DSA PRIVATE KEY", "EC PRIVATE KEY"), or nothing.
std::optional<Key> ReadTraditionalPemDer(std::string_view label, std::span<const std::uint8_t> der);
// True for a DEK-Info cipher name the library's default context lacks: the
// library's PEM reader, which decrypts there, cannot open such a block.
bool CipherNeedsLegacyProvider(std::string_view name);

}  // namespace varnel
