// Reader of the PuTTY private key file, versions 1 and 2.
#pragma once

#include <optional>
#include <string_view>

#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"

namespace varnel {

// `text` is the reader's own copy of the loaded text, followed by a 0x00
// byte. On true exactly one of `rsa` and `dsa` holds a complete key; on
// false whatever they hold is to be dropped.
bool ReadPuttyPrivateKey(SshBuffer& text, std::string_view passphrase, std::optional<RsaKey>& rsa,
                         std::optional<DsaKey>& dsa);

}  // namespace varnel
