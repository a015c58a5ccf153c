// varnel audit PATH... [--json] [--recursive] [--min-rsa-bits N]
//                      [--fail-on warning|critical]
// Walks files and folders, reads the public half of every key met and
// prints one finding per problem: on a terminal a line and an indented line
// of advice, with --json one JSON object a line, then a summary.
#include "cli/cmd_audit.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <varnel/audit.hpp>

namespace varnel::cli {
namespace {

// Also the status of a run with findings, as long as --fail-on was not given or none of them
// reached its level.
constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;  // a finding at or above --fail-on, or output failed
// Progress redraws at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Bound to the command line by AddAuditCommand and copied by RunAudit into the library's
// AuditOptions. Only json and fail_on concern the command alone.
struct AuditCommandOptions {
    std::vector<std::string> paths;
    bool json = false;
    bool recursive = false;
    bool follow_symlinks = false;
    // The help text of --min-rsa-bits states this default, so the two have to change together.
    int min_rsa_bits = 2048;
    std::string fail_on;  // empty: findings do not change the exit status
    // When empty, the blocklist folder in AuditOptions is left at the library's own default.
    std::string blocklist;
};

// Standard output, remembering a failed write.
class Output {
public:
    // A short write is remembered rather than reported at once, so the audit runs on and the
    // failure is told once at the end.
    void Write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_ = true;
    }
    // Call it after the last Write. Standard output is buffered, so a full disk may show up only
    // in this flush; the remembered flag and ferror cover the writes before it.
    bool Finish() { return std::fflush(stdout) == 0 && !failed_ && std::ferror(stdout) == 0; }

private:
    bool failed_ = false;
};

// "12,345 files, 678 keys" on standard error when it is a terminal, redrawn
// in place; cleared before anything else is written there.
class ProgressLine {
public:
    // When standard error is redirected the object stays inert, which keeps escape sequences out
    // of log files.
    explicit ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}
    // Removes the line on any way out of the scope, an exception included.
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(const AuditProgress& progress) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // Two updates of one stage 40 ms apart draw once, while a change of stage is drawn at
        // once. After Clear, shown_ is false, so the next update is drawn without waiting.
        if (shown_ && now - last_ < kProgressInterval && progress.stage == last_stage_) return;
        last_ = now;
        last_stage_ = std::string(progress.stage);
        // The carriage return and the erase sequence wipe the old line first; otherwise a shorter
        // text would leave the tail of a longer one behind.
        const std::string text = "\r\033[Kaudit: " + last_stage_ + ": " + std::to_string(progress.files) +
                                 " files, " + std::to_string(progress.keys) + " keys";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        // Makes a repeated Clear do nothing, so it can be called before every finding and again by
        // the destructor.
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::string last_stage_;
    std::chrono::steady_clock::time_point last_{};
};

// A file name is whatever bytes the file system holds: control characters
// (a line end, a terminal's escape) are shown as \xNN, so that a name
// cannot forge a finding or drive the terminal.
std::string Printable(const std::string& text) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters. The cast lets UTF-8 names through unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            // A line end, 0x0a, has the halves 0 and 10 and becomes the four characters \x0a.
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Where(const Finding& f) {
    if (f.file.empty()) return "(key)";
    return Printable(f.line != 0 ? f.file + ":" + std::to_string(f.line) : f.file);
}

std::string HumanFinding(const Finding& f) {
    std::string text = Where(f) + ": " + std::string(SeverityName(f.severity)) + ": " + f.check + ": " +
                       Printable(f.message) + "\n";
    text += "    ";
    if (!f.fingerprint.empty()) text += f.fingerprint + "; ";
    text += f.advice + "\n";
    return text;
}

