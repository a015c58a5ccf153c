// What a private key file tells without its pass phrase, as each format's
// reader finds it (formats/private/*_key.cpp), and the one place that puts
// the pieces together: the format of a text the load pipeline decided on,
// the facts of an encrypted one, and what a text no reader knows looks like.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>

#include "formats/private/key_text.hpp"
#include "model/key.hpp"

namespace varnel {

struct KeyFileFacts {
    PrivateFormat format = PrivateFormat::Unknown;
    bool encrypted = false;
    std::string cipher;  // empty when clear
    std::string kdf;
    std::vector<KdfParameter> kdf_cost;
    std::string comment;            // where the format keeps it in the clear
    std::optional<Key> public_key;  // where the format keeps it in the clear
};

// The headers of each format, read without the pass phrase. Each reader
// says NotKeyFile for a text that is not its format and the reasons of its
// full reader for a header that does not parse.
Result<KeyFileFacts> ReadOpenSshFacts(const KeyText& text);
Result<KeyFileFacts> ReadPuttyFacts(const KeyText& text);
Result<KeyFileFacts> ReadSsh1Facts(const KeyText& text);

// The format of a text the load stage `stage` decided on: PEM told apart from
// PEM PKCS#8, and the PuTTY file's version.
PrivateFormat FormatOfText(std::span<const std::uint8_t> text, KeySource stage) noexcept;

// The facts of a text the load stage `stage` found encrypted (it answered
// PassphraseMissing), as far as they can be read without the pass phrase.
KeyFileFacts EncryptedKeyFacts(std::span<const std::uint8_t> text, KeySource stage);

// The facts of a clear key of a text the load stage `stage` read.
KeyFileFacts ClearKeyFacts(std::span<const std::uint8_t> text, KeySource stage, const Key& key);

// What a text no private key reader knows looks like, for the reason's
// detail: "an OpenSSH public key", "a PEM CERTIFICATE block", "binary data";
// empty when nothing is known.
std::string DescribeUnknownText(std::span<const std::uint8_t> text);

}  // namespace varnel
