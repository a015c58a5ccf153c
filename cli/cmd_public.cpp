// varnel public [--format F] FILE [-o OUT]: the public half of a key in one
// of the forms other SSH software reads; from a public key file too, so that
// it converts between the forms (as ssh-keygen -e and -i do).
#include <map>
#include <memory>
#include <string>

#include <varnel/key_files.hpp>
#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_report.hpp"
#include "cli/passphrase.hpp"

#include "api/key_access.hpp"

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
Result<std::string> PublicText(const Key& key, const std::string& form) {
    static const std::map<std::string, PublicFormat> kForms = {{"openssh", PublicFormat::OpenSsh},
                                                               {"rfc4716", PublicFormat::Rfc4716},
                                                               {"pem", PublicFormat::Pem},
                                                               {"ssh1", PublicFormat::Ssh1},
                                                               {"xml", PublicFormat::Xml}};
    // xml: written from a private key only, as the XML member always has.
    if (form == "xml" && !key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    return EncodePublicKey(KeyAccess::Wrap(key.Clone()), kForms.at(form));
}

int RunPublic(const PublicOptions& options, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    if (!CheckWritable(options.output, FileMode::Public, options.force)) {
        return kExitFailed;
    }
    load.may_prompt = true;
    // The XML form is written from a private key only.
    load.public_half_only = options.form != "xml";
    const KeyFileOutcome read = ReadKeyFile(options.file, load);
    if (read.failure) {
        Complain(options.file, Printable(read.failure->Message()));
        return kExitFailed;
    }
    auto text = PublicText(read.key->key, options.form);
    if (!text) {
        Complain(options.file, text.error().Describe());
        return kExitFailed;
    }
    return Deliver(options.output, *text, FileMode::Public, options.force) ? kExitOk : kExitFailed;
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
