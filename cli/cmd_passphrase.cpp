// varnel passphrase FILE [--no-passphrase] [--format F] [--force]: the key
// file written again in place under a new pass phrase, or none, in the format
// it had when the program writes that format (--format chooses another).
//
// The file is rewritten as the library's FileRewrite does it: read once and
// locked, replaced atomically (mode 0600) keeping its owner and group, and
// only when it is still the file that was read (a change made meanwhile
// refuses the command, and is kept). A file with other hard links is refused unless
// --force breaks the link. What else the file holds beside the key (a
// certificate, other PEM blocks, text between them) is kept as it was: only
// the key's block is written again. A wrong old pass phrase leaves the file
// as it was.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/key_files.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_output.hpp"
#include "cli/passphrase.hpp"

#include <varnel/files.hpp>

namespace varnel::cli {

namespace {

struct PassphraseOptions {
    std::string file;
    std::string format;  // empty: the file's own
    bool no_passphrase = false;
    bool force = false;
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

// The span of a PEM block: its BEGIN line to its END line's line end.
struct PemBlock {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view label;
};

std::vector<PemBlock> PemBlocks(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kEnd = "-----END ";
    constexpr std::string_view kDashes = "-----";
    std::vector<PemBlock> blocks;
    std::size_t at = 0;
    while ((at = text.find(kBegin, at)) != std::string_view::npos) {
        if (at != 0 && text[at - 1] != '\n') {
            at += kBegin.size();
            continue;
        }
        const std::size_t label_at = at + kBegin.size();
        const std::size_t label_end = text.find(kDashes, label_at);
        if (label_end == std::string_view::npos) break;
        PemBlock block;
        block.begin = at;
        block.label = text.substr(label_at, label_end - label_at);
        const std::string end_line = std::string(kEnd) + std::string(block.label) + std::string(kDashes);
        const std::size_t end_at = text.find(end_line, label_end);
        if (end_at == std::string_view::npos) break;
        const std::size_t line_end = text.find('\n', end_at);
        block.end = line_end == std::string_view::npos ? text.size() : line_end + 1;
        blocks.push_back(block);
        at = block.end;
    }
    return blocks;
}

bool IsPrivateKeyLabel(std::string_view label) { return label.ends_with("PRIVATE KEY"); }

bool IsArmoured(OutputForm format) {
    return format == OutputForm::Pem || format == OutputForm::Pkcs8 || format == OutputForm::OpenSsh;
}

// The file's new content: `key` (the key written again) in the place of the
// old key's PEM block, what else the file holds kept as it was; or the key
// alone for a file that holds nothing else. False, with a reason, where the
// rest cannot be kept.
bool ContentToWrite(std::string_view old_text, OutputForm format, std::string_view key, SecureString& content,
                    std::string& reason) {
    const std::vector<PemBlock> blocks = PemBlocks(old_text);
    std::vector<PemBlock> keys;
    std::string others;
    for (const PemBlock& block : blocks) {
        if (IsPrivateKeyLabel(block.label)) {
            keys.push_back(block);
        } else {
            others += (others.empty() ? "" : ", ") + std::string(block.label);
        }
    }
    if (keys.size() > 1) {
        reason = "the file holds " + std::to_string(keys.size()) +
                 " private keys; it is not written again (which one would change is not clear)";
        return false;
    }
    if (keys.empty()) {
        content.assign(key);
        return true;
    }
    const std::string_view before = old_text.substr(0, keys[0].begin);
    const std::string_view after = old_text.substr(keys[0].end);
    const bool alone = before.find_first_not_of(" \t\r\n") == std::string_view::npos &&
                       after.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (alone) {
        content.assign(key);
        return true;
    }
    if (!IsArmoured(format)) {
        reason = "the file holds more than the key (" +
                 (others.empty() ? std::string("other text") : others) +
                 "), which this format cannot keep; use --format pem, pkcs8 or openssh, or move the key to a "
                 "file of its own";
        return false;
    }
    content.reserve(before.size() + key.size() + after.size());
    content.assign(before);
    content.append(key);
    content.append(after);
    return true;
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
    varnel::RewriteOptions rules;
    rules.break_hard_links = options.force;
    // A private key file: owner-only, as the program has always written it;
    // its owner and group are kept.
    rules.owner_only = true;
    Result<varnel::FileRewrite> file = varnel::FileRewrite::Open(options.file, kMaxKeyFileBytes, rules);
    if (!file) {
        std::string message = file.error().Describe();
        if (file.reason() == Reason::HardLinked) message += "; --force gives this name a file of its own";
        Complain(options.file, message);
        return kExitFailed;
    }
    const SecureBytes& read = file->Content();
    const std::string_view text(reinterpret_cast<const char*>(read.data()), read.size());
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
    std::optional<FileKey> loaded = ReadKeyToWrite(options.file, read, options.passphrase_file, context);
    if (!loaded) return kExitFailed;
    if (!loaded->key.HasPrivate()) {
        Complain(options.file, "a public key has no pass phrase");
        return kExitFailed;
    }
    OutputForm format = OutputForm::Pem;
    if (!options.format.empty()) {
        format = *FormatNamed(options.format);
    } else {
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
    const SshKey key = std::move(loaded->key);
    const std::optional<SecureString> encrypt_with =
        replacement->empty() ? std::nullopt : std::optional<SecureString>(*replacement);
    SecureString written;
    if (!EncodeKeyFile(options.file, key, encrypt_with, format, write, written)) return kExitFailed;
    SecureString content;
    std::string refused;
    if (!ContentToWrite(text, format, written, content, refused)) {
        Complain(options.file, refused);
        return kExitFailed;
    }
    if (const Outcome replaced = file->Replace(content); !replaced) {
        Complain(options.file, replaced.error().Describe());
        return kExitFailed;
    }
    return kExitOk;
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
    command->add_flag(
        "--force", options->force,
        "Rewrite a file that has other hard links: this name gets the new file, the others keep "
        "the old one");
    AddKdfOptions(*command, options->kdf);
    command->callback([options, &context] { context.exit_status = RunPassphrase(*options, context); });
}

}  // namespace varnel::cli
