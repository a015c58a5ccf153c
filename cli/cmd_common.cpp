// Options and checks that several subcommands share.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include <varnel/errors.hpp>
#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/key_output.hpp"
#include "cli/passphrase.hpp"
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <varnel/files.hpp>
#endif

namespace varnel::cli {

namespace {

#ifdef _WIN32
// CLI11's ExistingFile reads the name in the ANSI code page; the program's
// arguments are UTF-8 on Windows.
const CLI::Validator kExistingFile(
    [](std::string& name) -> std::string {
        // A name that WideFromUtf8 cannot convert takes the same path as a missing file, so
        // GetFileAttributesW is not called without a wide name.
        const auto wide = WideFromUtf8(name);
        const DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES) return "File does not exist: " + name;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "File is actually a directory: " + name;
        // An empty string tells CLI11 that the value passed; any other text is the error it
        // reports.
        return {};
    },
    "FILE");
#else
const CLI::Validator& kExistingFile = CLI::ExistingFile;
#endif

// The first error seen on standard output, 0 while there is none. Print and OutputFailure share it
// and do not overwrite it once it is set, so the message names the original cause rather than a
// later effect.
int g_output_errno = 0;

// Builds the list for an error message: {"a", "b", "c"} gives "a, b or c", since at i = 2 the test
// i + 1 == 3 picks " or ". One word comes back alone, and an empty list gives an empty string.
std::string JoinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ");
        text += words[i];
    }
    return text;
}

}  // namespace

void Print(std::string_view text) {
    // After a failure the rest of the output is dropped, so no later piece can follow a gap.
    if (g_output_errno != 0 || text.empty()) return;
    // Flushing after each piece brings out errors that buffering would hide, such as a full disk.
    // Where the library leaves errno at 0, EIO stands in, because 0 would read as success.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        g_output_errno = errno != 0 ? errno : EIO;
}

// Meant for the end of a run, once everything is printed: it flushes both streams, then returns
// the error text, or an empty string if all output got through.
std::string OutputFailure() {
    if (g_output_errno == 0 && std::fflush(stdout) != 0) g_output_errno = errno != 0 ? errno : EIO;
    // Help and version texts go through the C++ stream.
    if (g_output_errno == 0 && !std::cout.flush()) g_output_errno = errno != 0 ? errno : EIO;
    return g_output_errno == 0 ? std::string() : std::strerror(g_output_errno);
}

void Notice(const Context& context, std::string_view message) {
    if (context.quiet) return;
    const std::string line = std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

// The choices must be in lower case: the typed value is lowered before the comparison, the choices
// are not.
CLI::Option* AddChoiceOption(CLI::App& command, const std::string& name, std::string& target,
                             const std::vector<std::string>& choices, const std::string& help) {
    const std::string words = JoinedWords(choices);
    // The validator is kept by the option and runs at parse time, after this function has
    // returned, so it holds its own copies of choices and words.
    CLI::Validator one_of(
        [choices, words](std::string& value) {
            for (const std::string& choice : choices) {
                if (CLI::detail::to_lower(value) == choice) {
                    // Stores the listed spelling, so "PEM" reaches target as "pem" and later code
                    // can compare exactly.
                    value = choice;
                    return std::string();
                }
            }
            return value + " is not " + (choices.size() == 1 ? "" : "one of ") + words;
        },
        "");
    return command.add_option(name, target, help)
        ->transform(one_of)
        ->type_name(CLI::detail::join(choices, "|"));
}

// The target stays empty when the option is not given, which keeps "not given" apart from any
// number. It is captured by reference and must outlive the parsing.
CLI::Option* AddNumberOption(CLI::App& command, const std::string& name, std::optional<int>& target, int min,
                             int max, const std::string& help) {
    // The option takes text, so the validator below sees exactly what was typed. CLI11 runs the
    // validator before this callback, so std::stoi here gets only digits that fit.
    auto* option = command.add_option_function<std::string>(
        name, [&target](const std::string& value) { target = std::stoi(value); }, help);
    CLI::Validator number(
        [min, max](std::string& value) {
            // Nine digits reach at most 999999999, which fits a 32-bit int, so std::stoi cannot
            // throw; ten could overflow. Signs and spaces are refused, leading zeros are accepted.
            const bool digits = !value.empty() && value.size() <= 9 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) return value + " is not a number";
            const int n = std::stoi(value);
            if (n < min || n > max)
                return value + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) +
                       ")";
            return std::string();
        },
        "");
    return option->check(number)->type_name("N");
}

