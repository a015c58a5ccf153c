// Reader of the PuTTY private key file, versions 1 and 2.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/result.hpp>

#include "model/key.hpp"

namespace varnel {

// `text` is the loaded text as it stands; its last line may lack its line
// end only when `last_line_may_end_the_text` (a key text given in place of
// a file name). The pass phrase may be empty.
//
// NotKeyFile when the first line is no PuTTY key file header; otherwise the
// key (with the file's comment) or why not: Damaged, PassphraseMissing,
// PassphraseWrong (the MAC of an encrypted file proves it), UnsupportedCipher,
// UnsupportedKeyType, UnsupportedFormat (another version), LimitExceeded.
Result<Key> ReadPuttyPrivateKey(std::span<const std::uint8_t> text, bool last_line_may_end_the_text,
                                std::string_view passphrase);

}  // namespace varnel
