// varnel passphrase FILE [--no-passphrase] [--format F]: the key file written
// again in place under a new pass phrase, or none, in the format it had when
// the program writes that format (--format chooses another). The file is
// replaced atomically; a wrong old pass phrase leaves it as it was.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key_files.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_output.hpp"
#include "cli/passphrase.hpp"
#include "platform/file.hpp"

namespace varnel::cli {

namespace {

// A key file is read whole only up to this size (10 MiB), as Load reads it.
constexpr std::size_t kMaxKeyFileBytes = 10'485'760;

struct PassphraseOptions {
    std::string file;
    std::string format;  // empty: the file's own
    bool no_passphrase = false;
    KdfOptions kdf;
    std::string passphrase_file;
    std::string new_passphrase_file;
};

bool Contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// The format to write the file in again: the one Load's stage read, told
// apart further by the file's text; none, with what to write instead, for a
// format the program cannot write.
std::optional<OutputForm> FormatToKeep(const std::string& source, std::string_view text,
                                       std::string& instead) {
    if (source == "pem" || source == "openssh") {
        if (Contains(text, "-----BEGIN OPENSSH PRIVATE KEY-----")) return OutputForm::OpenSsh;
        if (Contains(text, "-----BEGIN PRIVATE KEY-----") ||
            Contains(text, "-----BEGIN ENCRYPTED PRIVATE KEY-----"))
            return OutputForm::Pkcs8;
        return OutputForm::Pem;
    }
    if (source == "putty") {
        if (text.starts_with("PuTTY-User-Key-File-3: ")) return OutputForm::Ppk3;
        if (text.starts_with("PuTTY-User-Key-File-2: ")) return OutputForm::Ppk2;
        instead = "PuTTY version 1 files cannot be written; use --format ppk or ppk2";
        return std::nullopt;
    }
    // The formats that keep a comment are offered for the files that kept
    // one; the library's forms for the others.
    if (source == "sshcom") {
        instead = "SSH.com files cannot be written; use --format openssh or ppk";
    } else if (source == "vandyke") {
        instead = "VanDyke files cannot be written; use --format openssh or ppk";
    } else if (source == "ssh1") {
        instead = "SSH1 files cannot be written; use --format openssh or ppk";
    } else if (source == "pkcs12") {
        instead = "PKCS#12 files cannot be written; use --format pem or pkcs8";
    } else if (source == "pkcs8-der") {
        instead = "DER PKCS#8 files cannot be written; use --format pkcs8 or pem";
    } else {
        instead = source + " files cannot be written; use --format pem, pkcs8, openssh or ppk";
    }
    return std::nullopt;
}

// The new pass phrase when none came from --no-passphrase, a file or the
// environment: asked on the terminal, an empty answer refused (removing the
// pass phrase takes --no-passphrase).
bool AskReplacement(SecureString& result) {
    if (!CanPrompt()) {
        Complain("passphrase",
                 "no new pass phrase: give --new-passphrase-file, set VARNEL_NEW_PASSPHRASE, or use "
                 "--no-passphrase to remove it");
        return false;
    }
    std::optional<SecureString> asked;
    if (!AskNewPassphrase({"Enter new pass phrase: ", false,
                           "an empty pass phrase is not taken here; --no-passphrase removes it"},
                          asked))
        return false;
    result = std::move(*asked);
    return true;
}

int RunPassphrase(const PassphraseOptions& options, const Context& context) {
    if (IsStandardOutput(options.file)) {
        Complain("passphrase", "the file is changed in place; give its name, not -");
        return kExitUsage;
    }
    const platform::ReadResult read = platform::ReadFile(options.file, kMaxKeyFileBytes);
    if (!read.opened || read.error) {
        Complain(options.file, read.error ? read.error->Describe() : "cannot be opened");
        return kExitFailed;
    }
    // The new pass phrase from a file or the environment is read (and
    // checked) before the old one may be asked for.
    std::optional<SecureString> replacement;
    if (options.no_passphrase) {
        replacement.emplace();
    } else {
        std::string error;
        if (!ChoosePassphrase(options.new_passphrase_file, context.env.write, replacement, error)) {
            Complain("", error);
            return kExitFailed;
        }
        if (replacement && replacement->size() < varnel::kMinPassphraseLength) {
            Complain("", ErrorMessage(kErrPasswordTooShort));
            return kExitFailed;
        }
    }
    std::optional<FileKey> loaded = ReadKeyToWrite(options.file, options.passphrase_file, context);
    if (!loaded) return kExitFailed;
    if (!loaded->key.HasPrivate()) {
        Complain(options.file, "a public key has no pass phrase");
        return kExitFailed;
    }
    OutputForm format = OutputForm::Pem;
    if (!options.format.empty()) {
        format = *FormatNamed(options.format);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
        std::string instead;
        const std::optional<OutputForm> kept = FormatToKeep(loaded->format, text, instead);
        if (!kept) {
            Complain(options.file, instead);
            return kExitFailed;
        }
        format = *kept;
    }
    WriteOptions write;
    std::string error;
    if (options.kdf.any() && !WriteOptionsFor(format, true, options.kdf, write, error)) {
        Complain("passphrase", error);
        return kExitUsage;
    }
    if (!replacement) {
        replacement.emplace();
        if (!AskReplacement(*replacement)) return kExitFailed;
    }
    if (!WriteOptionsFor(format, !replacement->empty(), options.kdf, write, error)) {
        Complain("passphrase", error);
        return kExitUsage;
    }
    const SshKey key = ToValue(std::move(loaded->key));
    const std::optional<SecureString> encrypt_with =
        replacement->empty() ? std::nullopt : std::optional<SecureString>(*replacement);
    SecureString written;
    if (!EncodeKeyFile(options.file, key, encrypt_with, format, write, written)) return kExitFailed;
    return Deliver(options.file, written, FileMode::Private, true) ? kExitOk : kExitFailed;
}

}  // namespace

void AddPassphraseCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PassphraseOptions>();
    CLI::App* command = app.add_subcommand(
        "passphrase", "Change, add or remove the pass phrase of a private key file, in place (mode 0600)");
    command->add_option("FILE", options->file, "The key file")->required();
    AddChoiceOption(*command, "--format", options->format, FormatNames(false),
                    "Write this format instead of the file's own: openssh, pem, pkcs8, ppk or ppk2");
    AddPassphraseFileOption(*command, options->passphrase_file);
    CLI::Option* new_file = AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    new_file->description(
        "Read the new pass phrase from the first line of this file (default: $VARNEL_NEW_PASSPHRASE, else "
        "ask twice on the terminal)");
    command->add_flag("--no-passphrase", options->no_passphrase, "Write the key without a pass phrase")
        ->excludes(new_file);
    AddKdfOptions(*command, options->kdf);
    command->callback([options, &context] { context.exit_status = RunPassphrase(*options, context); });
}

}  // namespace varnel::cli
