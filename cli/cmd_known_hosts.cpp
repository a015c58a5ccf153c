// varnel known-hosts find|remove|hash|add: the upkeep of a known_hosts file.
// find, remove and hash say what they do in ssh-keygen -F, -R and -H's own
// words, on the same streams and with the same exit statuses, so that
// scripts written for one work with the other.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include <varnel/key_files.hpp>
#include <varnel/known_hosts.hpp>

#include "cli/commands.hpp"

namespace varnel::cli {
namespace {

// ssh-keygen's status for a failure that ends the command (its fatal()).
constexpr int kExitFatal = 255;

// Finds, removes, hashes and adds hosts in a known_hosts file. Each Run function gets the path
// from FileOf, leaves the reading and rewriting to the library, and turns the result into messages
// and an exit status. A file that cannot be read or rewritten ends in Fatal with 255, while one
// with invalid lines is refused by ReportNotes with kExitFailed. The subcommands share one set of
// options, in which hash means "show hashed" for find and "write hashed" for add.
struct KnownHostsOptions {
    std::string host;
    std::string file;
    std::string key_file;
    bool hash = false;
    bool fingerprint = false;
    bool force = false;
};

// A message as ssh-keygen's log writes it: on standard error, no prefix,
// ended by CR LF.
void SayCrLf(const std::string& text) { std::fputs((text + "\r\n").c_str(), stderr); }

// ~/.ssh/known_hosts, or the file given.
std::string FileOf(const KnownHostsOptions& options) {
    if (!options.file.empty()) return options.file;
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // A std::string cannot be built from a null pointer, hence the test for an unset variable.
    return std::string(home != nullptr ? home : "") + "/.ssh/known_hosts";
}

// Why a file could not be read or rewritten, as ssh-keygen puts it when it
// stops; the status it stops with.
int Fatal(const std::string& file, const Error& error) {
    // The case is recognised by the opening words of the library's detail: "cannot stat: No such
    // file" becomes "Cannot stat FILE: No such file". If that wording changes, the error falls
    // through to the general form below.
    constexpr std::string_view kStat = "cannot stat: ";
    if (error.detail.starts_with(kStat)) {
        SayCrLf("Cannot stat " + file + ": " + error.detail.substr(kStat.size()));
    } else if (error.reason == Reason::HardLinked) {
        SayCrLf(file + ": " + error.Describe() + "; --force rewrites it all the same");
    } else {
        SayCrLf(file + ": " + error.Describe());
    }
    // The status is the same for every error, so callers can report and leave in one statement.
    return kExitFatal;
}

// "FILE:N: ..." notes and the refusal of an invalid file; true when the
// file was valid.
bool ReportNotes(const std::string& file, const KnownHostsEdit& edit, bool wildcards) {
    // Invalid lines are named one by one before the refusal. Notes about wildcards are shown only
    // when the caller asks, which RunHash does: there they explain why a name stays in plain text.
    for (const KnownHostsNote& note : edit.notes) {
        const std::string where = file + ":" + std::to_string(note.line) + ": ";
        if (note.what == KnownHostsNote::What::Invalid) {
            SayCrLf(where + "invalid line");
        } else if (wildcards) {
            SayCrLf(where + "ignoring host name with wildcard: " + note.hosts.substr(0, 64));
        }
    }
    if (edit.valid()) return true;
    SayCrLf(file + " is not a valid known_hosts file.");
    SayCrLf("Not replacing existing known_hosts file because of errors");
    return false;
}

void ReportWritten(const std::string& file, const KnownHostsEdit& edit) {
    Print(file + " updated.\n");
    if (!edit.backup.empty()) Print("Original contents retained as " + edit.backup + "\n");
}

// The comment after a line's key: what follows the Base64, its leading
// blanks left out.
std::string_view CommentOf(std::string_view key_text) {
    // Steps over the key type and the Base64 in turn. In "ssh-ed25519 AAAA me" the position goes
    // 11, 12, 16, 17, and the comment is "me". Once a field is missing the position is npos, and
    // the later searches keep it there.
    std::size_t at = key_text.find_first_of(" \t");
    at = key_text.find_first_not_of(" \t", at);
    at = key_text.find_first_of(" \t", at);
    at = key_text.find_first_not_of(" \t", at);
    // npos has to be tested first, because substr() throws on it. A lone "\r" is what a CR LF line
    // ending leaves after a trailing blank, not a comment.
    if (at == std::string_view::npos || key_text.substr(at) == "\r") return {};
    return key_text.substr(at);
}

std::string_view MarkerLabel(HostMarker marker) {
    switch (marker) {
        case HostMarker::CertAuthority:
            return "CA";
        case HostMarker::Revoked:
            return "REVOKED";
        case HostMarker::None:
            break;
    }
    // An unmarked line gets an empty label, so the "found" line of RunFind then ends in a blank
    // after the number.
    return "";
}

// Matches are printed from within the callback as the file is read, so output may already have
// gone out when a later error ends the command. The two flags carry what the callback saw to the
// checks after it.
int RunFind(const KnownHostsOptions& options) {
    const std::string file = FileOf(options);
    bool found = false;
    bool hash_failed = false;
    const Outcome read = FindKnownHost(file, options.host, [&](const KnownHostsLine& line) {
        if (options.fingerprint) {
            auto key = line.Key();
            if (!key) return;  // a key this program cannot read: not shown with -l
            found = true;
            Print("# Host " + options.host + " found: line " + std::to_string(line.number) + " " +
                  std::string(MarkerLabel(line.marker)) + "\n");
            const std::string_view comment = CommentOf(line.key_text);
            Print(options.host + " " + std::string(key->DisplayName()) + " " +
                  GetFingerprint(*key).ToString() + (comment.empty() ? "" : " ") + std::string(comment) +
                  "\n");
            return;
        }
        found = true;
        Print("# Host " + options.host + " found: line " + std::to_string(line.number) + " " +
              std::string(MarkerLabel(line.marker)) + "\n");
        // These lines are shown as they stand even with -H: a hashed name cannot be hashed again,
        // a wildcard pattern would no longer match once hashed, and marked lines are left alone.
        if (!options.hash || line.IsHashed() || line.HasWildcard() || line.marker != HostMarker::None) {
            Print(std::string(line.text) + "\n");
            return;
        }
        // Each name of the line hashed, one line each, as -H would write them.
        std::string_view hosts = line.hosts;
        // "A.org,b.org" takes two passes: the comma at 5 cuts off "A.org", then no comma is found,
        // "b.org" is the whole rest and the list becomes empty.
        while (!hosts.empty()) {
            const std::size_t comma = hosts.find(',');
            std::string name(hosts.substr(0, comma));
            hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
            // An empty name ends the walk, so "a,,b" gives a line for a only.
            if (name.empty()) break;
            // A hash matches only the exact bytes, so the name is put in lower case first. Only
            // ASCII letters are changed, whatever the locale.
            for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            auto hashed = HashHostName(name);
            if (!hashed) {
                // The return leaves only the callback, so the failure is kept in a flag and
                // becomes the exit status after the read.
                hash_failed = true;
                return;
            }
            Print(*hashed + " " + std::string(line.key_text) + "\n");
        }
    });
    if (!read) return Fatal(file, read.error());
    if (hash_failed) {
        SayCrLf("hash_host failed");
        return kExitFatal;
    }
    return found ? kExitOk : kExitFailed;
}

int RunRemove(const KnownHostsOptions& options) {
    const std::string file = FileOf(options);
    auto edit = RemoveKnownHost(file, options.host, options.force);
    if (!edit) return Fatal(file, edit.error());
    // The matches are named before the file is judged, so they can be listed even when an invalid
    // line then keeps the file from being replaced.
    for (const std::size_t line : edit->removed)
        Print("# Host " + options.host + " found: line " + std::to_string(line) + "\n");
    if (!ReportNotes(file, *edit, false)) return kExitFailed;
    // Unlike find, a host that is not there counts as success here: the file is already as asked.
    if (edit->removed.empty()) {
        SayCrLf("Host " + options.host + " not found in " + file);
        return kExitOk;
    }
    ReportWritten(file, *edit);
    return kExitOk;
}

int RunHash(const KnownHostsOptions& options) {
    const std::string file = FileOf(options);
    auto edit = HashKnownHosts(file, options.force);
    if (!edit) return Fatal(file, edit.error());
    if (!ReportNotes(file, *edit, true)) return kExitFailed;
    if (!edit->written) {
        // Nothing to hash: the file is as it was, as it would be rewritten.
        Print(file + " is already hashed; nothing was changed.\n");
        return kExitOk;
    }
    ReportWritten(file, *edit);
    // The hashing protects nothing while the backup still holds the names in plain text, so the
    // user is told to delete it.
    if (edit->hashed_plain_names) {
        SayCrLf("WARNING: " + edit->backup + " contains unhashed entries");
        SayCrLf("Delete this file to ensure privacy of hostnames");
    }
    return kExitOk;
}

// Adds one line for each key in the key file. The keys are loaded before the known_hosts file is
// touched, so a bad or empty key file changes nothing.
int RunAdd(const KnownHostsOptions& options, const Context& context) {
    const std::string file = FileOf(options);
    auto keys = LoadPublicKeys(options.key_file);
    if (!keys) {
        Complain(options.key_file, keys.error().Describe());
        return kExitFailed;
    }
    if (keys->empty()) {
        Complain(options.key_file, "no public key in it");
        return kExitFailed;
    }
    // Only the default path gets its folder made; for a path given with -f nothing is created
    // here.
    if (options.file.empty()) {
        // The default file's folder, as ssh makes it.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        // create_directories() returns true only when it made something, so a folder that already
        // exists keeps its mode, and a new one is opened to its owner alone.
        if (!std::filesystem::exists(folder, ec) && std::filesystem::create_directories(folder, ec))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    for (const PublicKeyEntry& entry : *keys) {
        // A host that already has this very key is not written twice.
        std::size_t known_at = 0;
        // The file is searched afresh for each key, so lines added for earlier keys of this run
        // are seen too.
        const Outcome read = FindKnownHost(file, options.host, [&](const KnownHostsLine& line) {
            auto key = line.Key();
            // Keeps the first match, 0 meaning none yet. A line with a marker does not count: a
            // key listed there as revoked or as a CA is not yet known as the host's own.
            if (known_at == 0 && key && key->SamePublicKey(entry.key) && line.marker == HostMarker::None)
                known_at = line.number;
        });
        // A missing file is no error here, since the first key may be what creates it.
        if (!read && read.reason() != Reason::NotFound) return Fatal(file, read.error());
        if (known_at != 0) {
            Notice(context, "# Host " + options.host + " already known with this key: line " +
                                std::to_string(known_at));
            continue;
        }
        // Each key is its own edit of the file. An error at a later key ends the command, but the
        // keys already reported as added stay.
        auto edit =
            AddKnownHost(file, options.host, entry.key, options.hash, HostMarker::None, options.force);
        if (!edit) {
            // An argument the library refuses is blamed on the host name and ends with the usage
            // status, not with 255.
            if (edit.reason() == Reason::InvalidArgument) {
                Complain(options.host, edit.error().detail);
                return kExitUsage;
            }
            return Fatal(file, edit.error());
        }
        if (!ReportNotes(file, *edit, false)) return kExitFailed;
        Print("# Host " + options.host + " added: line " + std::to_string(edit->added_line) + "\n");
        ReportWritten(file, *edit);
    }
    return kExitOk;
}

void AddFileOption(CLI::App& command, KnownHostsOptions& options) {
    command.add_option("-f,--file", options.file, "The known_hosts file (default: ~/.ssh/known_hosts)");
}

// Offered by remove, hash and add; find has no use for it, as it rewrites nothing.
void AddForceFlag(CLI::App& command, KnownHostsOptions& options) {
    command.add_flag("--force", options.force,
                     "Rewrite a file that has other names (hard links) too; they keep the old content");
}

}  // namespace

// One options object can serve all four because exactly one subcommand is required per run. Each
// callback holds a share of it, which keeps it alive until parsing calls them.
void AddKnownHostsCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<KnownHostsOptions>();
    CLI::App* group =
        app.add_subcommand("known-hosts", "Find, remove, hash and add hosts in a known_hosts file");
    group->require_subcommand(1);

