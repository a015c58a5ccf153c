// Lines of a known_hosts file and the host names they match.
#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/rand.h>

#include <varnel/known_hosts.hpp>

#include "crypto/digest.hpp"
#include "ssh/base64.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::string_view kCertAuthority = "@cert-authority";
constexpr std::string_view kRevoked = "@revoked";
constexpr std::string_view kHashMagic = "|1|";
// The salt and the MAC of a hashed name are each one SHA-1 output long.
constexpr std::size_t kHashBytes = 20;
// A type name longer than this is no key type (ssh's own bound on the word).
constexpr std::size_t kMaxTypeName = 128;

// The key types ssh knows by name in a host key line: full names, and the
// short names it also takes (in any case) for plain keys.
constexpr std::array<std::string_view, 18> kTypeNames = {
    "ssh-rsa",
    "rsa-sha2-256",
    "rsa-sha2-512",
    "ssh-dss",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-ed25519",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "sk-ssh-ed25519@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "rsa-sha2-256-cert-v01@openssh.com",
    "rsa-sha2-512-cert-v01@openssh.com",
    "ssh-dss-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "ssh-ed25519-cert-v01@openssh.com",
};
constexpr std::array<std::string_view, 6> kShortTypeNames = {"RSA",     "DSA",      "ECDSA",
                                                             "ED25519", "ECDSA-SK", "ED25519-SK"};
constexpr std::array<std::string_view, 2> kMoreCertNames = {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                                            "sk-ssh-ed25519-cert-v01@openssh.com"};

char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsKeyTypeName(std::string_view word) noexcept {
    if (std::find(kTypeNames.begin(), kTypeNames.end(), word) != kTypeNames.end()) return true;
    if (std::find(kMoreCertNames.begin(), kMoreCertNames.end(), word) != kMoreCertNames.end()) return true;
    return std::any_of(kShortTypeNames.begin(), kShortTypeNames.end(),
                       [&](std::string_view name) { return EqualNoCase(name, word); });
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::size_t SkipBlanks(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

std::size_t WordEnd(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && !IsBlank(text[at])) ++at;
    return at;
}

// A glob of `*` (any run) and `?` (any one character) against the whole
// of `text`, which is in lower case; the pattern is compared in lower case.
bool GlobMatch(std::string_view text, std::string_view pattern) noexcept {
    std::size_t t = 0, p = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A comma-separated list of patterns, each maybe negated by `!`: Negated
// as soon as a negated one matches, Match when a plain one did.
HostMatch MatchPatternList(std::string_view lowered_name, std::string_view list) {
    bool positive = false;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string_view::npos) end = list.size();
        std::string_view pattern = list.substr(at, end - at);
        const bool negated = !pattern.empty() && pattern.front() == '!';
        if (negated) pattern.remove_prefix(1);
        if (GlobMatch(lowered_name, pattern)) {
            if (negated) return HostMatch::Negated;
            positive = true;
        }
        at = end + 1;
    }
    return positive ? HostMatch::Match : HostMatch::None;
}

// "|1|" Base64(salt) "|" Base64(mac) for `name`; empty when the library fails.
std::string HashedName(EvpHmac& hmac, std::span<const std::uint8_t> salt, std::string_view name) {
    std::array<std::uint8_t, kHashBytes> mac{};
    if (!hmac.Compute(salt, AsBytes(name), mac)) return {};
    std::string out(kHashMagic);
    out.append(Base64EncodeToString(salt)).append("|").append(Base64EncodeToString(mac));
    return out;
}

}  // namespace

Result<SshKey> KnownHostsLine::Key() const {
    if (kind != KnownHostsLineKind::Entry) return MakeError(Reason::NotKeyFile, "no host key line");
    // A CR of a CR LF line end is a blank to the Base64, as to ssh.
    std::string_view line = key_text;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return ParseOpenSshPublicLine(line);
}

