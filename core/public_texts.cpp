// The public key texts and the XML form of the key pair.
#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>

#include "core/key_pair.hpp"

namespace varnel {
namespace {

// The held key without its comment: the automation interface's public texts
// carry none.
const SshKey* Uncommented(const detail::KeysState& state, std::int32_t type, std::optional<SshKey>& copy) {
    const SshKey* key = state.Held(type);
    if (key == nullptr) return nullptr;
    copy = key->PublicOnly();
    copy->SetComment({});
    return &*copy;
}

}  // namespace

Status Keys::PublicKeySSH(std::int32_t KeyType, std::string& result) const {
    std::optional<SshKey> copy;
    const SshKey* key = Uncommented(*state_, KeyType, copy);
    if (key == nullptr) return kErrInvalidKeyType;
    auto text = EncodePublicKey(*key, PublicFormat::Rfc4716);
    if (!text) return kErrInvalidKeyType;
    result = std::move(*text);
    return kOk;
}

Status Keys::PublicKeyRSA1(std::string& result) const {
    std::optional<SshKey> copy;
    const SshKey* key = Uncommented(*state_, RSAkey, copy);
    if (key == nullptr) return kErrInvalidKeyType;
    auto line = EncodePublicKey(*key, PublicFormat::Ssh1);
    if (!line) return kErrInvalidKeyType;
    line->pop_back();  // its line end
    result = std::move(*line);
    return kOk;
}

Status Keys::ToXmlString(std::int32_t KeyType, bool IncludePrivate, SecureString& result) const {
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    const SshKey* key = state_->Held(KeyType);
    if (key == nullptr) return kErrNotLoaded;
    // A key without its private number is not written at all, whatever
    // IncludePrivate says. The XML form has RSA and DSA elements only.
    auto xml = EncodeXmlKey(*key, IncludePrivate);
    if (!xml && xml.reason() != Reason::NoPrivateKey) return kErrInvalidKeyType;
    if (!key->HasPrivate()) return kErrPublicOnly;
    result = std::move(*xml);
    return kOk;
}

// Only a complete scan changes the pair, and only the key of the type read.
// Numbers past the ceiling make no key (a 40,000-bit modulus would otherwise
// be held and reported with a wrapped size).
Status Keys::FromXmlString(std::string_view XmlKey) {
    auto key = ParseXmlKey(XmlKey);
    if (!key) return key.reason() == Reason::UnsupportedKeyType ? kErrInvalidKeyType : kErrXmlImport;
    state_->Install(std::move(*key));
    return kOk;
}

}  // namespace varnel
