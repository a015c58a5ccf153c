// varnel: SSH key files at the shell. The subcommands live in cmd_*.cpp; this
// file sets up the parser and maps its outcome to the exit status.
#include <cstdio>
#include <iostream>
#include <string>

#include <openssl/crypto.h>
#include <CLI/CLI.hpp>

#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/passphrase.hpp"
#include "platform/file.hpp"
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

int Run(int argc, char** argv) {
    // A key file being written when the program is interrupted leaves no
    // temporary file behind.
    platform::InstallSignalCleanup();
    Context context;
    context.env.read = TakeEnvironmentPassphrase(kReadPassphraseVariable);
    context.env.write = TakeEnvironmentPassphrase(kWritePassphraseVariable);

    CLI::App app{"Inspect, convert and generate SSH RSA and DSA keys.", kProgramName};
    app.set_version_flag("--version", Keys().Version());
    app.require_subcommand(1);
    app.fallthrough(false);
    // An argument that starts with '/' is a file name (Windows takes
    // "/folder/file" too), never an option, on every system.
    app.allow_windows_style_options(false);
    AddInfoCommand(app, context);
    AddPublicCommand(app, context);
    AddConvertCommand(app, context);
    AddGenerateCommand(app, context);
    AddPassphraseCommand(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints help, the version or the error
        return code == 0 ? kExitOk : kExitUsage;
    }
    return context.exit_status;
}

}  // namespace
}  // namespace varnel::cli

// The crypto library's start-up for a process that runs one command and
// ends; the library (varnel::varnel) itself sets nothing, so a host process
// keeps its own settings. Skipped, and why that is safe:
//  - the library's error strings: the command prints its own messages and
//    never the library's error queue;
//  - the library's clean-up at exit: the process is ending and the memory
//    goes with it (nothing is flushed or wiped there; secrets are wiped by
//    their owners before).
// Kept: the configuration file, which may carry a system crypto policy (a
// provider set, FIPS); the library still loads it, on its first use, as it
// always has, and a run that reads a PuTTY or SSH key without the library's
// decoders pays for it only then. The legacy provider stays lazy (only a
// file with an old cipher loads it).
void StartCryptoLibrary() {
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr);
}

int main(int argc, char** argv) {
    StartCryptoLibrary();
    try {
#ifdef _WIN32
        // The arguments in UTF-8, the names the library takes on Windows
        // (argv holds them in the ANSI code page, which cannot hold all).
        varnel::cli::UseBinaryStandardStreams();
        std::vector<std::string> arguments = varnel::cli::Utf8Arguments();
        std::vector<char*> pointers;
        for (auto& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        if (!arguments.empty()) {
            argc = static_cast<int>(arguments.size());
            argv = pointers.data();
        }
#endif
        return varnel::cli::Run(argc, argv);
    } catch (const std::exception& e) {
        varnel::cli::Complain("", e.what());
        return varnel::cli::kExitFailed;
    }
}
