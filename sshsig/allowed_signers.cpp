// allowed_signers files, as ssh-keygen reads them: one signer a line,
//
//   principals [options] keytype base64 [comment]
//
// principals a comma-separated list of patterns (quoted when it holds
// blanks), options a comma-separated list of cert-authority,
// namespaces="...", valid-after="..." and valid-before="..." with their
// values in double quotes. Blank lines and lines starting with '#' hold
// nothing. A line that cannot be read is kept as a problem with its number
// and the rest of the file is still used.
#include <ctime>

#include <varnel/certificate.hpp>
#include <varnel/files.hpp>
#include <varnel/key_files.hpp>
#include <varnel/sshsig.hpp>

#include "ssh/reader.hpp"

namespace varnel {
namespace {

// An allowed_signers file lists people, not a key store's worth of keys;
// 64 MiB is far past any real one and bounds what is read into memory.
constexpr std::size_t kMaxAllowedSignersBytes = std::size_t{64} * 1024 * 1024;
constexpr std::string_view kBlanks = " \t";

bool MatchPattern(std::string_view name, std::string_view pattern) {
    // Glob matching with backtracking to the last '*'.
    std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string_view TrimLeft(std::string_view text) {
    const std::size_t at = text.find_first_not_of(kBlanks);
    return at == std::string_view::npos ? std::string_view{} : text.substr(at);
}

// The first word of `rest` (a double-quoted run may hold blanks; the quotes
// are dropped), `rest` moved past it and the blanks after it.
std::optional<std::string> TakePrincipals(std::string_view& rest) {
    if (!rest.empty() && rest[0] == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string word(rest.substr(1, close - 1));
        rest = TrimLeft(rest.substr(close + 1));
        return word;
    }
    const std::size_t end = rest.find_first_of(kBlanks);
    std::string word(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : TrimLeft(rest.substr(end));
    return word;
}

// The options word: up to the first blank outside double quotes.
std::optional<std::string_view> TakeOptions(std::string_view& rest) {
    bool quoted = false;
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
        if (rest[i] == '"') quoted = !quoted;
        if (!quoted && (rest[i] == ' ' || rest[i] == '\t')) break;
    }
    if (quoted) return std::nullopt;
    const std::string_view options = rest.substr(0, i);
    rest = TrimLeft(rest.substr(i));
    return options;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = static_cast<char>(text[i] | 0x20), b = static_cast<char>(prefix[i] | 0x20);
        if (a != b) return false;
    }
    return true;
}

// The quoted value at the start of `options` ("..."), moved past it.
Result<std::string> TakeQuoted(std::string_view& options) {
    if (options.empty() || options[0] != '"') return MakeError(Reason::Damaged, "missing start quote");
    const std::size_t close = options.find('"', 1);
    if (close == std::string_view::npos) return MakeError(Reason::Damaged, "missing end quote");
    std::string value(options.substr(1, close - 1));
    options.remove_prefix(close + 1);
    return value;
}

// "bad options: ..." in ssh-keygen's words, or the options read into `entry`.
std::optional<std::string> ParseOptions(std::string_view options, AllowedSigner& entry) {
    while (!options.empty()) {
        if (StartsWithNoCase(options, "cert-authority") && (options.size() == 14 || options[14] == ',')) {
            entry.cert_authority = true;
            options.remove_prefix(14);
        } else if (StartsWithNoCase(options, "namespaces=")) {
            if (entry.namespaces) return "multiple \"namespaces\" clauses";
            options.remove_prefix(11);
            auto value = TakeQuoted(options);
            if (!value) return value.error().detail;
            entry.namespaces = std::move(*value);
        } else if (StartsWithNoCase(options, "valid-after=") || StartsWithNoCase(options, "valid-before=")) {
            const bool after = StartsWithNoCase(options, "valid-after=");
            const char* name = after ? "valid-after" : "valid-before";
            std::optional<std::int64_t>& slot = after ? entry.valid_after : entry.valid_before;
            if (slot) return std::string("multiple \"") + name + "\" clauses";
            options.remove_prefix(after ? 12 : 13);
            auto value = TakeQuoted(options);
            if (!value) return value.error().detail;
            auto time = ParseSignatureTime(*value);
            if (!time) return std::string("invalid \"") + name + "\" time";
            slot = *time;
        } else {
            return "unknown key option";
        }
        if (options.empty()) break;
        if (options[0] != ',') return "unknown key option";
        options.remove_prefix(1);
        if (options.empty()) return "unexpected end-of-options";
    }
    if (entry.valid_after && entry.valid_before && *entry.valid_before <= *entry.valid_after)
        return "\"valid-before\" time is before \"valid-after\"";
    return std::nullopt;
}

// The entry of one line; none for a blank or comment line; a problem's
// words for a line that cannot be read.
std::optional<std::string> ParseLine(std::string_view line, std::optional<AllowedSigner>& out,
                                     std::size_t number) {
    std::string_view rest = TrimLeft(line);
    if (rest.empty() || rest[0] == '#') return std::nullopt;
    auto principals = TakePrincipals(rest);
    if (!principals || principals->empty() || rest.empty()) return "invalid line";
    std::string_view options;
    auto key = ParseOpenSshPublicLine(rest);
    if (!key) {
        auto taken = TakeOptions(rest);
        if (!taken) return "invalid options";
        options = *taken;
        if (rest.empty()) return "missing key";
        key = ParseOpenSshPublicLine(rest);
        if (!key) return "invalid key (" + key.error().Describe() + ")";
    }
    AllowedSigner entry{number, std::move(*principals), std::move(*key), false, {}, {}, {}};
    if (auto bad = ParseOptions(options, entry)) return "bad options: " + *bad;
    out = std::move(entry);
    return std::nullopt;
}

std::vector<std::string> SplitPrincipals(std::string_view principals) {
    std::vector<std::string> names;
    while (!principals.empty()) {
        const std::size_t comma = principals.find(',');
        const std::string_view name = principals.substr(0, comma);
        if (name.empty()) break;  // ssh-keygen stops at an empty name
        names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        principals.remove_prefix(comma + 1);
    }
    return names;
}

// Why an entry that lists the key refuses it at `time` (and, when given,
// under `name_space`); none when it allows it.
std::optional<std::string> Refusal(const AllowedSigner& entry, const std::string_view* name_space,
                                   std::int64_t time) {
    if (name_space && entry.namespaces && !MatchPatternList(*name_space, *entry.namespaces))
        return "key is not permitted for use in signature namespace \"" + std::string(*name_space) + "\"";
    if (entry.valid_after && time < *entry.valid_after)
        return "key is not yet valid: verify time " + FormatSignatureTime(time) + " < valid-after " +
               FormatSignatureTime(*entry.valid_after);
    if (entry.valid_before && time > *entry.valid_before)
        return "key has expired: verify time " + FormatSignatureTime(time) + " > valid-before " +
               FormatSignatureTime(*entry.valid_before);
    return std::nullopt;
}

// A plain key entry names the key itself, and never a certificate of it. A
// cert-authority entry names the key that signs certificates: it allows a
// signer that is a certificate of that authority, and never a plain key.
bool ListsSigner(const AllowedSigner& entry, const SshKey& key, const Certificate* certificate) {
    if (certificate) return entry.cert_authority && entry.key.SamePublicKey(certificate->CaKey());
    return !entry.cert_authority && entry.key.SamePublicKey(key);
}

// Why the certificate, signed by the entry's CA, does not serve at `time`
// (for `principal`, when given): a user certificate, valid then, listing it.
std::optional<std::string> CertificateRefusal(const AllowedSigner& entry, const Certificate& certificate,
                                              std::optional<std::string> principal, std::int64_t time) {
    CertificateCheck check;
    check.trusted_cas.push_back(entry.key);
    check.kind = CertificateKind::User;
    check.principal = std::move(principal);
    check.at = static_cast<std::uint64_t>(time);
    const CertificateVerdict verdict = VerifyCertificate(certificate, check);
    if (verdict.accepted()) return std::nullopt;
    std::string words = "certificate not authorized: " + std::string(CertificateProblemText(verdict.problem));
    if (!verdict.detail.empty()) words += " (" + verdict.detail + ")";
    return words;
}

}  // namespace

bool MatchPatternList(std::string_view name, std::string_view patterns) {
    bool positive = false;
    while (true) {
        const std::size_t comma = patterns.find(',');
        std::string_view pattern = patterns.substr(0, comma);
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (negated) pattern.remove_prefix(1);
        if (MatchPattern(name, pattern)) {
            if (negated) return false;
            positive = true;
        }
        if (comma == std::string_view::npos) break;
        patterns.remove_prefix(comma + 1);
    }
    return positive;
}

Result<std::int64_t> ParseSignatureTime(std::string_view text) {
    bool utc = false;
    if (text.size() > 1 && (text.back() == 'Z' || text.back() == 'z')) {
        utc = true;
        text.remove_suffix(1);
    } else if (text.size() > 3 && StartsWithNoCase(text.substr(text.size() - 3), "utc")) {
        utc = true;
        text.remove_suffix(3);
    }
    if (text.size() != 8 && text.size() != 12 && text.size() != 14)
        return MakeError(Reason::InvalidArgument, "a time is YYYYMMDD[HHMM[SS]][Z]");
    for (const char c : text)
        if (c < '0' || c > '9') return MakeError(Reason::InvalidArgument, "a time is YYYYMMDD[HHMM[SS]][Z]");
    auto field = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n && i < text.size(); ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(4, 2) - 1;
    tm.tm_mday = field(6, 2);
    tm.tm_hour = text.size() >= 12 ? field(8, 2) : 0;
    tm.tm_min = text.size() >= 12 ? field(10, 2) : 0;
    tm.tm_sec = text.size() == 14 ? field(12, 2) : 0;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 61)
        return MakeError(Reason::InvalidArgument, "a time out of range");
#ifdef _WIN32
    const std::time_t t = utc ? _mkgmtime(&tm) : std::mktime(&tm);
#else
    const std::time_t t = utc ? timegm(&tm) : std::mktime(&tm);
#endif
    if (t <= 0) return MakeError(Reason::InvalidArgument, "a time before 1970");
    return static_cast<std::int64_t>(t);
}

