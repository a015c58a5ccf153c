#include "formats/public/openssh_line.hpp"

#include "formats/public/text_fields.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"

namespace varnel {

std::string OpenSshLine(const Key& key) {
    return std::string(key.type().name) + ' ' + Base64EncodeToString(PublicBlob(key));
}

std::string OpenSshLineWithComment(const Key& key) {
    std::string line = OpenSshLine(key);
    if (!key.comment.empty()) line += ' ' + key.comment;
    return line;
}

// type SP Base64(blob) [SP comment]
//   type     the SSH name of the key type; the blob starts with the same name
//   comment  the rest of the line, blanks inside kept
Result<Key> ReadOpenSshLine(std::string_view line) {
    std::string_view rest = line;
    const std::string_view type = NextWord(rest);
    const std::string_view field = NextWord(rest);
    if (type.empty() || field.empty()) return MakeError(Reason::NotKeyFile);
    const auto blob = DecodeBase64Field(field);
    if (!blob) return MakeError(Reason::Damaged, "the Base64 field does not decode");
    if (FindKeyType(type) == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(type));

    ByteReader in(*blob);
    std::string_view inner;
    if (!in.ReadString(inner)) return MakeError(Reason::Damaged, "public key blob");
    if (inner != type)
        return MakeError(Reason::WrongKeyType,
                         "the line says " + std::string(type) + ", the key is " + std::string(inner));
    auto key = ReadPublicBlob(*blob);
    if (!key) return key;
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    key->comment = std::string(TrimBlanks(rest));
    return key;
}

}  // namespace varnel
