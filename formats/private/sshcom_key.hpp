// Reader of the SSH.com encrypted private key file.
//
// Reasons: NotKeyFile when the first line does not open with the BEGIN
// marker; Damaged for an armour broken by an empty line or without its END
// line, and for key data that does not decode or is cut short;
// UnsupportedKeyType (detail: the name) for a key type other than RSA and DSA
// signature keys; LimitExceeded for Base64 text past the decode area or a
// number past the ceiling; InvalidKey for RSA primes that give no CRT
// numbers. The format has no check value: a "3des-cbc" file whose key part
// does not read after decryption is PassphraseMissing under an empty pass
// phrase and PassphraseWrongOrDamaged under any other (it cannot tell a wrong
// pass phrase from a damaged file).
#pragma once

#include <string_view>

#include "formats/private/key_text.hpp"
#include "model/key.hpp"

namespace varnel {

// The one cipher of an encrypted file.
inline constexpr std::string_view kSshComCipher = "3des-cbc";

Result<Key> ReadSshComPrivateKey(const KeyText& text, std::string_view passphrase);

}  // namespace varnel
