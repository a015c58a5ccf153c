// Reader of the VanDyke SSH2 private key file (read in the clear only).
//
// Reasons: NotKeyFile when the first line does not open with the BEGIN
// marker; Damaged for an armour without its END line, or key data cut short
// or with an empty number; UnsupportedKeyType (detail: the name) for a key
// type the component has no row for; UnsupportedFormat for a type it holds
// but whose private part this format does not lay out (only ssh-rsa and
// ssh-dss are); UnsupportedCipher (detail: the name) for an encrypted file,
// whatever the pass phrase; LimitExceeded for a number past the ceiling. A
// pass phrase is never needed, so it is never missing or wrong.
#pragma once

#include <string_view>

#include "formats/private/key_text.hpp"
#include "model/key.hpp"

namespace varnel {

Result<Key> ReadVanDykePrivateKey(const KeyText& text, std::string_view passphrase);

}  // namespace varnel
