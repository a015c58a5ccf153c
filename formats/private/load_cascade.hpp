// The private key readers in the order Load offers them a text: the crypto
// library's stage (PEM, PKCS#12, DER PKCS#8), then the component's own
// readers. The first reader that recognises the text decides the outcome.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/keys.hpp>

#include "model/key.hpp"

namespace varnel {

struct LoadedKey {
    Key key;
    KeySource source = KeySource::None;
};

// `text` is the content of a key file, or the key text itself when it was
// given in place of a file name (`in_place_of_name`). The pass phrase may be
// empty, never absent. The reason of a failure is the most telling one any
// reader gave (a reader that recognised its format speaks over the others);
// `stage`, when given, receives the stage that gave it (None when no reader
// recognised the text).
Result<LoadedKey> LoadPrivateKey(std::span<const std::uint8_t> text, bool in_place_of_name,
                                 std::string_view passphrase, KeySource* stage = nullptr);

// True for the formats Load reports with its second success status (1).
bool IsForeignFormat(KeySource source) noexcept;

}  // namespace varnel
