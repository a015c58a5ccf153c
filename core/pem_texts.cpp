#include "core/pem_texts.hpp"

#include "formats/private/key_file_writer.hpp"
#include "model/key_type.hpp"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>

#include "core/key_pair.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/public/pem_public.hpp"

namespace varnel {
namespace {

// The library key for Save (with its private half) or PublicKeySave; null
// when the object holds no such key, or no full private one.
ossl::Pkey PkeyOf(const Keys& keys, std::int32_t KeyType, bool with_private) {
    const Key* key = keys.Get(KeyType);
    return key != nullptr ? ToPkey(*key, with_private) : nullptr;
}

}  // namespace

Status PrivateKeyText(const Keys& keys, std::int32_t KeyType, std::int32_t format,
                      std::string_view passphrase, SecureString& text) {
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength) return kErrPasswordTooShort;
    if (!Keys::Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const Key* key = keys.Get(KeyType);
    if (key == nullptr || !key->type().is_complete(*key)) return kErrWriteKey;
    auto written = PrivateKeyFileText(*key, static_cast<KeyFileFormat>(format), passphrase);
    if (!written) {
        const Reason why = written.reason();
        return why == Reason::UnsupportedKeyType || why == Reason::UnsupportedFormat ? kErrInvalidKeyType
                                                                                     : kErrWriteKey;
    }
    text = std::move(*written);
    return kOk;
}

Status PemPublicKeyText(const Keys& keys, std::int32_t KeyType, std::string& text) {
    if (!Keys::Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const ossl::Pkey pkey = PkeyOf(keys, KeyType, false);
    if (!pkey) return kErrWriteKey;
    const auto write = [&](BIO* out) { return WritePemPublicKey(out, pkey.get()); };
    return ossl::WriteToText(write, text) ? kOk : kErrWriteKey;
}

}  // namespace varnel
