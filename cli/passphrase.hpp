// Where pass phrases come from: a file named on the command line, the
// environment, or a prompt on the terminal. Never the command line itself,
// which every user of the machine can read in the process list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <varnel/secure.hpp>

namespace varnel::cli {

inline constexpr const char* kReadPassphraseVariable = "VARNEL_PASSPHRASE";
inline constexpr const char* kWritePassphraseVariable = "VARNEL_NEW_PASSPHRASE";

// The longest pass phrase line accepted from a file or a prompt.
inline constexpr std::size_t kMaxPassphraseLength = 4096;

// The value of the environment variable `name` (none when unset or empty).
// The variable's text is overwritten in place and the variable removed, so
// it is gone from the process's environment afterwards.
std::optional<SecureString> TakeEnvironmentPassphrase(const char* name);

// The first line of the file, without its line end (LF or CR LF). An empty
// line gives none. On failure returns false and says why in `error`.
bool ReadPassphraseFile(const std::string& path, std::optional<SecureString>& result, std::string& error);

// The pass phrase for reading or writing: the file when one is named, else
// the environment's value.
bool ChoosePassphrase(const std::string& file, const std::optional<SecureString>& from_env,
                      std::optional<SecureString>& result, std::string& error);

// True when standard input is a terminal, so a pass phrase may be asked for.
bool CanPrompt() noexcept;

// Shows `prompt` on the terminal and reads one line with echo switched off.
// None when nothing could be read (end of input, no terminal).
std::optional<SecureString> PromptPassphrase(std::string_view prompt);
// The same, an empty line given as an empty text; none only at the end of
// input or without a terminal.
std::optional<SecureString> PromptLine(std::string_view prompt);

}  // namespace varnel::cli
