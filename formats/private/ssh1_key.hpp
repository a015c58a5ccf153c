// Reader of the SSH protocol 1 private key file (one RSA key).
//
// Reasons: NotKeyFile without the identification; UnsupportedCipher for a
// cipher number the table has no row for (puttygen's 3DES among them);
// Damaged for a file cut short or a private part that is not whole blocks;
// PassphraseMissing / PassphraseWrong when the check bytes of an encrypted
// file do not match under an empty / a given pass phrase (the check bytes
// prove it: the format repeats them for that purpose); LimitExceeded for a
// number past the ceiling; InvalidKey for primes that give no CRT numbers.
#pragma once

#include <string_view>

#include "formats/private/key_text.hpp"
#include "model/key.hpp"

namespace varnel {

// The file's bytes exactly as read (the format is binary: no line rule).
Result<Key> ReadSsh1PrivateKey(const KeyText& text, std::string_view passphrase);

}  // namespace varnel
