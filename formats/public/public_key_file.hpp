// A public key file of any of the forms people keep one in, told apart by
// its content: a PEM "PUBLIC KEY" or "RSA PUBLIC KEY" block, an RFC 4716
// file, an OpenSSH line (options or host names before it allowed, as in
// authorized_keys and known_hosts), or an SSH1 line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/key.hpp"

namespace varnel {

enum class PublicKeyForm {
    Pem,      // "PUBLIC KEY" (SubjectPublicKeyInfo)
    RsaPem,   // "RSA PUBLIC KEY" (PKCS#1)
    Rfc4716,  // "---- BEGIN SSH2 PUBLIC KEY ----"
    OpenSsh,  // type Base64 [comment], one or more lines
    Ssh1,     // bits e n [comment]
};

// "public-pem", "public-pkcs1", "rfc4716", "openssh", "ssh1-public".
std::string_view PublicKeyFormName(PublicKeyForm form) noexcept;

struct PublicKeyText {
    Key key;
    PublicKeyForm form;
};

// The form the text is in, told from its start: none when it looks like
// none of them (a private key file, say). For a text of key lines it is
// OpenSsh or Ssh1 from its first line that holds something.
std::optional<PublicKeyForm> SniffPublicKeyForm(std::span<const std::uint8_t> text);

// The one key of the text, public only; for a text of key lines, the first
// line that holds something. NotKeyFile when the text is none of the
// forms; otherwise the form's reader's reason.
Result<PublicKeyText> ReadPublicKeyText(std::span<const std::uint8_t> text);

}  // namespace varnel
