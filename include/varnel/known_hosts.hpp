// known_hosts files: the host keys ssh has seen. Reading a file line by
// line, matching a host name as ssh does (plain names and patterns with
// `*`, `?` and `!`, `[host]:port`, hashed `|1|salt|hash` names), and the
// edits ssh-keygen makes (remove a host, hash every plain name) plus adding
// an entry. Every edit keeps each line it does not change byte for byte.
//
// A line is, after optional blanks:
//   [@cert-authority|@revoked] HOSTS KEYTYPE BASE64 [COMMENT]
// or a comment (#) or nothing. HOSTS is a comma-separated list of patterns,
// or one hashed name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key.hpp>
#include <varnel/result.hpp>

namespace varnel {

enum class HostMarker { None, CertAuthority, Revoked };

enum class KnownHostsLineKind {
    Comment,  // blank, or a comment
    Entry,    // a host key line
    Invalid,  // neither: ssh would skip it, and ssh-keygen refuses to rewrite its file
};

// One line as read. The views point into the text the line was read from
// and live as long as it does.
struct KnownHostsLine {
    std::size_t number = 0;  // from 1
    KnownHostsLineKind kind = KnownHostsLineKind::Comment;
    std::string_view text;  // the whole line without its LF
    HostMarker marker = HostMarker::None;
    std::string_view hosts;     // the host field as written
    std::string_view key_type;  // "ssh-ed25519", ...
    std::string_view key_text;  // the key type, its Base64 and any comment, as written

    bool IsHashed() const noexcept { return !hosts.empty() && hosts.front() == '|'; }
    // The host field holds a pattern character (`*`, `?` or `!`).
    bool HasWildcard() const noexcept { return hosts.find_first_of("*?!") != std::string_view::npos; }
    // The key of an entry, read from key_text.
    Result<SshKey> Key() const;
};

// Reads one line (without its LF). Invalid when the marker is unknown, the
// key type is missing or no SSH key type, or nothing follows it.
KnownHostsLine ParseKnownHostsLine(std::string_view text, std::size_t number);

// The name ssh looks a host up by: the host itself on port 22, "[host]:port"
// on any other.
std::string KnownHostName(std::string_view host, std::uint16_t port = 22);

enum class HostMatch {
    None,     // no pattern names it
    Match,    // a pattern names it and no negated one does
    Negated,  // a negated pattern names it: the line never applies
    BadHash,  // a hashed field that is not |1|salt|hash
};

// Matches a lookup name (as KnownHostName gives it) against host fields:
// plain patterns compare without regard to case, hashed names exactly, as
// ssh does. Made once for a name and used for every line of a file.
class HostMatcher {
public:
    explicit HostMatcher(std::string_view name);
    HostMatcher(HostMatcher&&) noexcept;
    HostMatcher& operator=(HostMatcher&&) noexcept;
    ~HostMatcher();

    const std::string& name() const noexcept;
    HostMatch Match(std::string_view hosts);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same for one field.
HostMatch MatchHostField(std::string_view hosts, std::string_view name);

// A hashed host name, "|1|" Base64(salt) "|" Base64(HMAC-SHA1(salt, name)),
// under a fresh random 20-byte salt.
Result<std::string> HashHostName(std::string_view name);

// --- Whole files ----------------------------------------------------------

// Calls `visit` for every line of the file, in order, reading it in pieces
// (a file of any length is read in bounded memory). NotFound and the
// system's other reasons when the file cannot be read.
Outcome ForEachKnownHostsLine(std::string_view path, const std::function<void(const KnownHostsLine&)>& visit);

// The lines of a file that matched a name, in order: valid entries only.
Outcome FindKnownHost(std::string_view path, std::string_view name,
                      const std::function<void(const KnownHostsLine&)>& found);

// What an edit met on the way, in line order.
struct KnownHostsNote {
    enum class What {
        Wildcard,  // hash: a line with patterns, left as it was
        Invalid,   // no valid known_hosts line
    };
    std::size_t line = 0;
    What what = What::Invalid;
    std::string hosts;  // the line's host field
};

// What an edit of a file did.
struct KnownHostsEdit {
    std::vector<std::size_t> removed;  // lines dropped (remove)
    std::vector<KnownHostsNote> notes;
    std::size_t added_line = 0;       // add: the number of the (first) line appended
    bool hashed_plain_names = false;  // hash: the old file held plain names
    bool written = false;             // the file was replaced
    std::string backup;               // the file now holding the old content (FILE.old); empty when none

    bool valid() const noexcept;  // no Invalid note
};

// Removes every line with no marker whose host field matches `name` (the
// whole line, with the other names on it, as ssh-keygen -R does). Lines of
// @cert-authority and @revoked are kept. The file is rewritten only when a
// line was removed and every line is valid; otherwise it is left untouched
// and the edit says why.
// A file with other names (hard links) is refused unless `force`: those
// names would keep the old content.
Result<KnownHostsEdit> RemoveKnownHost(std::string_view path, std::string_view name, bool force = false);

// Replaces every plain host name by its hashed form, one line per name, as
// ssh-keygen -H does; lines already hashed, with a marker or with patterns
// stay as they are. Not rewritten when a line is invalid.
Result<KnownHostsEdit> HashKnownHosts(std::string_view path, bool force = false);

// Appends "HOSTS KEYTYPE BASE64" (hashed when `hash`: one line per name),
// creating the file when it does not exist. InvalidArgument for a host
// field that would not read back as one.
Result<KnownHostsEdit> AddKnownHost(std::string_view path, std::string_view hosts, const SshKey& key,
                                    bool hash = false, HostMarker marker = HostMarker::None,
                                    bool force = false);

// The line AddKnownHost appends for one host field.
Result<std::string> KnownHostsEntryLine(std::string_view hosts, const SshKey& key,
                                        HostMarker marker = HostMarker::None);

}  // namespace varnel
