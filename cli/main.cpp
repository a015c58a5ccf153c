// varnel: SSH key files at the shell. The subcommands live in cmd_*.cpp; this
// file sets up the parser, the words of its messages, and maps the outcome
// to the exit status.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/keys.hpp>
#include <varnel/program.hpp>

#include "cli/cmd_audit.hpp"
#include "cli/commands.hpp"
#include "cli/passphrase.hpp"
#include "cli/sig_request.hpp"
#ifdef _WIN32
#include <vector>

#include "cli/windows_support.hpp"
#endif

namespace varnel::cli {

void Complain(std::string_view subject, std::string_view message) {
    std::string line = std::string(kProgramName) + ": ";
    if (!subject.empty()) {
        line.append(subject).append(": ");
    }
    line.append(message).append("\n");
    std::fputs(line.c_str(), stderr);
}

namespace {

#ifndef _WIN32
// The audit command stands on the public library alone and so takes the
// two things of the context it needs.
void AddAudit(CLI::App& app, Context& context) { AddAuditCommand(app, context.exit_status, context.quiet); }
#endif

// Each subcommand and the function that sets up its parser. A run sets up
// only the parser of the command it names (all of them only for the
// program's own help or a missing command): each costs as much as the work
// of a short command.
struct CommandEntry {
    std::string_view name;
    void (*add)(CLI::App& app, Context& context);
};
constexpr std::array kCommandTable = {
    CommandEntry{"info", AddInfoCommand},
    CommandEntry{"public", AddPublicCommand},
    CommandEntry{"convert", AddConvertCommand},
    CommandEntry{"generate", AddGenerateCommand},
    CommandEntry{"passphrase", AddPassphraseCommand},
    CommandEntry{"cert", AddCertCommand},
    CommandEntry{"krl", AddKrlCommand},
    CommandEntry{"sig", AddSigCommand},
    CommandEntry{"known-hosts", AddKnownHostsCommand},
    CommandEntry{"agent", AddAgentCommand},
#ifndef _WIN32
    CommandEntry{"audit", AddAudit},
#endif
};
constexpr auto kCommands = [] {
    std::array<std::string_view, kCommandTable.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommandTable[i].name;
    return names;
}();
constexpr std::string_view kHelpCommand = "help";
// A near miss is at most this many single-character edits from a command.
constexpr std::size_t kNearMiss = 2;

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool IsCommand(std::string_view word) {
    return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

// "unknown command 'infoo'; did you mean 'info'?"
// The commands' names, `last` before the last one.
std::string CommandList(std::string_view between, std::string_view last) {
    std::string list;
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (i > 0) list += i + 1 == kCommands.size() ? last : between;
        list += kCommands[i];
    }
    return list;
}

std::string UnknownCommand(std::string_view word) {
    std::string text = "unknown command '" + std::string(word) + "'";
    std::string_view best;
    std::size_t best_distance = kNearMiss + 1;
    for (const std::string_view command : kCommands) {
        const std::size_t d = EditDistance(word, command);
        if (d < best_distance || (command.starts_with(word) && !word.empty() && best.empty())) {
            best = command;
            best_distance = std::min(d, best_distance);
        }
    }
    if (!best.empty()) return text + "; did you mean '" + std::string(best) + "'?";
    return text + " (the commands: " + CommandList(", ", ", ") + "; see varnel --help)";
}

// The first word that is not an option, and where it is. The global options
// take no values, so every word before it is a flag.
std::size_t CommandIndex(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] != '-') return i;
    }
    return args.size();
}

std::string VersionText() {
    return std::string(kProgramName) + " " + Keys().Version() + "\n" + CryptoLibraryVersion();
}

std::string FailureMessage(const CLI::App* /*app*/, const CLI::Error& e) {
    std::string what = e.what();
    if (e.get_name() == "RequiredError" && what.find("subcommand") != std::string::npos)
        what = "a command is needed: " + CommandList(", ", " or ") + " (see varnel --help)";
    return std::string(kProgramName) + ": " + what + "\n";
}

int Run(std::vector<std::string> args) {
    // ssh-keygen's spelling of the signature operations, for programs that
    // run ssh-keygen -Y: read as ssh-keygen reads it, before the parser.
    if (IsKeygenSpelling(args)) {
        Context context;
        context.env.read = TakeEnvironmentPassphrase(kReadPassphraseVariable);
        return RunKeygenSpelling(args, context);
    }
    // `varnel help [COMMAND]` is `varnel [COMMAND] --help`.
    std::size_t at = CommandIndex(args);
    if (at < args.size() && args[at] == kHelpCommand) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
        args.push_back("--help");
        at = CommandIndex(args);
    }
    if (at < args.size() && !IsCommand(args[at])) {
        Complain("", UnknownCommand(args[at]));
        return kExitUsage;
    }

    // A key file being written when the program is interrupted leaves no
    // temporary file behind.
    InstallTemporaryFileCleanup();
    Context context;
    context.env.read = TakeEnvironmentPassphrase(kReadPassphraseVariable);
    context.env.write = TakeEnvironmentPassphrase(kWritePassphraseVariable);

    CLI::App app{"Inspect, convert and generate SSH keys.", kProgramName};
    app.set_version_flag("--version", VersionText());
    app.add_flag("-q,--quiet", context.quiet, "No progress and no notices on standard error");
    app.require_subcommand(1);
    app.fallthrough(true);  // -q after the command, too
    app.failure_message(FailureMessage);
    // An argument that starts with '/' is a file name (Windows takes
    // "/folder/file" too), never an option, on every system.
    app.allow_windows_style_options(false);
    for (const CommandEntry& command : kCommandTable) {
        if (at == args.size() || args[at] == command.name) command.add(app, context);
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints help, the version or the error
        if (code == 0) return OutputFailure().empty() ? kExitOk : kExitFailed;
        return kExitUsage;
    }
    return context.exit_status;
}

}  // namespace
}  // namespace varnel::cli

int main(int argc, char** argv) {
    // Before anything allocates through the crypto library: what it frees is
    // wiped.
    (void)varnel::StartProgram();
    int status = varnel::cli::kExitFailed;
    try {
#ifdef _WIN32
        // The arguments in UTF-8, the names the library takes on Windows
        // (argv holds them in the ANSI code page, which cannot hold all).
        varnel::cli::UseBinaryStandardStreams();
        std::vector<std::string> arguments = varnel::cli::Utf8Arguments();
        if (arguments.empty()) arguments.assign(argv, argv + argc);
#else
        std::vector<std::string> arguments(argv, argv + argc);
#endif
        status = varnel::cli::Run(arguments);
    } catch (const std::exception& e) {
        varnel::cli::Complain("", e.what());
        status = varnel::cli::kExitFailed;
    }
    const std::string failure = varnel::cli::OutputFailure();
    if (!failure.empty()) {
        varnel::cli::Complain("standard output", failure);
        status = varnel::cli::kExitFailed;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) status = varnel::cli::kExitFailed;
    return status;
}
