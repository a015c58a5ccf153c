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

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

std::string JsonLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace varnel::cli