CLI::Option* AddPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--passphrase-file", path,
                    "Read the key's pass phrase from the first line of this file "
                    "(default: $VARNEL_PASSPHRASE, else ask on the terminal)")
        ->check(kExistingFile);
}

CLI::Option* AddNewPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--new-passphrase-file", path,
                    "Encrypt the written key with the pass phrase on the first line of this file "
                    "(default: $VARNEL_NEW_PASSPHRASE, else asked on the terminal)")
        ->check(kExistingFile);
}

// Fills text and returns true, or reports the reason under subject and returns false with text
// unchanged. No pass phrase means an unencrypted key.
bool EncodeKeyFile(std::string_view subject, const SshKey& key, const std::optional<SecureString>& passphrase,
                   OutputForm form, WriteOptions options, SecureString& text) {
    if (passphrase && passphrase->size() < varnel::kMinPassphraseLength) {
        Complain(subject, ErrorMessage(kErrPasswordTooShort));
        return false;
    }
    // A placeholder error, since a Result needs some state; both branches below replace it.
    Result<SecureString> written = MakeError(Reason::Failed);
    if (form == OutputForm::Xml) {
        written = EncodeXmlKey(key, true);
        if (written) written->push_back('\n');
    } else {
        // The encoder gets an empty string when there is no pass phrase. The xml branch does not
        // use the pass phrase at all, so callers have to settle that case themselves.
        options.passphrase = passphrase.value_or(SecureString());
        auto bytes = EncodePrivateKey(key, options);
        if (bytes) {
            written = SecureString(bytes->begin(), bytes->end());
        } else {
            written = std::move(bytes).error();
        }
    }
    if (written) {
        text = std::move(*written);
        return true;
    }
    // These two reasons depend on the pairing of key and format, so the message names the format;
    // other errors describe themselves.
    if (written.reason() == Reason::UnsupportedKeyType || written.reason() == Reason::UnsupportedFormat) {
        Complain(subject, "this key cannot be written in the " + std::string(NameOfFormat(form)) + " format");
    } else {
        Complain(subject, written.error().Describe());
    }
    return false;
}

CLI::Option* AddNoPassphraseFlag(CLI::App& command, bool& flag) {
    return command.add_flag("--no-passphrase", flag, "Write the private key in the clear (not encrypted)");
}

namespace {

// The messages between the tries of AskNewPassphrase.
void TryAgain(std::string_view why, int attempt) {
    // The last try gets no invitation: with 3 tries, attempt 2 gives 2 + 1 < 3, which is false.
    Complain("", std::string(why) + (attempt + 1 < kPassphraseTries ? "; try again" : ""));
}

}  // namespace

// On true, an empty result means the user chose to write the key unencrypted. On false the reason
// has been reported and result is untouched.
bool AskNewPassphrase(const NewPrompt& prompt, std::optional<SecureString>& result) {
    for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
        const auto first = PromptLine(prompt.first);
        if (!first) {
            // Input that ends here stops the whole exchange instead of using up a try.
            Complain("", "no pass phrase was entered; nothing was written");
            return false;
        }
        if (first->empty() && !prompt.empty_means_none) {
            TryAgain(prompt.empty_refused, attempt);
            continue;
        }
        // The length before the confirmation, so a pass phrase that cannot
        // be taken is not typed twice.
        if (!first->empty() && first->size() < varnel::kMinPassphraseLength) {
            TryAgain("the pass phrase is too short: it needs at least " +
                         std::to_string(varnel::kMinPassphraseLength) + " characters",
                     attempt);
            continue;
        }
        // An empty answer must be confirmed too, so one stray Enter cannot leave a key
        // unencrypted.
        const auto second = PromptLine(first->empty() ? "Press Enter again to write it unencrypted: "
                                                      : "Enter the same pass phrase again: ");
        if (!second) {
            Complain("", "no pass phrase was entered; nothing was written");
            return false;
        }
        if (*second != *first) {
            TryAgain("the pass phrases do not match", attempt);
            continue;
        }
        result.reset();
        if (!first->empty()) result = *first;
        return true;
    }
    Complain("", "no pass phrase after " + std::to_string(kPassphraseTries) + " tries; nothing was written");
    return false;
}

