// SSH signatures of every key type: the blob "string algorithm, string
// signature" of RFC 4253 6.6. What differs between types (the algorithm
// names, their hashes, the layout of the signature bytes) is each type's row
// of the key type table; this file parses the blob and has the crypto library
// check what the row makes of it.
#include <openssl/evp.h>

#include <varnel/key.hpp>

#include "api/key_access.hpp"
#include "crypto/ossl.hpp"
#include "model/key_type.hpp"
#include "ssh/reader.hpp"

namespace varnel {

Result<Bytes> SignData(const SshKey& value, std::span<const std::uint8_t> data, RsaHash rsa_hash) {
    const Key& key = KeyAccess::Model(value);
    if (!key.HasPrivate() || !key.type().is_complete(key)) return MakeError(Reason::NoPrivateKey);
    return key.type().sign(key, data, rsa_hash);
}

Result<std::string> SignatureAlgorithm(std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    if (!in.ReadString(name)) return MakeError(Reason::Damaged, "signature blob");
    return std::string(name);
}

namespace {

// A plain signature blob of `key` over `data`.
Outcome VerifyPlain(const Key& key, std::span<const std::uint8_t> data,
                    std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    std::span<const std::uint8_t> bytes;
    if (!in.ReadString(name) || !in.ReadString(bytes) || !in.empty())
        return MakeError(Reason::Damaged, "signature blob");
    auto library = key.type().library_signature(key, name, bytes);
    if (!library) return std::move(library).error();
    if (library->signature.empty()) return MakeError(Reason::SignatureInvalid);

    ossl::Pkey pkey = ToPkey(key, false);
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, library->md, nullptr, pkey.get()) != 1)
        return MakeError(Reason::Failed, "verification set-up");
    if (EVP_DigestVerify(ctx.get(), library->signature.data(), library->signature.size(), data.data(),
                         data.size()) != 1)
        return MakeError(Reason::SignatureInvalid);
    return {};
}

}  // namespace

Outcome VerifySignature(const SshKey& value, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> signature) {
    const Key& key = KeyAccess::Model(value);
    // A security key's blob holds a plain signature of its authenticator's
    // key over what the authenticator signed.
    if (const auto unwrap = key.type().inner_signature) {
        auto inner = unwrap(key, data, signature);
        if (!inner) return std::move(inner).error();
        return VerifyPlain(inner->key, inner->signed_data, inner->signature);
    }
    return VerifyPlain(key, data, signature);
}

}  // namespace varnel
