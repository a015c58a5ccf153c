#include "formats/public/certified_key.hpp"

#include <array>

#include "formats/public/text_fields.hpp"
#include "ssh/buffer.hpp"

namespace varnel {
namespace {

// The security-key types are here so that their certificates are told
// apart from damaged ones; their keys read as far as the key model has them.
constexpr std::array<CertifiedType, 8> kCertifiedTypes = {{
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
}};

}  // namespace

const CertifiedType* FindCertifiedType(std::string_view name) noexcept {
    for (const CertifiedType& row : kCertifiedTypes)
        if (row.name == name) return &row;
    return nullptr;
}

const CertifiedType* CertifiedTypeOfKey(std::string_view key_name) noexcept {
    for (const CertifiedType& row : kCertifiedTypes)
        if (row.key_name == key_name) return &row;
    return nullptr;
}

Result<Key> ReadCertifiedKey(ByteReader& in, std::span<const std::uint8_t>& nonce, Bytes& key_blob) {
    std::string_view type;
    if (!in.ReadString(type)) return MakeError(Reason::Damaged, "certificate type");
    const CertifiedType* row = FindCertifiedType(type);
    if (row == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(type));
    if (!in.ReadString(nonce)) return MakeError(Reason::Damaged, "certificate nonce");
    SshBuffer plain;
    plain.WriteText(row->key_name);
    for (std::size_t i = 0; i < row->fields; ++i) {
        std::span<const std::uint8_t> field;
        if (!in.ReadString(field)) return MakeError(Reason::Damaged, "certificate key");
        plain.WriteString(field.data(), field.size());
    }
    key_blob.assign(plain.Data(), plain.Data() + plain.Remaining());
    auto key = ReadPublicBlob(key_blob);
    if (!key) return key;
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    return key;
}

Result<CertificateLine> ReadCertificateLine(std::string_view line) {
    std::string_view rest = line;
    const std::string_view type = NextWord(rest);
    const std::string_view field = NextWord(rest);
    if (FindCertifiedType(type) == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(type));
    if (field.empty()) return MakeError(Reason::NotKeyFile);
    auto blob = DecodeBase64Field(field);
    if (!blob) return MakeError(Reason::Damaged, "the Base64 field does not decode");
    ByteReader in(*blob);
    std::string_view inner;
    if (!ByteReader(*blob).ReadString(inner)) return MakeError(Reason::Damaged, "certificate type");
    if (inner != type)
        return MakeError(Reason::WrongKeyType,
                         "the line says " + std::string(type) + ", the certificate is " + std::string(inner));
    std::span<const std::uint8_t> nonce;
    Bytes key_blob;
    auto key = ReadCertifiedKey(in, nonce, key_blob);
    if (!key) return std::move(key).error();
    key->comment = std::string(TrimBlanks(rest));
    return CertificateLine{std::move(*key), Bytes(blob->begin(), blob->end())};
}

}  // namespace varnel
