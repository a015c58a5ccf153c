// varnel public [--format F] FILE [-o OUT]: the public half of a key in one
// of the forms other SSH software reads; from a public key file too, so that
// it converts between the forms (as ssh-keygen -e and -i do).
#include <map>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_report.hpp"
#include "cli/passphrase.hpp"
#include "formats/public/openssh_line.hpp"
#include "formats/public/pem_public.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/xml_key.hpp"

namespace varnel::cli {

namespace {

struct PublicOptions {
    std::string file;
    std::string form = "openssh";
    std::string output;
    bool force = false;
    std::string passphrase_file;
};

// The text of `form`, or why the key has none.
Result<std::string> PublicText(const Key& key, const std::string& form) {
    if (form == "openssh") return OpenSshLineWithComment(key) + "\n";
    if (form == "rfc4716") return Ssh2PublicKeyFile(PublicBlob(key), key.comment);
    if (form == "ssh1") {
        const auto* rsa = key.get_if<RsaKey>();
        if (rsa == nullptr) return MakeError(Reason::WrongKeyType, "the ssh1 form holds RSA keys only");
        auto line = Ssh1PublicKeyLine(*rsa);
        if (!line) return MakeError(Reason::Failed);
        return *line + (key.comment.empty() ? "" : " " + key.comment) + "\n";
    }
    if (form == "pem") {
        auto pem = PemPublicKeyText(key);
        if (!pem) return MakeError(Reason::Failed);
        return std::move(*pem);
    }
    // xml: the element names of RSA and DSA keys; written from a private key
    // only, as the XML member always has.
    auto xml = KeyToXml(key, false);
    if (!xml) return std::move(xml).error();
    return std::string(xml->begin(), xml->end()) + "\n";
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
