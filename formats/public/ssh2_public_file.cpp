#include "formats/public/ssh2_public_file.hpp"

#include "ssh/base64.hpp"

namespace varnel {
namespace {

constexpr char kLineEnd[] = "\r\n";

}  // namespace

// ---- BEGIN SSH2 PUBLIC KEY ----            CR LF
// Base64 of the public blob, 70 characters per line, every line CR LF
// ---- END SSH2 PUBLIC KEY ----              CR LF
// No header lines and no blank lines.
std::string Ssh2PublicKeyFile(std::span<const std::uint8_t> blob) {
    std::string text = kSsh2PublicBegin;
    text += kLineEnd;
    text += WrapBase64ToString(blob);
    text += kSsh2PublicEnd;
    text += kLineEnd;
    return text;
}

}  // namespace varnel
