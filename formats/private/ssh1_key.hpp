// Reader of the SSH protocol 1 private key file (one RSA key).
#pragma once

#include <optional>
#include <string_view>

#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"

namespace varnel {

// `data` is the reader's own copy of the loaded file, followed by the 0x00
// byte that Load appends. None when the file is not such a file, uses an
// unsupported cipher, or the pass phrase is wrong.
std::optional<RsaKey> ReadSsh1PrivateKey(SshBuffer& data, std::string_view passphrase);

}  // namespace varnel
