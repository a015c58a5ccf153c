// The PEM "PUBLIC KEY" block: an X.509 SubjectPublicKeyInfo, for RSA keys
// too (not the bare PKCS#1 RSAPublicKey).
#pragma once

#include <cstdint>
#include <span>

#include <openssl/bio.h>

#include "crypto/ossl.hpp"

namespace varnel {

// The first "PUBLIC KEY" block of `text`; null when there is none or it does
// not decode. An encrypted block is never read (the pass phrase is empty and
// no prompt is shown).
ossl::Pkey ReadPemPublicKey(std::span<const std::uint8_t> text);

// Writes the public half of `key` as a "PUBLIC KEY" block. False when the
// library writer fails.
bool WritePemPublicKey(BIO* out, const EVP_PKEY* key);

}  // namespace varnel
