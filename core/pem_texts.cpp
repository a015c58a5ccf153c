#include "core/pem_texts.hpp"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>

#include "core/key_pair.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/public/pem_public.hpp"

namespace varnel {
namespace {

// Shortest pass phrase Save accepts (an empty one means no encryption).
constexpr std::size_t kMinPassphrase = 4;

// The library key for Save (with its private half) or PublicKeySave; null
// when the object holds no such key, or no full private one.
ossl::Pkey PkeyOf(const Keys& keys, std::int32_t KeyType, bool with_private) {
    const Key* key = keys.Get(KeyType);
    return key != nullptr ? ToPkey(*key, with_private) : nullptr;
}

// What `write` puts in a memory BIO, moved to `text`. The BIO's buffer is
// overwritten before it is released (the library's memory BIO also clears
// what it frees or moves; this does not rely on it).
template <class Text, class Writer>
bool WriteToText(Writer write, Text& text) {
    const ossl::Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) return false;
    BUF_MEM* memory = nullptr;
    if (BIO_get_mem_ptr(bio.get(), &memory) != 1 || memory == nullptr) return false;
    text.assign(memory->data, memory->length);
    OPENSSL_cleanse(memory->data, memory->length);
    return true;
}

}  // namespace

Status PemPrivateKeyText(const Keys& keys, std::int32_t KeyType, std::string_view passphrase,
                         SecureString& text) {
    if (!passphrase.empty() && passphrase.size() < kMinPassphrase) return kErrPasswordTooShort;
    if (!Keys::Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const ossl::Pkey pkey = PkeyOf(keys, KeyType, true);
    if (!pkey) return kErrWriteKey;
    const auto write = [&](BIO* out) { return WritePemPrivateKey(out, pkey.get(), passphrase); };
    return WriteToText(write, text) ? kOk : kErrWriteKey;
}

Status PemPublicKeyText(const Keys& keys, std::int32_t KeyType, std::string& text) {
    if (!Keys::Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const ossl::Pkey pkey = PkeyOf(keys, KeyType, false);
    if (!pkey) return kErrWriteKey;
    const auto write = [&](BIO* out) { return WritePemPublicKey(out, pkey.get()); };
    return WriteToText(write, text) ? kOk : kErrWriteKey;
}

}  // namespace varnel