// File names need not be UTF-8: a byte that is not is shown as U+FFFD
// rather than stopping the output.
std::string JsonLine(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// File and message go in without Printable, because JSON output escapes control characters itself
// and a program reading it wants the real name.
nlohmann::json JsonFinding(const Finding& f) {
    nlohmann::json j;
    j["type"] = "finding";
    j["file"] = f.file;
    j["line"] = f.line;
    j["fingerprint"] = f.fingerprint;
    j["check"] = f.check;
    j["severity"] = SeverityName(f.severity);
    j["message"] = f.message;
    j["advice"] = f.advice;
    // Left out when there is no token, so readers must not expect it in each finding.
    if (!f.token.empty()) j["reason"] = f.token;
    return j;
}

nlohmann::json JsonSummary(const AuditSummary& s) {
    nlohmann::json j;
    j["type"] = "summary";
    j["files"] = s.files;
    j["keys"] = s.keys;
    j["unreadable"] = s.unreadable;
    // The counts are indexed by the numeric value of Severity; RunAudit's text summary uses the
    // same array with plain 2, 1 and 0.
    j["critical"] = s.findings[static_cast<int>(Severity::Critical)];
    j["warning"] = s.findings[static_cast<int>(Severity::Warning)];
    j["info"] = s.findings[static_cast<int>(Severity::Info)];
    j["blocklist"] = {{"installed", s.blocklist_installed}, {"keys", s.blocklist_size}};
    if (!s.blocklist_installed) {
        j["blocklist"]["reason"] = "no-blocklist";
        j["blocklist"]["problem"] = s.blocklist_problem;
    }
    return j;
}

// Only exactly one is singular: "1 key", but "0 keys" and "2 keys".
std::string Plural(std::size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

int RunAudit(const AuditCommandOptions& options, bool quiet) {
    AuditOptions audit;
    audit.policy.min_rsa_bits = options.min_rsa_bits;
    audit.recursive = options.recursive;
    audit.follow_symlinks = options.follow_symlinks;
    if (!options.blocklist.empty()) audit.blocklist_folder = options.blocklist;

    Output out;
    ProgressLine progress(!quiet);
    std::optional<Severity> fail_on;
    if (!options.fail_on.empty()) fail_on = SeverityFromName(options.fail_on);
    bool failing = false;
    auto sink = [&](const Finding& f) {
        // Relies on Severity growing from info through warning to critical. With --fail-on
        // warning, a warning or a critical finding sets the flag and an info finding does not;
        // without --fail-on nothing does.
        if (fail_on && f.severity >= *fail_on) failing = true;
        // Standard output and standard error are often the same terminal, so the progress line has
        // to go before a finding is printed over it.
        progress.Clear();
        out.Write(options.json ? JsonLine(JsonFinding(f)) : HumanFinding(f));
    };
    // Both callbacks refer to locals declared above. Declaring the auditor after them means it is
    // destroyed first and cannot call into something already gone.
    Auditor auditor(audit, sink, [&](const AuditProgress& p) { progress.Show(p); });
    for (const std::string& path : options.paths) auditor.AddPath(path);
    // `failing` is read only after this call, so a finding reported while the audit finishes still
    // counts.
    const AuditSummary summary = auditor.Finish();
    progress.Clear();

    // The JSON summary is part of the output and is written even when quiet. The text summary goes
    // to standard error and is dropped when quiet.
    if (options.json) {
        out.Write(JsonLine(JsonSummary(summary)));
    } else if (!quiet) {
        const std::string line = "varnel: audit: " + Plural(summary.files, "file") + ", " +
                                 Plural(summary.keys, "key") + ": " + std::to_string(summary.findings[2]) +
                                 " critical, " + Plural(summary.findings[1], "warning") + ", " +
                                 std::to_string(summary.findings[0]) + " info\n";
        std::fputs(line.c_str(), stderr);
    }
    if (!summary.blocklist_installed && !quiet) {
        const std::string line =
            "varnel: audit: known-compromised keys not checked: " + summary.blocklist_problem +
            " (install badkeys' list there, or give --blocklist FOLDER)\n";
        std::fputs(line.c_str(), stderr);
    }
    // Comes before the verdict: a script must not take a list that was cut short for a complete
    // one with status 0.
    if (!out.Finish()) {
        std::fputs("varnel: standard output: the findings could not all be written\n", stderr);
        return kExitFindings;
    }
    return failing ? kExitFindings : kExitClean;
}

}  // namespace

// `exit_status` and `quiet` are captured by reference and used when the callback runs, so they
// must outlive the parsing. That also lets a quiet flag parsed after this call take effect.
void AddAuditCommand(CLI::App& app, int& exit_status, const bool& quiet) {
    auto options = std::make_shared<AuditCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "audit",
        "Find weak, broken and exposed keys in files and folders (public halves only; no pass phrase asked)");
    command->add_option("PATH", options->paths, "Key files, authorized_keys, known_hosts, or folders of them")
        ->required()
        ->expected(1, -1);
    command->add_flag("--json", options->json, "One JSON object a line: each finding, then a summary");
    command->add_flag("-r,--recursive", options->recursive, "Walk the folders below the ones given too");
    command->add_flag("--follow-symlinks", options->follow_symlinks,
                      "Follow symbolic links that lead out of the trees given (never done otherwise)");
    command
        ->add_option("--min-rsa-bits", options->min_rsa_bits,
                     "RSA keys below this are a warning (default 2048)")
        ->check(CLI::Range(1024, 16384));
    command
        ->add_option("--fail-on", options->fail_on,
                     "Exit with status 1 when a finding is at least this severe: info, warning or critical")
        ->check(CLI::IsMember({"info", "warning", "critical"}, CLI::ignore_case));
    command->add_option(
        "--blocklist", options->blocklist,
        "Folder of a known-compromised key list in badkeys' format (default ~/.cache/badkeys)");
    command->callback([options, &exit_status, &quiet] {
        // The check accepts "Warning" or "CRITICAL" but leaves the text as typed, so it is lowered
        // here before SeverityFromName looks it up.
        for (char& c : options->fail_on) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        exit_status = RunAudit(*options, quiet);
    });
}

}  // namespace varnel::cli
