// The XML key text: RSAKeyValue / DSAKeyValue with each number as Base64 of
// its big-endian magnitude. Written and scanned by the component itself, not
// by an XML library.
#pragma once

#include "model/key.hpp"

#include <optional>
#include <string_view>

#include <openssl/bn.h>

#include <varnel/secure.hpp>

#include "crypto/key_numbers.hpp"

namespace varnel {

// Largest decoded number value the reader takes, in bytes.
inline constexpr std::size_t kXmlNumberArea = 8192;

// One element found by the scanner: views into the scanned text.
struct XmlElement {
    std::string_view name;
    std::string_view content;
};

// Appends "<name>Base64</name>", or nothing for an absent or zero number.
void WriteXmlNumber(SecureString& text, std::string_view name, const BIGNUM* number);

// The next element of `unread`, which is consumed up to and including the
// element's closing tag. None (nothing consumed) when there is no "<", no ">"
// after it, an empty name, no closing tag of exactly that spelling, or an
// empty content.
std::optional<XmlElement> FindXmlElement(std::string_view& unread);

// Replaces `slot` with the number whose Base64 text is `content` (read as a
// view: the first blank-delimited word); leaves it as it was when nothing
// decodes.
void ReadXmlNumber(std::string_view content, ossl::Bignum& slot);

// The whole texts. DSA keeps its historical element use: X holds the public
// value y, Y the private value x.
SecureString RsaKeyToXml(const RsaKey& key, bool include_private);
SecureString DsaKeyToXml(const DsaKey& key, bool include_private);

// The XML form of a key: RSA and DSA only (UnsupportedKeyType otherwise);
// NoPrivateKey for a key without its private number.
Result<SecureString> KeyToXml(const Key& key, bool include_private);
// The same without the rule for keys without their private number: such a
// key is written with its public numbers (and only those) whatever
// `include_private` says.
Result<SecureString> XmlOfKey(const Key& key, bool include_private);

// Scans an XML key text. Bytes outside 0x21..0x7F (whitespace, control
// characters, everything from 0x80 up) are dropped first (into one wiped
// copy, the scanner's only one). Reasons: NotKeyFile for a text without an
// element; UnsupportedKeyType (detail: the element's name) for an outer
// element neither RSAKeyValue nor DSAKeyValue; Damaged when the public
// numbers are not all there. A number that does not decode, or decodes past
// kXmlNumberArea, is left out (a missing private number gives a public key).
Result<Key> ReadXmlKey(std::string_view xml);

}  // namespace varnel
