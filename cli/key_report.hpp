// What the program tells about a key: its size, its fingerprints in the
// forms SSH tools print them, and its OpenSSH line; and the text and JSON
// forms of that report.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include <varnel/keys.hpp>

namespace varnel::cli {

struct KeyReport {
    std::string type;  // "rsa" or "dsa"
    int bits = 0;
    bool public_only = false;
    Bytes md5;
    Bytes sha1;
    Bytes sha256;
    std::string bubblebabble;
    std::string openssh;
};

// Fills `report` from the key of `type`; the first failing member's status
// otherwise.
Status MakeKeyReport(const Keys& keys, std::int32_t type, KeyReport& report);

// "aa:bb:..." and "aabb...".
std::string ColonHex(std::span<const std::uint8_t> bytes);
std::string PlainHex(std::span<const std::uint8_t> bytes);
// Base64 without its "=" padding, as OpenSSH prints a SHA-256 fingerprint.
std::string UnpaddedBase64(std::span<const std::uint8_t> bytes);

// "MD5:aa:bb:...", "SHA1:aa:bb:...", "SHA256:..." lines.
std::string FingerprintLines(const KeyReport& report, bool with_sha1);

// The `info` text of one file: a heading, then the fingerprints, indented.
std::string InfoText(const std::string& file, const std::string& format, const KeyReport& report);

using Json = nlohmann::ordered_json;
// One line of JSON: no line breaks; text that is not UTF-8 is replaced, not
// refused.
std::string JsonLine(const Json& object);

}  // namespace varnel::cli
