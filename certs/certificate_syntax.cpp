// ssh-keygen's words for certificates: the -V validity interval, the -O
// options, and the validity as ssh-keygen -L prints it.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include <varnel/certificate.hpp>

#include "certs/local_time.hpp"

namespace varnel {
namespace {

// Turns ssh-keygen style text into validity intervals and certificate options, and turns validity
// times back into text. ParseValidity takes either a lone "+" lifetime or two ends split at the
// first colon, and ParseEnd picks the form of each end from how it begins. ParseCertificateOptions
// gathers flags, single-use values and custom options in local variables, and builds the sorted
// lists only after every word has been accepted. The small parsers report failure as an empty
// optional or false, and their callers word the error. Only constant tables are shared between
// calls.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
// ssh-keygen's relative times add up in an int: past it they are refused.
constexpr std::int64_t kMaxRelative = INT_MAX;

Error Invalid(std::string detail) { return MakeError(Reason::InvalidArgument, std::move(detail)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "1h30m", "52w", "90" (seconds): numbers, each with an optional unit
// (s, m, h, d, w, either case); none when malformed or past kMaxRelative.
std::optional<std::int64_t> ParseInterval(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) return std::nullopt;
        std::int64_t number = 0;
        while (i < text.size() && IsDigit(text[i])) {
            number = number * 10 + (text[i] - '0');
            // Checked after each digit, so a long run of digits is refused long before the 64-bit
            // number could overflow.
            if (number > kMaxRelative) return std::nullopt;
            ++i;
        }
        std::int64_t unit = 1;
        if (i < text.size()) {
            switch (text[i]) {
                case 's':
                case 'S':
                    break;
                case 'm':
                case 'M':
                    unit = kMinute;
                    break;
                case 'h':
                case 'H':
                    unit = kHour;
                    break;
                case 'd':
                case 'D':
                    unit = kDay;
                    break;
                case 'w':
                case 'W':
                    unit = kWeek;
                    break;
                default:
                    return std::nullopt;
            }
            ++i;
        }
        // Dividing the limit tests the product before it is made: for weeks, 2147483647 / 604800
        // is 3550, so "3551w" is refused. The sum needs its own check below, as parts that fit
        // alone may not fit together.
        if (number > kMaxRelative / unit) return std::nullopt;
        total += number * unit;
        if (total > kMaxRelative) return std::nullopt;
    }
    return total;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower needs a value in the range of unsigned char; a plain char may be
               // negative, which is undefined behaviour.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    // The text must be longer than the ending, so a bare "Z" or "UTC" is not taken as a suffix
    // with an empty time before it.
    return text.size() > end.size() && EqualNoCase(text.substr(text.size() - end.size()), end);
}

// The caller must have checked that the range lies inside the text and holds digits only; nothing
// is tested here. The counts used are at most 4, so the int cannot overflow.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// YYYYMMDD, YYYYMMDDHHMM or YYYYMMDDHHMMSS, with "Z" or "UTC" after it for
// UTC, else local time.
std::optional<std::uint64_t> ParseAbsolute(std::string_view text) {
    bool utc = false;
    if (EndsWithNoCase(text, "Z")) {
        utc = true;
        text.remove_suffix(1);
    } else if (EndsWithNoCase(text, "UTC")) {
        utc = true;
        text.remove_suffix(3);
    }
    if (text.size() != 8 && text.size() != 12 && text.size() != 14) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
    // Starts from zeros, so an 8-digit date means midnight and a 12-digit time means second 0. For
    // "20240131" the fields become year 124, month 0 and day 31, as std::tm counts years from 1900
    // and months from 0.
    std::tm tm{};
    tm.tm_year = Digits(text, 0, 4) - 1900;
    tm.tm_mon = Digits(text, 4, 2) - 1;
    tm.tm_mday = Digits(text, 6, 2);
    if (text.size() >= 12) {
        tm.tm_hour = Digits(text, 8, 2);
        tm.tm_min = Digits(text, 10, 2);
    }
    if (text.size() == 14) tm.tm_sec = Digits(text, 12, 2);
    // Only the month can be negative, when "00" has 1 taken from it. Second 60 is let through for
    // leap seconds. The day is tested against 31 whatever the month.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    // -1 makes mktime work out for itself whether daylight saving time applies on that date; the 0
    // left by the initializer would claim that it does not.
    tm.tm_isdst = -1;
    const std::time_t t = utc ? FromUtc(tm) : std::mktime(&tm);
    // mktime reports failure as -1, so this one test covers that and times before 1970, which the
    // unsigned result could not hold.
    if (t < 0) return std::nullopt;
    return static_cast<std::uint64_t>(t);
}

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // Sixteen hex digits fill the 64 bits exactly, so the shift below never pushes out a digit
    // that was read.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = IsDigit(c)               ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// The text must start with its sign, which ParseEnd has tested. The sign is cut off before the
// interval is parsed, so "+-5" fails as a non-digit.
Result<std::uint64_t> ParseRelative(std::string_view text, std::uint64_t now) {
    const auto seconds = ParseInterval(text.substr(1));
    if (!seconds) return Invalid("invalid relative certificate time " + std::string(text));
    if (text.front() == '-') {
        // The subtraction is unsigned: without this test, going back past 1970 would wrap to a
        // time in the far future.
        if (static_cast<std::uint64_t>(*seconds) > now)
            return Invalid("certificate time " + std::string(text) + " cannot be represented");
        return now - static_cast<std::uint64_t>(*seconds);
    }
    return now + static_cast<std::uint64_t>(*seconds);
}

// One end of a "from:to" interval; `open` is "always" or "forever".
Result<std::uint64_t> ParseEnd(std::string_view text, std::string_view open, std::uint64_t open_value,
                               std::uint64_t now, std::string_view which) {
    // Reading the first character needs a non-empty text, which ParseValidity ensures for both
    // ends. "0x" is matched in lower case only and gives the raw number of seconds; whatever
    // matches no earlier form is tried as a date.
    if (text.front() == '-' || text.front() == '+') return ParseRelative(text, now);
    if (text == open) return open_value;
    if (text.starts_with("0x")) {
        const auto value = ParseHex(text.substr(2));
        if (!value) return Invalid("invalid certificate time: not a number");
        return *value;
    }
    const auto value = ParseAbsolute(text);
    if (!value) return Invalid("invalid " + std::string(which) + " time \"" + std::string(text) + "\"");
    return *value;
}

std::string LocalText(std::uint64_t t) {
    // Times past the largest time_t are shown as that one, and what the C
    // library makes of a time it cannot break down is shown as it is: the
    // same text as ssh-keygen's.
    constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max());
    // The clamp has to come before the cast, as a larger value would not fit in time_t.
    const auto tt = static_cast<std::time_t>(std::min(t, kLatest));
    std::tm tm{};
    (void)varnel::LocalTime(tt, tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text, n);
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The flags of ssh-keygen -O, each an extension except verify-required.
struct FlagRow {
    std::string_view name;  // as the certificate holds it
    std::string_view off;   // the -O word that clears it
    bool critical;
};
// The permit-* rows must stay first, because the defaults are set by position. Words are matched
// in either case, but the certificate gets the spelling given here. For touch the "no-" form is
// the one that is stored, so "touch-required" clears it.
constexpr std::array<FlagRow, 7> kFlags = {{
    {"permit-X11-forwarding", "no-x11-forwarding", false},
    {"permit-agent-forwarding", "no-agent-forwarding", false},
    {"permit-port-forwarding", "no-port-forwarding", false},
    {"permit-pty", "no-pty", false},
    {"permit-user-rc", "no-user-rc", false},
    {"no-touch-required", "touch-required", false},
    {"verify-required", "no-verify-required", true},
}};
constexpr std::size_t kDefaultUserFlags = 5;  // the permit-* rows

// An IPv4 address, dotted decimal, into 4 bytes.
bool ParseIpv4(std::string_view text, std::uint8_t* out) {
    for (int part = 0; part < 4; ++part) {
        // The first three parts need a dot after them, and the last takes all that is left, so a
        // fifth part shows up as a non-digit. Parts of one to three digits keep the value at 999
        // or less.
        const std::size_t end = part < 3 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0 || end > 3) return false;
        int value = 0;
        for (std::size_t i = 0; i < end; ++i) {
            if (!IsDigit(text[i])) return false;
            value = value * 10 + (text[i] - '0');
        }
        if (value > 255) return false;
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return text.empty();
}

// The 16-bit groups of one side of "::" into `groups`; a dotted IPv4
// address may end the last side.
bool Ipv6Groups(std::string_view text, bool last, std::vector<std::uint16_t>& groups) {
    // Only a side that is empty from the start is allowed, as in "::1". A group that comes up
    // empty later, as after the trailing colon of "1:2:", fails in ParseHex.
    if (text.empty()) return true;
    while (true) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (!ParseIpv4(group, v4)) return false;
            groups.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
            groups.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
            return true;
        }
        const auto value = ParseHex(group);
        if (!value || group.size() > 4) return false;
        groups.push_back(static_cast<std::uint16_t>(*value));
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
    }
}

