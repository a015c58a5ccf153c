// What the rows' signing and checking share: the crypto library's signature
// of some data, the blob "string algorithm, string signature" (RFC 4253 6.6)
// around a type's signature bytes, and the DER form of the (r, s) pair that
// DSA and ECDSA signatures are.
#pragma once

#include <span>
#include <string_view>

#include "model/key_type.hpp"

namespace varnel {

// The library's signature of `data` by `key`'s private half (the key must be
// complete) over the digest `md`; null `md` for a type that hashes the data
// itself (Ed25519). DER for DSA and ECDSA.
Result<Bytes> LibrarySign(const Key& key, const EVP_MD* md, std::span<const std::uint8_t> data);

// The SSH signature blob: string `name`, string `signature`.
Bytes SignatureBlob(std::string_view name, std::span<const std::uint8_t> signature);

// The two library structures of an (r, s) signature.
enum class DerSignature { Dsa, Ecdsa };

// r and s of a DER signature; false for bytes that are not one.
bool SplitDerSignature(DerSignature form, const Bytes& der, ossl::Bignum& r, ossl::Bignum& s);
// The DER form of r and s; empty when either is null or the library fails.
Bytes JoinDerSignature(DerSignature form, ossl::Bignum r, ossl::Bignum s);

}  // namespace varnel
