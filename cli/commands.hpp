// The subcommands of the varnel program and what they share.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key.hpp>
#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>
#include <varnel/secure.hpp>

#include "cli/key_input.hpp"
#include "cli/key_output.hpp"
#include "cli/output_file.hpp"
#include "cli/parser.hpp"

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

// The file text of `key` in `form` as `options` ask (their pass phrase
// replaced by `passphrase`, encrypted when there is one); false with a
// message about `subject`.
bool EncodeKeyFile(std::string_view subject, const SshKey& key, const std::optional<SecureString>& passphrase,
                   OutputForm form, WriteOptions options, SecureString& text);

// The key of FILE for a command that writes it again: its pass phrase from
// --passphrase-file, the environment or the terminal (only for a file known
// to be encrypted), then the file read. None, with a message, when it cannot
// be read.
std::optional<FileKey> ReadKeyToWrite(const std::string& file, const std::string& passphrase_file,
                                      const Context& context);
// The same for FILE's content already read (`text`).
std::optional<FileKey> ReadKeyToWrite(const std::string& file, std::span<const std::uint8_t> text,
                                      const std::string& passphrase_file, const Context& context);

void AddInfoCommand(CLI::App& app, Context& context);
void AddPublicCommand(CLI::App& app, Context& context);
void AddConvertCommand(CLI::App& app, Context& context);
void AddGenerateCommand(CLI::App& app, Context& context);
void AddPassphraseCommand(CLI::App& app, Context& context);
void AddKnownHostsCommand(CLI::App& app, Context& context);
void AddAgentCommand(CLI::App& app, Context& context);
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

// A new pass phrase asked on the terminal as ssh-keygen asks it: the pass
// phrase, then the same again. An answer too short (checked before the
// confirmation), a confirmation that differs, or an empty answer where none
// is taken, says why and asks again, up to kPassphraseTries times.
struct NewPrompt {
    std::string first;               // the first prompt
    bool empty_means_none = true;    // an empty answer, confirmed, is no pass phrase
    std::string empty_refused = {};  // else what an empty answer is told

    // "Enter a pass phrase for FILE (empty for none): "
    static NewPrompt ForFile(const std::string& what);
};
bool AskNewPassphrase(const NewPrompt& prompt, std::optional<SecureString>& result);

// The pass phrase for a private key being written, as far as it is known
// without asking: --no-passphrase, the file, else the environment. `decided`
// false: none was given, and the terminal can be asked (AskNewPassphrase).
// False with a message when none is to be had (no terminal and no
// --no-passphrase), it cannot be read, or it is too short.
bool GivenNewPassphrase(const NewPassphraseOptions& options, const Context& context,
                        std::optional<SecureString>& result, bool& decided);
// GivenNewPassphrase, then the terminal (an empty answer, confirmed, for
// none) when it left the choice open.
bool ChooseNewPassphrase(const NewPassphraseOptions& options, const Context& context,
                         std::optional<SecureString>& result);

}  // namespace varnel::cli
