// What a text that no reader took looks like, and what the headers of an
// encrypted key file say (cipher, key derivation, key type), as far as they
// can be read without the pass phrase: for the messages and the JSON of a
// file that did not load, and for knowing a file is encrypted when its
// reader cannot say so itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnel::cli {

struct KeyFacts {
    std::string looks_like;  // "an OpenSSH public key", "a PEM CERTIFICATE block", ... ; empty: unknown
    std::string hint;        // what to do with it instead; may be empty
    bool encrypted = false;  // the headers say the key is encrypted
    std::string cipher;      // as the file names it; empty when not known
    std::string kdf;
    std::string key_type;  // the SSH type name the file names
};

KeyFacts DescribeKeyText(std::span<const std::uint8_t> text);

}  // namespace varnel::cli
