#include "formats/public/key_list.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "formats/public/certified_key.hpp"
#include "formats/public/openssh_line.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/text_fields.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

constexpr char kCommentMark = '#';
constexpr char kMarkerMark = '@';
constexpr char kQuote = '"';

// The markers of known_hosts lines.
constexpr std::string_view kMarkers[] = {"cert-authority", "revoked"};

// The option names of authorized_keys lines: a first field that starts with
// one of these is options, any other is host names.
constexpr std::string_view kOptionNames[] = {
    "agent-forwarding",
    "cert-authority",
    "command",
    "environment",
    "expiry-time",
    "from",
    "no-agent-forwarding",
    "no-port-forwarding",
    "no-pty",
    "no-user-rc",
    "no-x11-forwarding",
    "permitlisten",
    "permitopen",
    "port-forwarding",
    "principals",
    "pty",
    "no-touch-required",
    "verify-required",
    "restrict",
    "tunnel",
    "user-rc",
    "x11-forwarding",
    "touch-required",
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsOptionName(std::string_view field) {
    const std::size_t end = field.find_first_of("=,");
    std::string name(field.substr(0, end));
    std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
    return std::find(std::begin(kOptionNames), std::end(kOptionNames), name) != std::end(kOptionNames);
}

// A word shaped like an SSH key type name: "ssh-rsa", "ecdsa-sha2-nistp256",
// "sk-ssh-ed25519@openssh.com": lower case first, never Base64, which has
// no "-" (nor a PEM line's "-----BEGIN").
bool IsTypeShaped(std::string_view word) {
    if (word.empty() || word.front() < 'a' || word.front() > 'z' || word.find('-') == std::string_view::npos)
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '@' || c == '.' || c == '_';
    });
}

// The key field starts the text: a type name (known, or shaped like one)
// followed by a field that is no type name (a host "ssh-gw" before
// "ssh-rsa" is a host; a PuTTY file's "PuTTY-User-Key-File-2: ssh-rsa" has
// no key field), or an SSH1 line.
bool StartsWithKey(std::string_view text) {
    std::string_view rest = text;
    const std::string_view first = NextWord(rest);
    if (FindKeyType(first) != nullptr || IsTypeShaped(first)) {
        const std::string_view second = NextWord(rest);
        return !second.empty() && !IsTypeShaped(second);
    }
    return LooksLikeSsh1PublicLine(text);
}

// The first field of the text, up to a blank outside double quotes; \"
// inside quotes does not end them. None when a quote is left open.
std::optional<std::string_view> OptionsField(std::string_view text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size() && text[i + 1] == kQuote) {
            ++i;
        } else if (c == kQuote) {
            quoted = !quoted;
        } else if (!quoted && IsBlank(c)) {
            return text.substr(0, i);
        }
    }
    if (quoted) return std::nullopt;
    return text;
}

// What stands before the key field.
struct LinePrefix {
    std::string options;
    std::string hosts;
    std::string marker;
};

Result<KeyLine> ReadKeyField(std::string_view text, LinePrefix prefix) {
    std::string_view rest = text;
    if (FindCertifiedType(NextWord(rest)) != nullptr) {
        auto certificate = ReadCertificateLine(text);
        if (!certificate) return std::move(certificate).error();
        return KeyLine{std::move(certificate->key), std::move(prefix.options), std::move(prefix.hosts),
                       std::move(prefix.marker), std::move(certificate->blob)};
    }
    auto key = LooksLikeSsh1PublicLine(text) ? ReadSsh1PublicLine(text) : ReadOpenSshLine(text);
    if (!key) {
        if (key.reason() == Reason::NotKeyFile) return MakeError(Reason::NotKeyFile, "no key on the line");
        return std::move(key).error();
    }
    return KeyLine{
        std::move(*key), std::move(prefix.options), std::move(prefix.hosts), std::move(prefix.marker), {}};
}

// The text after one field of options or host names.
Result<KeyLine> ReadAfterPrefix(std::string_view text, LinePrefix parts, bool hosts_only) {
    if (hosts_only) {
        parts.hosts = std::string(NextWord(text));
        return ReadKeyField(text, std::move(parts));
    }
    const auto field = OptionsField(text);
    if (!field) return MakeError(Reason::Damaged, "a quoted option is not closed");
    const bool options = field->front() != '|' && field->front() != '[' && IsOptionName(*field);
    (options ? parts.options : parts.hosts) = std::string(*field);
    text.remove_prefix(field->size());
    if (!StartsWithKey(TrimBlanks(text))) return MakeError(Reason::NotKeyFile, "no key on the line");
    return ReadKeyField(TrimBlanks(text), std::move(parts));
}

}  // namespace

bool LooksLikeKeyLine(std::string_view line) {
    std::string_view text = TrimBlanks(line);
    if (text.empty() || text.front() == kCommentMark) return false;
    // Every key line has a blank between two of its fields (a type name and
    // its Base64, an SSH1 line's numbers): a line of one word, such as the
    // Base64 lines of a private key file, is no key line, and its words are
    // not looked at.
    if (std::memchr(text.data(), ' ', text.size()) == nullptr &&
        std::memchr(text.data(), '\t', text.size()) == nullptr)
        return false;
    if (text.front() == kMarkerMark) {
        NextWord(text);
        NextWord(text);
        return StartsWithKey(TrimBlanks(text));
    }
    if (StartsWithKey(text)) return true;
    const auto field = OptionsField(text);
    return field && StartsWithKey(TrimBlanks(text.substr(field->size())));
}

std::optional<Result<KeyLine>> ReadKeyLine(std::string_view line) {
    std::string_view text = TrimBlanks(line);
    if (text.empty() || text.front() == kCommentMark) return std::nullopt;
    if (text.front() == kMarkerMark) {
        const std::string_view marker = NextWord(text).substr(1);
        if (std::find(std::begin(kMarkers), std::end(kMarkers), marker) == std::end(kMarkers))
            return Result<KeyLine>(MakeError(Reason::UnsupportedFormat, "marker @" + std::string(marker)));
        return ReadAfterPrefix(text, LinePrefix{{}, {}, std::string(marker)}, true);
    }
    if (StartsWithKey(text)) return ReadKeyField(text, {});
    return ReadAfterPrefix(text, {}, false);
}

void KeyListReader::Feed(std::span<const std::uint8_t> bytes) {
    std::string_view rest = AsText(bytes);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        if (!too_long_) {
            if (pending_.size() + piece.size() > kMaxKeyListLine) {
                too_long_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        rest.remove_prefix(end + 1);
        EndLine();
    }
}

void KeyListReader::Finish() {
    if (!pending_.empty() || too_long_) EndLine();
}

void KeyListReader::EndLine() {
    ++line_number_;
    if (too_long_) {
        too_long_ = false;
        callback_(line_number_, MakeError(Reason::LimitExceeded, "a line longer than 64 KiB"));
        return;
    }
    // A byte-order mark before the first line is no part of it.
    if (line_number_ == 1 && std::string_view(pending_).starts_with(kUtf8Bom))
        pending_.erase(0, kUtf8Bom.size());
    auto outcome = ReadKeyLine(pending_);
    pending_.clear();
    if (outcome) callback_(line_number_, std::move(*outcome));
}

void ReadKeyList(std::span<const std::uint8_t> text, const KeyListReader::Callback& callback) {
    KeyListReader reader(callback);
    reader.Feed(text);
    reader.Finish();
}

}  // namespace varnel
