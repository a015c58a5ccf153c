#include "cli/key_report.hpp"

#include <map>

namespace varnel::cli {

namespace {

constexpr char kNoComment[] = "no comment";

}  // namespace

const std::map<std::string, Digest>& FingerprintDigests() {
    static const std::map<std::string, Digest> digests = {
        {"md5", Digest::Md5}, {"sha1", Digest::Sha1}, {"sha256", Digest::Sha256}};
    return digests;
}

std::string FingerprintText(const SshKey& key, Digest digest) {
    return GetFingerprint(key, digest).ToString();
}

std::string FingerprintText(std::span<const std::uint8_t> public_blob, Digest digest) {
    return GetFingerprint(public_blob, digest).ToString();
}

std::string KeygenLine(const SshKey& key, Digest digest, std::string_view label) {
    return std::to_string(key.Bits()) + ' ' + FingerprintText(key, digest) + ' ' +
           Printable(label.empty() ? std::string_view(kNoComment) : label) + " (" +
           std::string(key.DisplayName()) + ")";
}

void AddKeyMembers(Json& object, const SshKey& key) {
    object["type"] = key.Type().label;
    object["bits"] = key.Bits();
    if (key.Algorithm() == KeyAlgorithm::Ecdsa) object["curve"] = key.Type().curve;
    object["public_only"] = !key.HasPrivate();
    // Each fingerprint as ssh-keygen prints it, and its digest in hex beside.
    const Bytes blob = key.PublicBlob();
    for (const auto& [name, digest] : FingerprintDigests()) {
        const KeyFingerprint fingerprint = GetFingerprint(blob, digest);
        object[name] = fingerprint.ToString();
        object[name + "_hex"] = fingerprint.ToHex();
    }
    object["bubblebabble"] = BubbleBabble(blob);
    object["openssh"] = OpenSshPublicLine(key, false);
    if (!key.Comment().empty()) object["comment"] = key.Comment();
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