// Settles what can be settled without asking. False means a reported failure; true with decided
// set means result is final; true without it means the caller must still run AskNewPassphrase.
// Calling this before the key is read lets a bad choice fail before any prompt.
bool GivenNewPassphrase(const NewPassphraseOptions& options, const Context& context,
                        std::optional<SecureString>& result, bool& decided) {
    decided = false;
    if (options.none && !options.file.empty()) {
        Complain("", "--no-passphrase and --new-passphrase-file exclude each other");
        return false;
    }
    std::string error;
    if (!ChoosePassphrase(options.file, context.env.write, result, error)) {
        Complain("", error);
        return false;
    }
    // The flag wins over a pass phrase that ChoosePassphrase found through context.env.write, so
    // result is cleared.
    if (options.none) {
        result.reset();
        decided = true;
        return true;
    }
    // There is no retry here, as this pass phrase was not typed at a prompt.
    if (result && result->size() < varnel::kMinPassphraseLength) {
        Complain("", ErrorMessage(kErrPasswordTooShort));
        return false;
    }
    if (result) {
        decided = true;
        return true;
    }
    // Checked now, so that a run without a terminal fails before other work is done.
    if (!CanPrompt()) {
        Complain("", options.what +
                         ": no pass phrase to encrypt it with: use --new-passphrase-file, "
                         "VARNEL_NEW_PASSPHRASE, or run it on a terminal; --no-passphrase writes it "
                         "unencrypted");
        return false;
    }
    return true;
}

// Both steps in one, for callers with no other prompt to place between them.
bool ChooseNewPassphrase(const NewPassphraseOptions& options, const Context& context,
                         std::optional<SecureString>& result) {
    bool decided = false;
    if (!GivenNewPassphrase(options, context, result, decided)) return false;
    return decided || AskNewPassphrase(NewPrompt::ForFile(options.what), result);
}

NewPrompt NewPrompt::ForFile(const std::string& what) {
    // The last field stays empty because AskNewPassphrase reads it only when an empty answer is
    // refused.
    return NewPrompt{"Enter a pass phrase for " + what + " (empty for none): ", true, {}};
}

namespace {

// An empty return means the error has already been reported, so callers just pass the failure on.
std::optional<LoadOptions> OptionsToWrite(const std::string& passphrase_file, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return std::nullopt;
    }
    load.may_prompt = true;
    return load;
}

}  // namespace

// Takes contents already in memory; file then serves as the name for the reader and for error
// messages.
std::optional<FileKey> ReadKeyToWrite(const std::string& file, std::span<const std::uint8_t> text,
                                      const std::string& passphrase_file, const Context& context) {
    const std::optional<LoadOptions> load = OptionsToWrite(passphrase_file, context);
    if (!load) return std::nullopt;
    KeyFileOutcome read = ReadKeyBytes(file, text, *load);
    if (read.failure) {
        Complain(file, read.failure->Message());
        return std::nullopt;
    }
    return std::move(read.key);
}

std::optional<FileKey> ReadKeyToWrite(const std::string& file, const std::string& passphrase_file,
                                      const Context& context) {
    const std::optional<LoadOptions> load = OptionsToWrite(passphrase_file, context);
    if (!load) return std::nullopt;
    KeyFileOutcome read = ReadKeyFile(file, *load);
    if (read.failure) {
        Complain(file, read.failure->Message());
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return, so the move is spelled out to avoid
    // copying the key.
    return std::move(read.key);
}

}  // namespace varnel::cli