bool ParseIpv6(std::string_view text, std::uint8_t* out) {
    const std::size_t gap = text.find("::");
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    if (gap == std::string_view::npos) {
        if (!Ipv6Groups(text, true, head) || head.size() != 8) return false;
    } else {
        // Searching from one past the gap also catches ":::", where the second pair overlaps the
        // first.
        if (text.find("::", gap + 1) != std::string_view::npos) return false;
        if (!Ipv6Groups(text.substr(0, gap), false, head) || !Ipv6Groups(text.substr(gap + 2), true, tail) ||
            head.size() + tail.size() > 7)
            return false;
    }
    std::vector<std::uint16_t> groups = head;
    // Zeros fill the gap so that the tail ends at the eighth group: "1::2" becomes 1, six zeros,
    // 2. At most 7 groups were given beside a gap, so "::" stands for at least one zero group.
    // Without a gap the tail is empty and nothing changes.
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return true;
}

// One "ADDRESS[/BITS]" as sshd takes it in source-address: an IPv4 or IPv6
// address, a prefix length no longer than the address, and no bit set past
// the prefix ("10.0.0.1/8" is refused).
bool ValidCidr(std::string_view entry) {
    const std::size_t slash = entry.find('/');
    const std::string_view address = entry.substr(0, slash);
    std::uint8_t bytes[16] = {};
    const bool v6 = address.find(':') != std::string_view::npos;
    if (v6 ? !ParseIpv6(address, bytes) : !ParseIpv4(address, bytes)) return false;
    const unsigned width = v6 ? 128 : 32;
    unsigned bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view mask = entry.substr(slash + 1);
        if (mask.empty() || mask.size() > 3 || !std::all_of(mask.begin(), mask.end(), IsDigit)) return false;
        bits = static_cast<unsigned>(Digits(mask, 0, mask.size()));
        if (bits > width) return false;
    }
    for (unsigned bit = bits; bit < width; ++bit)
        if ((bytes[bit / 8] >> (7 - bit % 8) & 1) != 0) return false;
    return true;
}

