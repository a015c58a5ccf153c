// The public key texts and the XML form of the key pair.
#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/xml_key.hpp"
#include "ssh/key_blob.hpp"

namespace varnel {
namespace {

// The public blob of the selected key; none when the key is not held.
std::optional<Bytes> PublicBlob(const Keys::Impl& pair, std::int32_t KeyType) {
    SshBuffer blob;
    if (KeyType == RSAkey && pair.rsa && pair.rsa->HasPublic()) {
        WritePublicBlob(*pair.rsa, blob);
    } else if (KeyType == DSAkey && pair.dsa && pair.dsa->HasPublic()) {
        WritePublicBlob(*pair.dsa, blob);
    } else {
        return std::nullopt;
    }
    return Bytes(blob.Data(), blob.Data() + blob.Remaining());
}

}  // namespace

Status Keys::PublicKeySSH(std::int32_t KeyType, std::string& result) const {
    const auto blob = PublicBlob(*impl_, KeyType);
    if (!blob) return kErrInvalidKeyType;
    result = Ssh2PublicKeyFile(*blob);
    return kOk;
}

Status Keys::PublicKeyRSA1(std::string& result) const {
    if (!impl_->rsa) return kErrInvalidKeyType;
    auto line = Ssh1PublicKeyLine(*impl_->rsa);
    if (!line) return kErrInvalidKeyType;
    result = std::move(*line);
    return kOk;
}

Status Keys::ToXmlString(std::int32_t KeyType, bool IncludePrivate, SecureString& result) const {
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    if (!impl_->Holds(KeyType)) return kErrNotLoaded;
    // A key without its private number is not written at all, whatever
    // IncludePrivate says.
    if (KeyType == RSAkey) {
        if (!impl_->rsa->HasPrivate()) return kErrPublicOnly;
        result = RsaKeyToXml(*impl_->rsa, IncludePrivate);
    } else {
        if (!impl_->dsa->HasPrivate()) return kErrPublicOnly;
        result = DsaKeyToXml(*impl_->dsa, IncludePrivate);
    }
    return kOk;
}

// Only a complete scan changes the pair, and only the key of the type read.
Status Keys::FromXmlString(std::string_view XmlKey) {
    auto parsed = ParseXmlKey(XmlKey);
    switch (parsed.kind) {
        case ParsedXmlKey::Kind::Rsa:
            impl_->rsa = std::move(parsed.rsa);
            return kOk;
        case ParsedXmlKey::Kind::Dsa:
            impl_->dsa = std::move(parsed.dsa);
            return kOk;
        case ParsedXmlKey::Kind::UnknownType:
            return kErrInvalidKeyType;
        case ParsedXmlKey::Kind::NoElement:
        case ParsedXmlKey::Kind::Incomplete:
            break;
    }
    return kErrXmlImport;
}

}  // namespace varnel
