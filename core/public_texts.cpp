// The public key texts and the XML form of the key pair.
#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/xml_key.hpp"

namespace varnel {

Status Keys::PublicKeySSH(std::int32_t KeyType, std::string& result) const {
    const Key* key = impl_->Held(KeyType);
    if (key == nullptr) return kErrInvalidKeyType;
    result = Ssh2PublicKeyFile(PublicBlob(*key));
    return kOk;
}

Status Keys::PublicKeyRSA1(std::string& result) const {
    const Key* key = impl_->Held(RSAkey);
    if (key == nullptr) return kErrInvalidKeyType;
    auto line = Ssh1PublicKeyLine(key->get<RsaKey>());
    if (!line) return kErrInvalidKeyType;
    result = std::move(*line);
    return kOk;
}

Status Keys::ToXmlString(std::int32_t KeyType, bool IncludePrivate, SecureString& result) const {
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const Key* key = impl_->Held(KeyType);
    if (key == nullptr) return kErrNotLoaded;
    // A key without its private number is not written at all, whatever
    // IncludePrivate says. The XML form has RSA and DSA elements only.
    auto xml = KeyToXml(*key, IncludePrivate);
    if (!xml) return xml.reason() == Reason::NoPrivateKey ? kErrPublicOnly : kErrInvalidKeyType;
    result = std::move(*xml);
    return kOk;
}

// Only a complete scan changes the pair, and only the key of the type read.
Status Keys::FromXmlString(std::string_view XmlKey) {
    auto key = ParseXmlKey(XmlKey);
    if (!key) return key.reason() == Reason::UnsupportedKeyType ? kErrInvalidKeyType : kErrXmlImport;
    // Numbers past the ceiling make no key (a 40,000-bit modulus would
    // otherwise be held and reported with a wrapped size).
    if (!CheckKey(*key)) return kErrXmlImport;
    impl_->Install(std::move(*key));
    return kOk;
}

}  // namespace varnel
