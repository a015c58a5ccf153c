// varnel convert FILE -o OUT [--format pem|xml]: the private key written
// again, as a PEM private key file or as XML with its private numbers.
#include <memory>
#include <string>

#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/passphrase.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/public/xml_key.hpp"

namespace varnel::cli {

namespace {

struct ConvertOptions {
    std::string file;
    std::string output;
    std::string form = "pem";
    bool force = false;
    bool no_passphrase = false;
    std::string passphrase_file;
    std::string new_passphrase_file;
};

// The file text of the form: PEM (what Save writes, encrypted with the pass
// phrase when there is one) or XML (never encrypted).
Result<SecureString> PrivateText(const Key& key, const std::string& form,
                                 const std::optional<SecureString>& passphrase) {
    if (form == "xml") {
        auto xml = KeyToXml(key, true);
        if (xml) xml->push_back('\n');
        return xml;
    }
    return PrivateKeyFileText(key, PemFormat, passphrase ? std::string_view(*passphrase) : "");
}

int RunConvert(const ConvertOptions& options, const Context& context) {
    if (!CheckWritable(options.output, FileMode::Private, options.force)) return kExitFailed;
    std::optional<SecureString> new_passphrase;
    // The xml form has no encryption: a new pass phrase is refused rather
    // than dropped, and none is asked for.
    if (options.form == "xml") {
        if (!options.new_passphrase_file.empty() || context.env.write) {
            Complain("convert", "the xml form cannot be encrypted; give no new pass phrase");
            return kExitUsage;
        }
    } else if (!ChooseNewPassphrase({options.new_passphrase_file, options.no_passphrase, options.output},
                                    context, new_passphrase)) {
        return kExitFailed;
    }
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    load.may_prompt = true;
    KeyFileOutcome read = ReadKeyFile(options.file, load);
    if (read.failure) {
        Complain(options.file, read.failure->Message());
        return kExitFailed;
    }
    const Key& key = read.key->key;
    if (!key.HasPrivate()) {
        Complain(options.file, read.key->looks_like + "; use `varnel info` on it");
        return kExitFailed;
    }
    auto text = PrivateText(key, options.form, new_passphrase);
    if (!text) {
        Complain(options.file, text.error().Describe());
        return kExitFailed;
    }
    return Deliver(options.output, *text, FileMode::Private, options.force) ? kExitOk : kExitFailed;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Write the private key as a PEM private key file or as XML (mode 0600)");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("-o,--output", options->output, "The file to write; - writes standard output")
        ->required();
    AddChoiceOption(*command, "--format", options->form, {"pem", "xml"}, "pem (default) or xml");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    AddNoPassphraseFlag(*command, options->no_passphrase);
    command->callback([options, &context] { context.exit_status = RunConvert(*options, context); });
}

}  // namespace varnel::cli
