// varnel convert FILE -o OUT [--format pem|xml]: the private key written
// again, as a PEM private key file or as XML with its private numbers; to
// standard output with -o - (never to a terminal).
#include <map>
#include <memory>
#include <string>

#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/passphrase.hpp"
#include "core/pem_texts.hpp"

namespace varnel::cli {

namespace {

enum class PrivateForm { Pem, Xml };

const std::map<std::string, PrivateForm> kPrivateForms = {
    {"pem", PrivateForm::Pem},
    {"xml", PrivateForm::Xml},
};

struct ConvertOptions {
    std::string file;
    std::string output;
    PrivateForm form = PrivateForm::Pem;
    bool force = false;
    std::string passphrase_file;
    std::string new_passphrase_file;
};

// The key in a key pair object, whose Save and ToXmlString write the forms.
struct HeldKey {
    Keys keys;
    std::int32_t type;
};

bool SavePem(const HeldKey& key, const ConvertOptions& options,
             const std::optional<SecureString>& passphrase) {
    SecureString pem;
    const Status status =
        PemPrivateKeyText(key.keys, key.type, passphrase ? std::string_view(*passphrase) : "", pem);
    if (status != kOk) {
        Complain(options.file, ErrorMessage(status));
        return false;
    }
    return Deliver(options.output, pem, FileMode::Private, options.force);
}

bool SaveXml(const HeldKey& key, const ConvertOptions& options) {
    SecureString xml;
    const Status status = key.keys.ToXmlString(key.type, true, xml);
    if (status != kOk) {
        Complain(options.file, ErrorMessage(status));
        return false;
    }
    xml.push_back('\n');
    return Deliver(options.output, xml, FileMode::Private, options.force);
}

int RunConvert(const ConvertOptions& options, const Context& context) {
    std::optional<SecureString> new_passphrase;
    if (!ChooseNewPassphrase(options.new_passphrase_file, context, new_passphrase)) {
        return kExitFailed;
    }
    if (options.form == PrivateForm::Xml && new_passphrase) {
        Complain("convert", "the xml form cannot be encrypted; give no new pass phrase");
        return kExitUsage;
    }
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    if (!CheckWritable(options.output, FileMode::Private, options.force)) {
        return kExitFailed;
    }
    load.may_prompt = true;
    KeyFileOutcome read = ReadKeyFile(options.file, load);
    if (read.failure) {
        Complain(options.file, read.failure->Message());
        return kExitFailed;
    }
    if (!read.key->key.HasPrivate()) {
        Complain(options.file, read.key->looks_like + "; use `varnel info` on it");
        return kExitFailed;
    }
    HeldKey key{Keys(), static_cast<std::int32_t>(read.key->key.kind())};
    key.keys.Put(std::move(read.key->key));
    const bool saved =
        options.form == PrivateForm::Pem ? SavePem(key, options, new_passphrase) : SaveXml(key, options);
    return saved ? kExitOk : kExitFailed;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Write the private key as a PEM private key file or as XML (mode 0600)");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("-o,--output", options->output, "The file to write; - writes standard output")
        ->required();
    command->add_option("--format", options->form, "pem (default) or xml")
        ->transform(CLI::CheckedTransformer(kPrivateForms, CLI::ignore_case));
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    command->callback([options, &context] { context.exit_status = RunConvert(*options, context); });
}

}  // namespace varnel::cli
