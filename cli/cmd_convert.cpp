// varnel convert FILE -o OUT [--format openssh|pem|pkcs8|ppk|ppk2|xml]
// [--comment TEXT]: the private key written again, as a private key file of
// one of the formats the component writes or as XML with its private
// numbers, the format chosen by OUT's name unless --format names one; to
// standard output with -o - (never to a terminal).
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include <varnel/key.hpp>
#include <varnel/key_files.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_output.hpp"

namespace varnel::cli {

namespace {

struct ConvertOptions {
    std::string file;
    std::string output;
    std::string format;  // empty: by the output's name
    std::optional<std::string> comment;
    bool force = false;
    bool no_passphrase = false;
    std::string passphrase_file;
    std::string new_passphrase_file;
    KdfOptions kdf;
};

int RunConvert(const ConvertOptions& options, const Context& context) {
    if (options.comment && options.comment->find_first_of("\r\n") != std::string::npos) {
        Complain("convert", "a comment cannot hold a line break");
        return kExitUsage;
    }
    std::string error;
    const std::optional<OutputForm> format =
        ChooseOutputFormat(options.output, OptionalWord(options.format), error);
    WriteOptions write;
    if (!format || !WriteOptionsFor(*format, true, options.kdf, write, error)) {
        Complain("convert", error);
        return kExitUsage;
    }
    if (!CheckWritable(options.output, FilePermissions::OwnerOnly, options.force)) return kExitFailed;
    // The xml form has no encryption: a new pass phrase is refused rather
    // than dropped, and none is asked for.
    const bool xml = *format == OutputForm::Xml;
    std::optional<SecureString> new_passphrase;
    bool decided = xml;
    const NewPassphraseOptions choice{options.new_passphrase_file, options.no_passphrase, options.output};
    if (xml) {
        if (!options.new_passphrase_file.empty() || context.env.write) {
            Complain("convert", "the xml form cannot be encrypted; give no new pass phrase");
            return kExitUsage;
        }
    } else if (!GivenNewPassphrase(choice, context, new_passphrase, decided)) {
        return kExitFailed;
    }
    // The key's own pass phrase is asked for first, the new one after it.
    std::optional<FileKey> read = ReadKeyToWrite(options.file, options.passphrase_file, context);
    if (!read) return kExitFailed;
    if (!read->key.HasPrivate()) {
        Complain(options.file, read->looks_like + "; use `varnel info` on it");
        return kExitFailed;
    }
    SshKey key = std::move(read->key);
    if (options.comment) key.SetComment(*options.comment);
    if (!decided && !AskNewPassphrase(NewPrompt::ForFile(options.output), new_passphrase)) return kExitFailed;
    if (!WriteOptionsFor(*format, new_passphrase.has_value(), options.kdf, write, error)) {
        Complain("convert", error);
        return kExitUsage;
    }
    SecureString text;
    if (!EncodeKeyFile(options.file, key, new_passphrase, *format, write, text)) return kExitFailed;
    return Deliver(options.output, text, FilePermissions::OwnerOnly, options.force) ? kExitOk : kExitFailed;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Write the private key as a private key file of another format or as XML (mode 0600)");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("-o,--output", options->output, "The file to write; - writes standard output")
        ->required();
    AddChoiceOption(*command, "--format", options->format, FormatNames(true),
                    "openssh, pem (PKCS#8 for Ed25519), pkcs8, ppk (PuTTY, version 3), ppk2 (PuTTY before "
                    "0.75) or xml (default: by the output's name: .ppk, .pem, .p8, .xml; else openssh)");
    command->add_option("-C,--comment", options->comment,
                        "The comment written with the key (openssh, ppk and ppk2 keep one; default: the "
                        "key file's)");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    AddNoPassphraseFlag(*command, options->no_passphrase);
    AddKdfOptions(*command, options->kdf);
    command->callback([options, &context] { context.exit_status = RunConvert(*options, context); });
}

}  // namespace varnel::cli
