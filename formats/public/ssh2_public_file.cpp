#include "formats/public/ssh2_public_file.hpp"

#include "formats/public/text_fields.hpp"
#include "ssh/base64.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kCommentTag[] = "Comment";
// Header lines are written at most this long, their continuation mark
// included (the layout's limit is 72 bytes).
constexpr std::size_t kHeaderLineWidth = 70;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTag(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// A quoted value loses its quotes, and \" and \\ inside it their backslash.
std::string HeaderValue(std::string_view value) {
    value = TrimBlanks(value);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) ++i;
        out += value[i];
    }
    return out;
}

std::string QuotedComment(std::string_view comment) {
    std::string text = std::string(kCommentTag) + ": \"";
    for (const char c : comment) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + '"';
}

// Splits a header line into lines of kHeaderLineWidth, each but the last
// ending in the continuation mark; never between a backslash and the
// character it escapes.
std::string WrappedHeader(std::string_view header) {
    std::string out;
    while (header.size() > kHeaderLineWidth) {
        std::size_t cut = kHeaderLineWidth - 1;
        std::size_t backslashes = 0;
        while (backslashes < cut && header[cut - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 1) --cut;
        out.append(header.substr(0, cut)).append("\\").append(kLineEnd);
        header.remove_prefix(cut);
    }
    out.append(header).append(kLineEnd);
    return out;
}

}  // namespace

// ---- BEGIN SSH2 PUBLIC KEY ----            CR LF
// [Comment: "the key's comment"]             CR LF (continued with \ when long)
// Base64 of the public blob, 70 characters per line, every line CR LF
// ---- END SSH2 PUBLIC KEY ----              CR LF
std::string Ssh2PublicKeyFile(std::span<const std::uint8_t> blob, std::string_view comment) {
    std::string text = kSsh2PublicBegin;
    text += kLineEnd;
    if (!comment.empty()) text += WrappedHeader(QuotedComment(comment));
    text += WrapBase64ToString(blob);
    text += kSsh2PublicEnd;
    text += kLineEnd;
    return text;
}

bool LooksLikeSsh2PublicKeyFile(std::span<const std::uint8_t> text) noexcept {
    ByteReader in(text);
    std::string_view line;
    while (in.ReadLine(line)) {
        line = TrimBlanks(line);
        if (!line.empty()) return line == kSsh2PublicBegin;
    }
    return false;
}

// After the BEGIN line: header lines "Tag: value" (a line ending in a
// backslash goes on in the next one), then the Base64 lines, then the END
// line. A header is told from Base64 by its colon, which Base64 never has.
Result<Key> ReadSsh2PublicKeyFile(std::span<const std::uint8_t> text) {
    if (!LooksLikeSsh2PublicKeyFile(text)) return MakeError(Reason::NotKeyFile);
    ByteReader in(text);
    std::string_view line;
    while (in.ReadLine(line) && TrimBlanks(line) != kSsh2PublicBegin) {
    }

    std::string comment;
    std::string body;
    bool in_header = true;
    bool ended = false;
    while (in.ReadLine(line)) {
        line = TrimBlanks(line);
        if (line == kSsh2PublicEnd) {
            ended = true;
            break;
        }
        if (in_header && line.find(':') != std::string_view::npos) {
            std::string header(line);
            while (!header.empty() && header.back() == '\\') {
                header.pop_back();
                if (!in.ReadLine(line)) return MakeError(Reason::Damaged, "a header line cut off");
                header += TrimBlanks(line);
                if (header.size() > kMaxSsh2HeaderBytes)
                    return MakeError(Reason::LimitExceeded, "header line longer than 4 KiB");
            }
            const std::size_t colon = header.find(':');
            if (SameTag(TrimBlanks(std::string_view(header).substr(0, colon)), kCommentTag))
                comment = HeaderValue(std::string_view(header).substr(colon + 1));
            continue;
        }
        in_header = false;
        body += line;
        if (body.size() > kMaxSsh2BodyBytes)
            return MakeError(Reason::LimitExceeded, "Base64 body past 64 KiB");
    }
    if (!ended) return MakeError(Reason::Damaged, "no END line");
    const auto blob = DecodeBase64Field(body);
    if (!blob) return MakeError(Reason::Damaged, "the Base64 body does not decode");
    auto key = ReadPublicBlob(*blob);
    if (!key) return key;
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    key->comment = std::move(comment);
    return key;
}

}  // namespace varnel
