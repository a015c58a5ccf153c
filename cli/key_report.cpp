#include "cli/key_report.hpp"

#include <map>

#include "formats/public/openssh_line.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"

namespace varnel::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kNoComment[] = "no comment";

std::string Hex(std::span<const std::uint8_t> bytes, bool colons) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (colons && !text.empty()) text.push_back(':');
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0f]);
    }
    return text;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::string ColonHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, true); }
std::string PlainHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, false); }

std::string UnpaddedBase64(std::span<const std::uint8_t> bytes) {
    std::string text = Base64EncodeToString(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

const std::map<std::string, DigestKind>& FingerprintDigests() {
    static const std::map<std::string, DigestKind> digests = {
        {"md5", DigestKind::Md5}, {"sha1", DigestKind::Sha1}, {"sha256", DigestKind::Sha256}};
    return digests;
}

std::string FingerprintText(const Key& key, DigestKind digest) {
    const Bytes bytes = Fingerprint(key, digest);
    switch (digest) {
        case DigestKind::Md5:
            return "MD5:" + ColonHex(bytes);
        case DigestKind::Sha1:
            return "SHA1:" + UnpaddedBase64(bytes);
        case DigestKind::Sha256:
            return "SHA256:" + UnpaddedBase64(bytes);
        case DigestKind::Sha512:
            return "SHA512:" + UnpaddedBase64(bytes);
    }
    return {};
}

std::string KeygenLine(const Key& key, DigestKind digest, std::string_view label) {
    return std::to_string(key.Bits()) + ' ' + FingerprintText(key, digest) + ' ' +
           Printable(label.empty() ? std::string_view(kNoComment) : label) + " (" + Upper(key.type().label) +
           ")";
}

void AddKeyMembers(Json& object, const Key& key) {
    object["type"] = key.type().label;
    object["bits"] = key.Bits();
    if (const auto* ecdsa = key.get_if<EcdsaKey>()) object["curve"] = CurveId(ecdsa->curve);
    object["public_only"] = !key.HasPrivate();
    // Each fingerprint as ssh-keygen prints it, and its digest in hex beside.
    for (const auto& [name, digest] : FingerprintDigests()) {
        object[name] = FingerprintText(key, digest);
        object[name + "_hex"] = PlainHex(Fingerprint(key, digest));
    }
    object["bubblebabble"] = BubbleBabble(key);
    object["openssh"] = OpenSshLine(key);
    if (!key.comment.empty()) object["comment"] = key.comment;
}

namespace {

// The length of the valid UTF-8 sequence (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF) at the start of `text`; 0 for none.
std::size_t Utf8Length(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return length;
}

void AppendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f) {
                AppendOctal(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text.substr(i));
        // U+0080..U+009F, the C1 controls, are no more printable than C0.
        const bool control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || control) {
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t j = 0; j < bytes; ++j) AppendOctal(out, static_cast<unsigned char>(text[i + j]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

bool BreaksLine(std::string_view text) noexcept {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string JsonLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace varnel::cli
