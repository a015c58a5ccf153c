// The revocation files of ssh-keygen -k: one revocation a line.
//
//   serial: N | serial: N-M   certificates of the CA by serial (N > 0;
//                             decimal, 0x hex or 0 octal)
//   id: TEXT                  certificates of the CA by key id
//   key: LINE                 a public key (a certificate's subject key)
//   sha1: LINE | sha256: LINE the key, by its digest
//   hash: SHA256:BASE64       a key by its SHA-256 fingerprint
//   LINE                      a public key, or a certificate (by its serial,
//                             or its key id when it has no serial)
//
// "#" starts a comment; blanks around are ignored.
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <varnel/krl.hpp>

#include "ssh/base64.hpp"

namespace varnel {
namespace {

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The text of the line that matters: from its first non-blank, up to a
// "#", without blanks at its end.
std::string_view Meaningful(std::string_view line) {
    line = SkipBlanks(line);
    line = line.substr(0, line.find('#'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// A serial as strtoull reads it with base 0, the whole text.
std::optional<std::uint64_t> Serial(const std::string& text) {
    if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

Error LineError(std::size_t number, const std::string& what) {
    return MakeError(Reason::InvalidArgument, "line " + std::to_string(number) + ": " + what);
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One line; its serials go to `serials`, revoked together at the end.
Outcome AddLine(Krl& krl, std::string_view text, const std::optional<SshKey>& ca, bool wildcard_ca,
                std::size_t number, Ranges& serials) {
    const bool need_ca = StartsNoCase(text, "serial:") || StartsNoCase(text, "id:");
    if (need_ca && !ca && !wildcard_ca)
        return LineError(number, "revoking certificates by serial number or key id needs a CA key");
    if (StartsNoCase(text, "serial:")) {
        const std::string body(SkipBlanks(text.substr(7)));
        const std::size_t dash = body.find('-');
        const auto first = Serial(body.substr(0, dash));
        const auto last = dash == std::string::npos ? first : Serial(body.substr(dash + 1));
        if (!first || !last) return LineError(number, "invalid serial \"" + body + "\"");
        if (dash != std::string::npos && *last <= *first)
            return LineError(number, "invalid serial range " + body);
        if (*first == 0) return LineError(number, "serial 0 cannot be revoked (it means no serial)");
        serials.emplace_back(*first, *last);
        return {};
    }
    if (StartsNoCase(text, "id:")) {
        krl.RevokeKeyId(ca, std::string(SkipBlanks(text.substr(3))));
        return {};
    }
    if (StartsNoCase(text, "hash:")) {
        const std::string_view body = SkipBlanks(text.substr(5));
        if (!body.starts_with("SHA256:")) return LineError(number, "unsupported hash algorithm");
        std::string base64(body.substr(7));
        while (base64.size() % 4 != 0) base64.push_back('=');
        Bytes digest(base64.size());
        const int n = Base64Decode(base64.c_str(), digest.data(), digest.size());
        if (n < 0) return LineError(number, "the hash does not decode");
        digest.resize(static_cast<std::size_t>(n));
        if (auto added = krl.RevokeSha256(digest); !added) return LineError(number, added.error().detail);
        return {};
    }
    enum class By { Any, Key, Sha1, Sha256 } by = By::Any;
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view("key:"), By::Key}, {"sha1:", By::Sha1}, {"sha256:", By::Sha256}}) {
        if (StartsNoCase(text, prefix)) {
            text = SkipBlanks(text.substr(prefix.size()));
            by = kind;
            break;
        }
    }
    std::optional<SshKey> key;
    if (auto certificate = Certificate::FromPublicLine(text); certificate) {
        if (by == By::Any) {
            krl.RevokeCertificate(*certificate);
            return {};
        }
        key = certificate->Key();
    } else if (certificate.reason() != Reason::UnsupportedKeyType) {
        return LineError(number, "invalid certificate: " + certificate.error().Describe());
    } else if (auto plain = ParseOpenSshPublicLine(text); plain) {
        key = std::move(*plain);
    } else {
        return LineError(number, "invalid key: " + plain.error().Describe());
    }
    switch (by) {
        case By::Sha1:
            return krl.RevokeSha1(GetFingerprint(*key, Digest::Sha1).bytes);
        case By::Sha256:
            return krl.RevokeSha256(GetFingerprint(*key, Digest::Sha256).bytes);
        case By::Any:
        case By::Key:
            break;
    }
    krl.RevokeKey(*key);
    return {};
}

}  // namespace

Outcome AddKrlSpec(Krl& krl, std::string_view text, const std::optional<SshKey>& ca, bool wildcard_ca) {
    Krl updated = krl;
    Ranges serials;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Meaningful(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty()) continue;
        if (auto added = AddLine(updated, line, ca, wildcard_ca, number, serials); !added) return added;
    }
    if (!serials.empty()) {
        if (auto added = updated.RevokeSerialRanges(ca, std::move(serials)); !added) return added;
    }
    krl = std::move(updated);
    return {};
}

}  // namespace varnel