std::string FormatSignatureTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

Result<AllowedSigners> AllowedSigners::Load(std::string_view path) {
    auto bytes = ReadWholeFile(path, kMaxAllowedSignersBytes);
    if (!bytes) {
        if (bytes.reason() == Reason::EmptyFile) return Parse({}, std::string(path));
        return std::move(bytes).error();
    }
    return Parse(AsText(*bytes), std::string(path));
}

AllowedSigners AllowedSigners::Parse(std::string_view text, std::string source) {
    AllowedSigners signers;
    signers.source_ = std::move(source);
    ByteReader in(text);
    std::string_view line;
    std::size_t number = 0;
    while (in.ReadLine(line)) {
        ++number;
        if (line.find('\0') != std::string_view::npos) {
            signers.problems_.push_back({number, "invalid line"});
            continue;
        }
        std::optional<AllowedSigner> entry;
        if (auto problem = ParseLine(line, entry, number)) {
            signers.problems_.push_back({number, std::move(*problem)});
        } else if (entry) {
            signers.entries_.push_back(std::move(*entry));
        }
    }
    return signers;
}

Result<AllowedSigner> AllowedSigners::Authorize(const SshSignature& signature, std::string_view principal,
                                                std::string_view name_space, std::int64_t time,
                                                std::vector<AllowedSignersNote>* notes) const {
    return AuthorizeSigner(signature.key, signature.certificate ? &*signature.certificate : nullptr,
                           principal, name_space, time, notes);
}