// Empty entries fail in ValidCidr, so a doubled or trailing comma makes the whole list invalid.
bool ValidSourceAddresses(std::string_view list) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (!ValidCidr(list.substr(0, comma))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

Result<Validity> ParseValidity(std::string_view spec, std::uint64_t now) {
    Validity validity;
    if (spec.empty()) return Invalid("empty certificate life specification");
    if (spec.front() == '+' && spec.find(':') == std::string_view::npos) {
        const auto seconds = ParseInterval(spec.substr(1));
        if (!seconds) return Invalid("invalid relative certificate life " + std::string(spec));
        // With now = 1000, "+1h" ends at 4600 and starts at 900, which is 941 rounded down to a
        // whole minute.
        validity.before = now + static_cast<std::uint64_t>(*seconds);
        // A minute back, for hosts whose clocks are a little behind.
        validity.after = now < 59 ? 0 : ((now - 59) / 60) * 60;
    } else {
        const std::size_t colon = spec.find(':');
        // Neither side may be empty: an open end has to be spelled "always" or "forever".
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == spec.size())
            return Invalid("invalid certificate life specification " + std::string(spec));
        auto after = ParseEnd(spec.substr(0, colon), "always", 0, now, "from");
        if (!after) return std::move(after).error();
        auto before = ParseEnd(spec.substr(colon + 1), "forever", kCertificateForever, now, "to");
        if (!before) return std::move(before).error();
        validity.after = *after;
        validity.before = *before;
    }
    // Applies to both forms. As the end is exclusive, equal times would leave no valid second.
    if (validity.before <= validity.after) return Invalid("empty certificate validity interval");
    return validity;
}

