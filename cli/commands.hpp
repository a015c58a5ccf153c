// The subcommands of the varnel program and what they share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include <varnel/keys.hpp>
#include <varnel/secure.hpp>

#include "cli/output_file.hpp"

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
};

// "varnel: SUBJECT: MESSAGE" on standard error.
void Complain(std::string_view subject, std::string_view message);

// The private key file formats the program writes, by their --format names:
// pem, pkcs8, openssh, ppk (PuTTY version 3) and ppk2.
const std::map<std::string, KeyFileFormat>& WritableFormats();
// The --format name of a format.
std::string FormatName(KeyFileFormat format);
// The private key file text of the key in `keys`' slot `type`, encrypted
// when `passphrase` is not empty; false with a message about `subject`.
bool KeyFileText(std::string_view subject, const Keys& keys, std::int32_t type, KeyFileFormat format,
                 std::string_view passphrase, SecureString& text);

void AddInfoCommand(CLI::App& app, Context& context);
void AddPublicCommand(CLI::App& app, Context& context);
void AddConvertCommand(CLI::App& app, Context& context);
void AddGenerateCommand(CLI::App& app, Context& context);
void AddPassphraseCommand(CLI::App& app, Context& context);

}  // namespace varnel::cli

namespace varnel::cli {

CLI::Option* AddPassphraseFileOption(CLI::App& command, std::string& path);
CLI::Option* AddNewPassphraseFileOption(CLI::App& command, std::string& path);

// The pass phrase for writing (file, else environment); false with a message
// on standard error when it cannot be read or Save would refuse it.
bool ChooseNewPassphrase(const std::string& file, const Context& context,
                         std::optional<SecureString>& result);

}  // namespace varnel::cli
