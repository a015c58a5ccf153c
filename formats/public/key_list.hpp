// Files of many public keys, one a line, as people keep them:
//
//   authorized_keys   [options] type Base64 [comment]
//                     options: comma-separated, a value in double quotes may
//                     hold commas and blanks, \" inside quotes is a quote
//                     (command="...", from="...", no-pty, restrict, ...)
//   known_hosts       [@cert-authority|@revoked] hosts type Base64 [comment]
//                     hosts: comma-separated patterns, [host]:port, or a
//                     hashed name |1|salt|hash
//   a .pub file       type Base64 [comment]   (the same as a one-line list)
//
// Lines that are blank or start with "#" (after blanks) hold nothing. An
// SSH1 key line "bits e n [comment]" is taken where an SSH2 one is. The
// reader is fed the file in pieces, in one pass; it keeps only the line it
// is reading, and calls back once for every line that holds something: the
// key, or why the line is no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/key.hpp"

namespace varnel {

// The longest line the reader takes: 64 KiB. A 16384-bit RSA key, the
// largest any reader here takes, is under 3 KiB of Base64 and a certificate
// a few KiB more; the rest is room for long command="..." options. Past it
// a line is refused (with its number) rather than held, so a file that is
// one endless line costs no more memory than this.
inline constexpr std::size_t kMaxKeyListLine = std::size_t{64} * 1024;

struct KeyLine {
    Key key;              // the line's comment in key.comment
    std::string options;  // authorized_keys options, as written; empty when none
    std::string hosts;    // known_hosts host patterns, as written; empty when none
    std::string marker;   // "cert-authority" or "revoked" (without the @); empty when none
    Bytes certificate;    // a certificate line: its blob (key is then its subject key); else empty
};

// One line without its line end. None for a line that holds nothing (blank
// or a comment); otherwise the key or the reason it is none: NotKeyFile
// (no key on it), UnsupportedKeyType, Damaged, WrongKeyType, UnsupportedFormat
// (an unknown @marker), and the key checks' reasons.
std::optional<Result<KeyLine>> ReadKeyLine(std::string_view line);

// True when a line holds a key field at its start or after one field of
// options or host names: what a line of such a file looks like, whether or
// not its key reads.
bool LooksLikeKeyLine(std::string_view line);

class KeyListReader {
public:
    // Called with the line number (from 1) and the line's outcome.
    using Callback = std::function<void(std::size_t line, Result<KeyLine>&& outcome)>;

    explicit KeyListReader(Callback callback) : callback_(std::move(callback)) {}

    void Feed(std::span<const std::uint8_t> bytes);
    // The last line, when the text does not end with a line end.
    void Finish();

    std::size_t lines() const noexcept { return line_number_; }

private:
    void EndLine();

    Callback callback_;
    std::string pending_;
    std::size_t line_number_ = 0;
    bool too_long_ = false;  // the current line went past the limit: dropped to its end
};

// Every line of an in-memory text.
void ReadKeyList(std::span<const std::uint8_t> text, const KeyListReader::Callback& callback);

}  // namespace varnel