std::string FormatValidity(std::uint64_t after, std::uint64_t before) {
    // 0 and kCertificateForever mark the open ends, the values ParseValidity stores for "always"
    // and "forever".
    if (after == 0 && before == kCertificateForever) return "forever";
    if (after == 0) return "before " + LocalText(before);
    if (before == kCertificateForever) return "after " + LocalText(after);
    return "from " + LocalText(after) + " to " + LocalText(before);
}

Result<CertificateOptions> ParseCertificateOptions(const std::vector<std::string>& options,
                                                   CertificateKind kind) {
    std::array<bool, kFlags.size()> flags{};
    // The kind matters only here: a user certificate starts with the five permit-* flags, a host
    // one with none.
    if (kind == CertificateKind::User) std::fill(flags.begin(), flags.begin() + kDefaultUserFlags, true);
    std::optional<std::string> command;
    std::optional<std::string> source;
    std::vector<std::pair<bool, CertificateOption>> custom;  // critical?, option

    for (const std::string& option : options) {
        bool matched = false;
        // Words act in the order given: "clear" then "permit-pty" leaves that flag alone set,
        // while the reverse leaves none. It also resets verify-required, but commands, source
        // addresses and custom options stay.
        if (EqualNoCase(option, "clear")) {
            flags.fill(false);
            continue;
        }
        for (std::size_t i = 0; i < kFlags.size() && !matched; ++i) {
            if (EqualNoCase(option, kFlags[i].name)) {
                flags[i] = true;
                matched = true;
            } else if (EqualNoCase(option, kFlags[i].off)) {
                flags[i] = false;
                matched = true;
            }
        }
        if (matched) continue;
        if (StartsNoCase(option, "force-command=") || StartsNoCase(option, "source-address=")) {
            const bool is_command = StartsNoCase(option, "force-command=");
            const std::string name = is_command ? "force-command" : "source-address";
            // The value is cut by the length of the name plus the "=", so "Force-Command=ls" gives
            // "ls" under the lower-case name, with the case of the value kept.
            const std::string value = option.substr(name.size() + 1);
            std::optional<std::string>& slot = is_command ? command : source;
            if (value.empty()) return Invalid("empty " + name + " option");
            // A repeat is refused, not overwritten, unlike the flags, where the last word wins.
            if (slot) return Invalid(name + " already specified");
            if (!is_command && !ValidSourceAddresses(value))
                return Invalid("invalid source-address list " + value);
            slot = value;
            continue;
        }
        const bool critical = StartsNoCase(option, "critical:");
        if (critical || StartsNoCase(option, "extension:")) {
            // Only the first colon and the first "=" split the word, so "extension:a=b=c" has the
            // name "a" and the value "b=c". With "=" and nothing after it, the option has an empty
            // value and is not a flag.
            const std::string body = option.substr(option.find(':') + 1);
            const std::size_t equals = body.find('=');
            const std::string name = body.substr(0, equals);
            if (name.empty()) return Invalid("empty option name in \"" + option + "\"");
            custom.emplace_back(critical, equals == std::string::npos
                                              ? CertificateOption::Flag(name)
                                              : CertificateOption::WithValue(name, body.substr(equals + 1)));
            continue;
        }
        return Invalid("unsupported certificate option \"" + option + "\"");
    }

    CertificateOptions result;
    if (command) result.critical_options.push_back(CertificateOption::WithValue("force-command", *command));
    if (source) result.critical_options.push_back(CertificateOption::WithValue("source-address", *source));
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        if (!flags[i]) continue;
        auto& list = kFlags[i].critical ? result.critical_options : result.extensions;
        list.push_back(CertificateOption::Flag(std::string(kFlags[i].name)));
    }
    for (auto& [critical, option] : custom)
        (critical ? result.critical_options : result.extensions).push_back(option);
    // The certificate format wants options in order of name, each at most once. Sorting also puts
    // equal names side by side, so comparing neighbours finds every repeat. This catches a custom
    // option that repeats a built-in one, such as "extension:permit-pty" while the default flag is
    // still set. The lists are checked separately, so one name may appear in both.
    for (auto* list : {&result.critical_options, &result.extensions}) {
        std::stable_sort(
            list->begin(), list->end(),
            [](const CertificateOption& a, const CertificateOption& b) { return a.name < b.name; });
        for (std::size_t i = 1; i < list->size(); ++i) {
            if ((*list)[i].name == (*list)[i - 1].name)
                return Invalid("certificate option \"" + (*list)[i].name + "\" given twice");
        }
    }
    return result;
}

}  // namespace varnel
