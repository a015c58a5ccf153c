#include "core/pem_texts.hpp"

#include <varnel/key_files.hpp>

#include "core/key_pair.hpp"
#include "core/keys_access.hpp"

namespace varnel {
namespace {

// The value API's format of a SaveAs format number; none for a number that
// names no format.
std::optional<PrivateFormat> FormatOf(std::int32_t format) noexcept {
    switch (format) {
        case PemFormat:
            return PrivateFormat::Pem;
        case Pkcs8Format:
            return PrivateFormat::Pkcs8;
        case OpenSshFormat:
            return PrivateFormat::OpenSsh;
        case Ppk3Format:
            return PrivateFormat::Ppk3;
        case Ppk2Format:
            return PrivateFormat::Ppk2;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace

Status PrivateKeyText(const Keys& keys, std::int32_t KeyType, std::int32_t format,
                      std::string_view passphrase, SecureString& text) {
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength) return kErrPasswordTooShort;
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    const SshKey* key = KeysAccess::Held(keys, KeyType);
    if (key == nullptr) return kErrWriteKey;
    const auto written_format = FormatOf(format);
    if (!written_format) {
        // An unknown format is refused as an invalid key type, after the
        // checks of the key itself.
        return key->HasPrivate() && key->PrivateBlob() ? kErrInvalidKeyType : kErrWriteKey;
    }
    WriteOptions options;
    options.format = *written_format;
    options.passphrase = SecureString(passphrase);
    options.pem_cipher = PemCipher::DesEde3Cfb;  // what Save has always written
    auto written = EncodePrivateKey(*key, options);
    if (!written) {
        const Reason why = written.reason();
        return why == Reason::UnsupportedKeyType || why == Reason::UnsupportedFormat ? kErrInvalidKeyType
                                                                                     : kErrWriteKey;
    }
    text.assign(written->begin(), written->end());
    return kOk;
}

Status PemPublicKeyText(const Keys& keys, std::int32_t KeyType, std::string& text) {
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    const SshKey* key = KeysAccess::Held(keys, KeyType);
    if (key == nullptr) return kErrWriteKey;
    auto pem = EncodePublicKey(*key, PublicFormat::Pem);
    if (!pem) return kErrWriteKey;
    text = std::move(*pem);
    return kOk;
}

}  // namespace varnel
