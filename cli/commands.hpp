// The subcommands of the varnel program and what they share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/keys.hpp>
#include <varnel/secure.hpp>

#include "cli/key_input.hpp"
#include "cli/output_file.hpp"
#include "model/key.hpp"

namespace varnel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a key operation failed
inline constexpr int kExitUsage = 2;   // bad usage

inline constexpr const char* kProgramName = "varnel";

// Pass phrases handed over by the environment, taken (and wiped from it) at
// start-up so that they do not linger in the process's environment.
struct EnvironmentPassphrases {
    std::optional<SecureString> read;   // VARNEL_PASSPHRASE
    std::optional<SecureString> write;  // VARNEL_NEW_PASSPHRASE
};

// The state every subcommand works with: the environment's pass phrases and
// the exit status the chosen subcommand leaves.
struct Context {
    EnvironmentPassphrases env;
    int exit_status = kExitOk;
    bool quiet = false;  // -q: no progress and no notices
};

// "varnel: SUBJECT: MESSAGE" on standard error.
void Complain(std::string_view subject, std::string_view message);
// A notice for a person on standard error ("Saved the key to ..."), left out
// under -q.
void Notice(const Context& context, std::string_view message);

// Writes to standard output. A failed write is remembered: the program then
// says why and ends with status 1 (OutputFailure).
void Print(std::string_view text);
// The system's words for the first failed write of standard output; empty
// when every write went through.
std::string OutputFailure();

// An option that takes one of `choices`, words only; any other value is
// refused with the list.
CLI::Option* AddChoiceOption(CLI::App& command, const std::string& name, std::string& target,
                             const std::vector<std::string>& choices, const std::string& help);
// An option that takes a whole number within [min, max]; "abc" is refused as
// not a number.
CLI::Option* AddNumberOption(CLI::App& command, const std::string& name, std::optional<int>& target, int min,
                             int max, const std::string& help);

// The private key file formats the program writes, by their --format names:
// pem, pkcs8, openssh, ppk (PuTTY version 3) and ppk2.
const std::map<std::string, KeyFileFormat>& WritableFormats();
// The --format name of a format.
std::string FormatName(KeyFileFormat format);
// The private key file text of the key in `keys`' slot `type`, encrypted
// when `passphrase` is not empty; false with a message about `subject`.
bool KeyFileText(std::string_view subject, const Key& key, KeyFileFormat format, std::string_view passphrase,
                 SecureString& text);

// The key of FILE for a command that writes it again: its pass phrase from
// --passphrase-file, the environment or the terminal (only for a file known
// to be encrypted), then the file read. None, with a message, when it cannot
// be read.
std::optional<FileKey> ReadKeyToWrite(const std::string& file, const std::string& passphrase_file,
                                      const Context& context);

void AddInfoCommand(CLI::App& app, Context& context);
void AddPublicCommand(CLI::App& app, Context& context);
void AddConvertCommand(CLI::App& app, Context& context);
void AddGenerateCommand(CLI::App& app, Context& context);
void AddPassphraseCommand(CLI::App& app, Context& context);
void AddCertCommand(CLI::App& app, Context& context);
void AddKrlCommand(CLI::App& app, Context& context);

}  // namespace varnel::cli

namespace varnel::cli {

CLI::Option* AddPassphraseFileOption(CLI::App& command, std::string& path);
CLI::Option* AddNewPassphraseFileOption(CLI::App& command, std::string& path);

CLI::Option* AddNoPassphraseFlag(CLI::App& command, bool& flag);

struct NewPassphraseOptions {
    std::string file;   // --new-passphrase-file
    bool none = false;  // --no-passphrase
    std::string what;   // the file being written, for the prompt and messages
};

// The pass phrase for a private key being written: the file, else the
// environment, else asked twice on the terminal (an empty answer, confirmed,
// for none); without a terminal none only with --no-passphrase. False with
// a message on standard error when there is none to be had, it cannot be
// read, or Save would refuse it.
bool ChooseNewPassphrase(const NewPassphraseOptions& options, const Context& context,
                         std::optional<SecureString>& result);

}  // namespace varnel::cli
