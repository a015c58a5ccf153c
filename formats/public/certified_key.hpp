// The key inside an OpenSSH certificate. A certificate blob is
//
//   string  certificate type ("ssh-ed25519-cert-v01@openssh.com", ...)
//   string  nonce
//   ...     the subject key's public fields, as its plain blob has them
//           after the type name (RSA: e, n; DSA: p, q, g, y; ECDSA: curve,
//           point; Ed25519: the point)
//   ...     the certificate's own fields and the CA's signature
//
// Each certificate type names its plain key type and how many string fields
// of that key follow the nonce: the plain blob is that name and those fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

#include "model/key.hpp"
#include "ssh/reader.hpp"

namespace varnel {

struct CertifiedType {
    std::string_view name;      // the certificate type
    std::string_view key_name;  // the subject key's type
    std::size_t fields;         // string fields of the subject key after the nonce
};

// The row of a certificate type name; null for a name that is none.
const CertifiedType* FindCertifiedType(std::string_view name) noexcept;
// The certificate type of a plain key type; null when none has one.
const CertifiedType* CertifiedTypeOfKey(std::string_view key_name) noexcept;

// Reads the type, the nonce and the subject key's fields from `in`, which
// is left at the serial. The plain blob of the subject key comes out in
// `key_blob`.
Result<Key> ReadCertifiedKey(ByteReader& in, std::span<const std::uint8_t>& nonce, Bytes& key_blob);

// One "type Base64 [comment]" line holding a certificate.
struct CertificateLine {
    Key key;  // the subject key, the line's comment in key.comment
    Bytes blob;
};
Result<CertificateLine> ReadCertificateLine(std::string_view line);

}  // namespace varnel