Result<AllowedSigner> AllowedSigners::Authorize(const SshKey& signer, std::string_view principal,
                                                std::string_view name_space, std::int64_t time,
                                                std::vector<AllowedSignersNote>* notes) const {
    return AuthorizeSigner(signer, nullptr, principal, name_space, time, notes);
}

Result<std::vector<std::string>> AllowedSigners::FindPrincipals(
    const SshSignature& signature, std::int64_t time, std::vector<AllowedSignersNote>* notes) const {
    return FindSigner(signature.key, signature.certificate ? &*signature.certificate : nullptr, time, notes);
}

Result<std::vector<std::string>> AllowedSigners::FindPrincipals(
    const SshKey& signer, std::int64_t time, std::vector<AllowedSignersNote>* notes) const {
    return FindSigner(signer, nullptr, time, notes);
}

Result<AllowedSigner> AllowedSigners::AuthorizeSigner(const SshKey& key, const Certificate* certificate,
                                                      std::string_view principal, std::string_view name_space,
                                                      std::int64_t time,
                                                      std::vector<AllowedSignersNote>* notes) const {
    for (const AllowedSigner& entry : entries_) {
        if (!MatchPatternList(principal, entry.principals) || !ListsSigner(entry, key, certificate)) continue;
        std::optional<std::string> refusal;
        if (certificate) refusal = CertificateRefusal(entry, *certificate, std::string(principal), time);
        if (!refusal) refusal = Refusal(entry, &name_space, time);
        if (refusal) {
            if (notes) notes->push_back({entry.line, std::move(*refusal)});
            continue;
        }
        return entry;
    }
    return MakeError(Reason::NotAllowed,
                     "no line of " + source_ + " allows the key for " + std::string(principal));
}

Result<std::vector<std::string>> AllowedSigners::FindSigner(const SshKey& key, const Certificate* certificate,
                                                            std::int64_t time,
                                                            std::vector<AllowedSignersNote>* notes) const {
    for (const AllowedSigner& entry : entries_) {
        if (!ListsSigner(entry, key, certificate)) continue;
        std::optional<std::string> refusal;
        if (certificate) refusal = CertificateRefusal(entry, *certificate, std::nullopt, time);
        if (!refusal) refusal = Refusal(entry, nullptr, time);
        if (refusal) {
            if (notes) notes->push_back({entry.line, std::move(*refusal)});
            continue;
        }
        if (!certificate) return SplitPrincipals(entry.principals);
        // The certificate's principals that the line's patterns match.
        std::vector<std::string> names;
        for (const std::string& pattern : SplitPrincipals(entry.principals))
            for (const std::string& name : certificate->Fields().principals)
                if (MatchPattern(name, pattern)) names.push_back(name);
        if (!names.empty()) return names;
        if (notes) notes->push_back({entry.line, "no valid principals found"});
    }
    return MakeError(Reason::NotAllowed, "no line of " + source_ + " lists the key");
}

std::vector<std::string> AllowedSigners::MatchPrincipals(std::string_view principal) const {
    std::vector<std::string> found;
    for (const AllowedSigner& entry : entries_)
        if (MatchPatternList(principal, entry.principals)) found.push_back(entry.principals);
    return found;
}

}  // namespace varnel