    CLI::App* find = group->add_subcommand("find", "Show the lines of a host (as ssh-keygen -F)");
    find->add_option("HOST", options->host, "The host, or [host]:port for a port other than 22")->required();
    AddFileOption(*find, *options);
    // The option is kept in a variable because excludes() below needs it.
    CLI::Option* hashed =
        find->add_flag("-H,--hash", options->hash, "Show the lines with the host names hashed");
    // The two together are refused, as ssh-keygen refuses -l with -H.
    find->add_flag("-l,--fingerprint", options->fingerprint,
                   "Show the keys' fingerprints instead of the lines")
        ->excludes(hashed);
    find->callback([options, &context] { context.exit_status = RunFind(*options); });

    CLI::App* remove = group->add_subcommand(
        "remove", "Remove every line a host is on, with the other names on it (as ssh-keygen -R)");
    remove->add_option("HOST", options->host, "The host, or [host]:port for a port other than 22")
        ->required();
    AddFileOption(*remove, *options);
    AddForceFlag(*remove, *options);
    remove->callback([options, &context] { context.exit_status = RunRemove(*options); });

    CLI::App* hash = group->add_subcommand("hash", "Hash every plain host name (as ssh-keygen -H)");
    AddFileOption(*hash, *options);
    AddForceFlag(*hash, *options);
    hash->callback([options, &context] { context.exit_status = RunHash(*options); });

    CLI::App* add = group->add_subcommand("add", "Add a host with the keys of a public key file");
    add->add_option("HOST", options->host, "The host names (comma-separated), or [host]:port")->required();
    // CLI11 checks the path while parsing, so a missing key file is refused before RunAdd starts.
    add->add_option("KEY", options->key_file, "A public key file (any form the program reads)")
        ->required()
        ->check(CLI::ExistingFile);
    AddFileOption(*add, *options);
    add->add_flag("-H,--hash", options->hash, "Write the host names hashed");
    AddForceFlag(*add, *options);
    add->callback([options, &context] { context.exit_status = RunAdd(*options, context); });
}

}  // namespace varnel::cli
