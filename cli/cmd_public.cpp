// varnel public [--format F] FILE [-o OUT]: the public half of a key in one
// of the forms other SSH software reads; from a public key file too, so that
// it converts between the forms (as ssh-keygen -e and -i do).
#include <map>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include <varnel/key_files.hpp>
#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_report.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

struct PublicOptions {
    std::string file;
    std::string form = "openssh";
    std::string output;
    bool force = false;
    std::string passphrase_file;
};

// The text of `form`, or why the key has none (the library's public forms).
Result<std::string> PublicText(const SshKey& key, const std::string& form) {
    static const std::map<std::string, PublicFormat> kForms = {{"openssh", PublicFormat::OpenSsh},
                                                               {"rfc4716", PublicFormat::Rfc4716},
                                                               {"pem", PublicFormat::Pem},
                                                               {"ssh1", PublicFormat::Ssh1},
                                                               {"xml", PublicFormat::Xml}};
    // xml: written from a private key only, as the XML member always has.
    if (form == "xml" && !key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    return EncodePublicKey(key, kForms.at(form));
}

int RunPublic(const PublicOptions& options, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    if (!CheckWritable(options.output, FilePermissions::WorldRead, options.force)) {
        return kExitFailed;
    }
    load.may_prompt = true;
    // The XML form is written from a private key only.
    load.public_half_only = options.form != "xml";
    KeyFileOutcome read = ReadKeyFile(options.file, load);
    if (read.failure) {
        Complain(options.file, Printable(read.failure->Message()));
        return kExitFailed;
    }
    // The forms that carry the comment: on a terminal it is shown as
    // Printable shows it; into a file or a pipe it goes as it is, except a
    // comment that would end the line and start another (a forged
    // authorized_keys line), which is refused.
    const bool carries_comment =
        options.form == "openssh" || options.form == "ssh1" || options.form == "rfc4716";
    SshKey& key = read.key->key;
    if (carries_comment && !key.Comment().empty()) {
        if (IsStandardOutput(options.output) && StandardOutputIsTerminal()) {
            key.SetComment(Printable(key.Comment()));
        } else if (BreaksLine(key.Comment())) {
            Complain(options.file,
                     "the key's comment holds a line break or a NUL byte, which would end the key's line and "
                     "could start another: not written (convert --comment gives the key another comment)");
            return kExitFailed;
        }
    }
    auto text = PublicText(key, options.form);
    if (!text) {
        Complain(options.file, text.error().Describe());
        return kExitFailed;
    }
    return Deliver(options.output, *text, FilePermissions::WorldRead, options.force) ? kExitOk : kExitFailed;
}

}  // namespace

void AddPublicCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PublicOptions>();
    CLI::App* command = app.add_subcommand(
        "public", "Print the public key in one of several forms; converts public key files between them");
    command->add_option("FILE", options->file, "Key file (private or public); - reads standard input")
        ->required();
    AddChoiceOption(*command, "--format", options->form, {"openssh", "rfc4716", "pem", "ssh1", "xml"},
                    "openssh (default, with the comment), rfc4716, pem, ssh1 or xml");
    command->add_option("-o,--output", options->output,
                        "Write to this file instead of standard output (- for standard output)");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    command->callback([options, &context] { context.exit_status = RunPublic(*options, context); });
}

}  // namespace varnel::cli
