#include "cli/key_report.hpp"

#include "model/key_type.hpp"

#include <array>

#include <openssl/evp.h>

#include "ssh/base64.hpp"

namespace varnel::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string Hex(std::span<const std::uint8_t> bytes, bool colons) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (colons && !text.empty()) {
            text.push_back(':');
        }
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0f]);
    }
    return text;
}

bool Sha256(std::span<const std::uint8_t> data, Bytes& digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) {
        return false;
    }
    digest.assign(out.begin(), out.begin() + length);
    return true;
}

}  // namespace

std::string ColonHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, true); }
std::string PlainHex(std::span<const std::uint8_t> bytes) { return Hex(bytes, false); }

std::string UnpaddedBase64(std::span<const std::uint8_t> bytes) {
    std::string text = Base64EncodeToString(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

Status MakeKeyReport(const Keys& keys, std::int32_t type, KeyReport& report) {
    KeyReport r;
    const Key* key = keys.Get(type);
    if (key == nullptr) return kErrInvalidKeyType;
    r.type = std::string(key->type().label);
    r.public_only = !keys.HasPrivateKey(type);
    std::int16_t bits = 0;
    Bytes blob;
    Status s = keys.BitCount(type, bits);
    if (s == kOk) s = keys.FingerPrintData(type, r.md5);
    if (s == kOk) s = keys.FingerPrintData(type, kDigestSha1, r.sha1);
    if (s == kOk) s = keys.BubbleBabble(type, r.bubblebabble);
    if (s == kOk) s = keys.PublicKeyOpenSSH(type, r.openssh);
    if (s == kOk) s = keys.PublicKeyData(type, blob);
    if (s != kOk) {
        return s;
    }
    if (!Sha256(blob, r.sha256)) {
        return kErrInvalidKeyType;
    }
    r.bits = bits;
    report = std::move(r);
    return kOk;
}

std::string FingerprintLines(const KeyReport& report, bool with_sha1) {
    std::string text = "MD5:" + ColonHex(report.md5) + "\n";
    if (with_sha1) {
        text += "SHA1:" + ColonHex(report.sha1) + "\n";
    }
    text += "SHA256:" + UnpaddedBase64(report.sha256) + "\n";
    return text;
}

std::string InfoText(const std::string& file, const std::string& format, const KeyReport& report) {
    std::string text = file + ": " + format + ", " + report.type + " " + std::to_string(report.bits) +
                       " bits, " + (report.public_only ? "public key only" : "private key") + "\n";
    const std::string body = FingerprintLines(report, false) + report.bubblebabble + "\n";
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find('\n', start);
        text += "  " + body.substr(start, end - start + 1);
        start = end + 1;
    }
    return text;
}

std::string JsonLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace varnel::cli