KnownHostsLine ParseKnownHostsLine(std::string_view text, std::size_t number) {
    KnownHostsLine line;
    line.number = number;
    line.text = text;
    std::size_t at = SkipBlanks(text, 0);
    if (at == text.size() || text[at] == '#') return line;  // a comment or nothing

    line.kind = KnownHostsLineKind::Invalid;
    if (text[at] == '@') {
        const std::size_t end = WordEnd(text, at);
        const std::string_view word = text.substr(at, end - at);
        if (end == text.size()) return line;  // a marker and nothing after it
        if (word == kCertAuthority) {
            line.marker = HostMarker::CertAuthority;
        } else if (word == kRevoked) {
            line.marker = HostMarker::Revoked;
        } else {
            return line;
        }
        at = SkipBlanks(text, end);
        if (text[at] == '@') return line;  // one marker at most
    }
    const std::size_t hosts_end = WordEnd(text, at);
    line.hosts = text.substr(at, hosts_end - at);
    at = SkipBlanks(text, hosts_end);
    if (at == text.size() || text[at] == '#') return line;  // cut off before the key type

    const std::size_t type_end = WordEnd(text, at);
    const std::string_view type = text.substr(at, type_end - at);
    if (type.size() <= 1 || type.size() >= kMaxTypeName || type_end == text.size()) return line;
    if (!IsKeyTypeName(type)) return line;
    const std::size_t key_at = SkipBlanks(text, type_end);
    if (key_at == text.size() || text[key_at] == '#') return line;  // cut off after the key type

    line.key_type = type;
    line.key_text = text.substr(at);
    line.kind = KnownHostsLineKind::Entry;
    return line;
}

std::string KnownHostName(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    // Appended piece by piece: GCC 12 at -O3 takes `literal + string` for an
    // overlapping copy (-Wrestrict, its bug 105329).
    std::string name(1, '[');
    name += host;
    name += "]:";
    name += std::to_string(port);
    return name;
}

struct HostMatcher::State {
    std::string name;
    std::string lowered;
    EvpHmac hmac{DigestKind::Sha1};
    std::array<std::uint8_t, kHashBytes + 2> salt{};  // Base64 decoding may need a spare byte
    std::array<std::uint8_t, kHashBytes> mac{};
    std::array<char, 32> encoded{};  // Base64 of the MAC (28 characters) and a NUL
};

HostMatcher::HostMatcher(std::string_view name) : state_(std::make_unique<State>()) {
    state_->name = std::string(name);
    state_->lowered = state_->name;
    std::transform(state_->lowered.begin(), state_->lowered.end(), state_->lowered.begin(), Lower);
}
HostMatcher::HostMatcher(HostMatcher&&) noexcept = default;
HostMatcher& HostMatcher::operator=(HostMatcher&&) noexcept = default;
HostMatcher::~HostMatcher() = default;

const std::string& HostMatcher::name() const noexcept { return state_->name; }

HostMatch HostMatcher::Match(std::string_view hosts) {
    State& s = *state_;
    if (hosts.empty() || hosts.front() != '|') return MatchPatternList(s.lowered, hosts);

    // |1|salt|mac: the salt decodes to 20 bytes; the field matches when the
    // MAC of the name under it is the rest of the field exactly.
    if (!hosts.starts_with(kHashMagic)) return HostMatch::BadHash;
    const std::string_view body = hosts.substr(kHashMagic.size());
    const std::size_t bar = body.find('|');
    if (bar == std::string_view::npos) return HostMatch::BadHash;
    const int salt_length = Base64DecodeLine(body.substr(0, bar), s.salt.data(), s.salt.size());
    if (salt_length != static_cast<int>(kHashBytes)) return HostMatch::BadHash;
    if (!s.hmac.Compute(std::span(s.salt.data(), kHashBytes), AsBytes(s.name), s.mac))
        return HostMatch::BadHash;
    const std::string expected = Base64EncodeToString(s.mac);
    return body.substr(bar + 1) == expected ? HostMatch::Match : HostMatch::None;
}

HostMatch MatchHostField(std::string_view hosts, std::string_view name) {
    return HostMatcher(name).Match(hosts);
}

Result<std::string> HashHostName(std::string_view name) {
    std::array<std::uint8_t, kHashBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return MakeError(Reason::Failed, "no random salt");
    EvpHmac hmac(DigestKind::Sha1);
    std::string hashed = HashedName(hmac, salt, name);
    if (hashed.empty()) return MakeError(Reason::Failed, "HMAC-SHA1");
    return hashed;
}

}  // namespace varnel
