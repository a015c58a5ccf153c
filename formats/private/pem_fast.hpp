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
//                     or Ed25519
//   ENCRYPTED PRIVATE KEY   PBES2: PBKDF2 (HMAC-SHA-1 or -SHA-256) with
//                     AES-128/192/256-CBC or DES-EDE3-CBC around the above
// and the traditional Proc-Type / DEK-Info encryption (the key from MD5 of
// the pass phrase and the IV's first 8 bytes, AES-*-CBC or DES-EDE3-CBC).
//
// Its answer is a key or nothing: nothing means "not one of mine", and the
// caller then asks the library exactly as before, so every doubt (another
// layout, a wrong pass phrase, a number of unusual form, a refused cipher)
// changes only the time a load takes, never its result. A key it returns is
// the key the library would have read from the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

}  // namespace varnel
