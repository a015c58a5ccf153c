// The private key files the component writes, in memory: each format's text
// for one key, to be written to a file by the atomic writer or handed out.
#pragma once

#include <string_view>

#include <varnel/keys.hpp>

#include "model/key.hpp"

namespace varnel {

// The file text of `key` (a complete private key) in `format`, encrypted when
// `passphrase` is not empty. UnsupportedKeyType for a type the format cannot
// hold; UnsupportedFormat for an unknown format.
Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase);

}  // namespace varnel
