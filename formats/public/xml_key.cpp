#include "formats/public/xml_key.hpp"

#include "model/key_type.hpp"

#include <algorithm>
#include <array>

#include "ssh/base64.hpp"

namespace varnel {
namespace {

// Room the encoder needs for k bytes, with slack for padding and the NUL.
constexpr std::size_t kEncodeSlack = 10;
// Bytes the reader keeps: printable ASCII without the blank, and DEL.
constexpr unsigned char kFirstKept = 0x21;
constexpr unsigned char kLastKept = 0x7F;

constexpr char kRsaOuter[] = "RSAKeyValue";
constexpr char kDsaOuter[] = "DSAKeyValue";

template <class Key>
struct NumberElement {
    const char* name;  // as written
    ossl::Bignum Key::*field;
    bool is_private;
};

// Written in this order; the reader takes any order.
constexpr std::array<NumberElement<RsaKey>, 8> kRsaElements{{
    {"Modulus", &RsaKey::n, false},
    {"Exponent", &RsaKey::e, false},
    {"P", &RsaKey::p, true},
    {"Q", &RsaKey::q, true},
    {"DP", &RsaKey::dmp1, true},
    {"DQ", &RsaKey::dmq1, true},
    {"InverseQ", &RsaKey::iqmp, true},
    {"D", &RsaKey::d, true},
}};

// X carries the public value and Y the private one: texts stored by earlier
// releases rely on this, so it stays.
constexpr std::array<NumberElement<DsaKey>, 5> kDsaElements{{
    {"P", &DsaKey::p, false},
    {"Q", &DsaKey::q, false},
    {"G", &DsaKey::g, false},
    {"X", &DsaKey::pub_key, false},
    {"Y", &DsaKey::priv_key, true},
}};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

template <class Key, std::size_t N>
SecureString KeyToXml(const Key& key, const char* outer, const std::array<NumberElement<Key>, N>& elements,
                      bool include_private) {
    SecureString text;
    text += '<';
    text += outer;
    text += '>';
    for (const auto& element : elements) {
        if (element.is_private && !include_private) continue;
        WriteXmlNumber(text, element.name, (key.*(element.field)).get());
    }
    text += "</";
    text += outer;
    text += '>';
    return text;
}

SecureString KeptBytes(std::string_view xml) {
    SecureString kept;
    kept.reserve(xml.size());
    for (const char c : xml) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= kFirstKept && byte <= kLastKept) kept += c;
    }
    return kept;
}

// Reads the children of the outer element until the scanner finds no more;
// an element it cannot take ends the scan there.
template <class Key, std::size_t N>
Key ReadNumbers(std::string_view content, const std::array<NumberElement<Key>, N>& elements) {
    Key key{};
    while (const auto child = FindXmlElement(content)) {
        for (const auto& element : elements) {
            if (EqualsIgnoringCase(child->name, element.name))
                ReadXmlNumber(child->content, key.*(element.field));
        }
    }
    return key;
}

}  // namespace

// "<" name ">" Base64 of the magnitude (big-endian, no leading zero byte, no
// sign byte) "</" name ">", with nothing around it.
void WriteXmlNumber(SecureString& text, std::string_view name, const BIGNUM* number) {
    if (number == nullptr) return;
    const int k = BN_num_bytes(number);
    if (k <= 0) return;
    SecureBytes magnitude(static_cast<std::size_t>(k));
    if (BN_bn2bin(number, magnitude.data()) != k) return;
    SecureString encoded(2 * magnitude.size() + kEncodeSlack, '\0');
    const int length = Base64Encode(magnitude.data(), magnitude.size(), encoded.data(), encoded.size());
    if (length <= 0) return;
    text += '<';
    text += name;
    text += '>';
    text.append(encoded.data(), static_cast<std::size_t>(length));
    text += "</";
    text += name;
    text += '>';
}

// The scanner knows one shape only: "<name>content</name>", the closing tag
// spelt exactly as the opening one. Attributes, declarations and empty
// elements are not understood; text before the first "<" is passed over.
std::optional<XmlElement> FindXmlElement(std::string_view& unread) {
    const std::size_t open = unread.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = unread.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = unread.substr(open + 1, close - open - 1);
    if (name.empty()) return std::nullopt;

    std::string closing_tag = "</";
    closing_tag += name;
    closing_tag += '>';
    const std::size_t end = unread.find(closing_tag, close);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view content = unread.substr(close + 1, end - close - 1);
    if (content.empty()) return std::nullopt;

    unread.remove_prefix(end + closing_tag.size());
    return XmlElement{name, content};
}

void ReadXmlNumber(std::string_view content, ossl::Bignum& slot) {
    // A content that is itself in angle brackets loses them.
    if (!content.empty() && content.front() == '<') {
        const bool closed = content.size() >= 2 && content.back() == '>';
        content.remove_prefix(1);
        if (closed) content.remove_suffix(1);
    }
    // No more room than the content can fill (three bytes per four
    // characters, and the decoder's spare byte), so a short number does not
    // pay for clearing and wiping the whole area.
    const std::size_t room = std::min(kXmlNumberArea, content.size() / 4 * 3 + 4);
    SecureBytes value(room);
    const int length = Base64DecodeLine(content, value.data(), value.size());
    if (length <= 0) return;
    ossl::Bignum number(BN_bin2bn(value.data(), length, nullptr));
    if (number) slot = std::move(number);
}

SecureString RsaKeyToXml(const RsaKey& key, bool include_private) {
    return KeyToXml(key, kRsaOuter, kRsaElements, include_private);
}

SecureString DsaKeyToXml(const DsaKey& key, bool include_private) {
    return KeyToXml(key, kDsaOuter, kDsaElements, include_private);
}

Result<Key> ReadXmlKey(std::string_view xml) {
    const SecureString kept = KeptBytes(xml);
    std::string_view unread = kept;
    const auto outer = FindXmlElement(unread);
    if (!outer) return MakeError(Reason::NotKeyFile);

    if (EqualsIgnoringCase(outer->name, kRsaOuter)) {
        RsaKey key = ReadNumbers(outer->content, kRsaElements);
        if (!key.HasPublic()) return MakeError(Reason::Damaged, "RSAKeyValue without Modulus or Exponent");
        return Key(std::move(key));
    }
    if (EqualsIgnoringCase(outer->name, kDsaOuter)) {
        DsaKey key = ReadNumbers(outer->content, kDsaElements);
        if (!key.HasPublic()) return MakeError(Reason::Damaged, "DSAKeyValue without P, Q, G or X");
        return Key(std::move(key));
    }
    return MakeError(Reason::UnsupportedKeyType, std::string(outer->name));
}

Result<SecureString> XmlOfKey(const Key& key, bool include_private) {
    const auto* rsa = key.get_if<RsaKey>();
    const auto* dsa = key.get_if<DsaKey>();
    if (rsa == nullptr && dsa == nullptr)
        return MakeError(Reason::UnsupportedKeyType, std::string(key.type().name));
    const bool with_private = include_private && key.HasPrivate();
    return rsa != nullptr ? RsaKeyToXml(*rsa, with_private) : DsaKeyToXml(*dsa, with_private);
}

Result<SecureString> KeyToXml(const Key& key, bool include_private) {
    auto xml = XmlOfKey(key, include_private);
    if (xml && !key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    return xml;
}

}  // namespace varnel
