// What the program tells about a key: its type and size, its fingerprints in
// the forms SSH tools print them, and its OpenSSH line; and the text and
// JSON forms of that report.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <varnel/key.hpp>

namespace varnel::cli {

using Json = nlohmann::ordered_json;

// The digests `-E` names, spelled as ssh-keygen spells them.
const std::map<std::string, Digest>& FingerprintDigests();

// A fingerprint as ssh-keygen prints it: "MD5:aa:bb:...", "SHA1:Base64",
// "SHA256:Base64".
std::string FingerprintText(const SshKey& key, Digest digest);
// The same of the key's public blob (SshKey::PublicBlob).
std::string FingerprintText(std::span<const std::uint8_t> public_blob, Digest digest);

// ssh-keygen -l's line: "BITS FINGERPRINT LABEL (TYPE)", LABEL the comment,
// else the host names, else "no comment".
std::string KeygenLine(const SshKey& key, Digest digest, std::string_view label);

// The members every report of a key has: type, bits, public_only, md5, sha1
// and sha256 (as ssh-keygen prints them: "MD5:aa:bb:...", "SHA1:...",
// "SHA256:..."), md5_hex, sha1_hex and sha256_hex (the digests in plain
// hex), bubblebabble, openssh; curve ("nistp256", ...) for an ECDSA key,
// comment when the key has one.
void AddKeyMembers(Json& object, const SshKey& key);

// Text shown to a person: every byte that is not printable (C0 and C1
// control characters, DEL, bytes of no valid UTF-8 sequence), which could
// move the cursor, retitle the terminal or forge a line, is written as
// \ooo (its octal value, as vis(3) and ssh-keygen show them). Valid UTF-8
// is kept whatever the locale.
std::string Printable(std::string_view text);

// True when `text` holds a byte that ends a line (CR, LF) or a string (NUL):
// a comment holding one cannot be written into a key line as it is.
bool BreaksLine(std::string_view text) noexcept;

// One line of JSON: no line breaks; text that is not UTF-8 is replaced, not
// refused.
std::string JsonLine(const Json& object);

}  // namespace varnel::cli
