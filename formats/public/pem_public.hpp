// The PEM "PUBLIC KEY" block: an X.509 SubjectPublicKeyInfo, for RSA keys
// too (not the bare PKCS#1 RSAPublicKey).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <openssl/bio.h>

#include "crypto/ossl.hpp"
#include "model/key.hpp"

namespace varnel {

// The first "PUBLIC KEY" block of `text`; null when there is none or it does
// not decode. An encrypted block is never read (the pass phrase is empty and
// no prompt is shown).
ossl::Pkey ReadPemPublicKey(std::span<const std::uint8_t> text);

// Writes the public half of `key` as a "PUBLIC KEY" block. False when the
// library writer fails.
bool WritePemPublicKey(BIO* out, const EVP_PKEY* key);

}  // namespace varnel

namespace varnel {

// The "PUBLIC KEY" text of the key's public half; none when the crypto
// library cannot write the key.
std::optional<std::string> PemPublicKeyText(const Key& key);

// The first "RSA PUBLIC KEY" block of `text` (PKCS#1 RSAPublicKey, as
// `openssl rsa -RSAPublicKey_out` writes it); null when there is none or it
// does not decode.
ossl::Pkey ReadPemRsaPublicKey(std::span<const std::uint8_t> text);

}  // namespace varnel
