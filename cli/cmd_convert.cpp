// varnel convert FILE -o OUT [--format pem|pkcs8|openssh|ppk|ppk2|xml]
// [--comment TEXT]: the private key written again, as a private key file of
// one of the formats SaveAs writes or as XML with its private numbers; to
// standard output with -o - (never to a terminal).
#include <map>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

// A key file format of WritableFormats(), or the XML text.
constexpr std::int32_t kXmlForm = -1;

std::map<std::string, std::int32_t> PrivateForms() {
    std::map<std::string, std::int32_t> forms = {{"xml", kXmlForm}};
    for (const auto& [name, format] : WritableFormats()) forms.emplace(name, format);
    return forms;
}

struct ConvertOptions {
    std::string file;
    std::string output;
    std::int32_t form = PemFormat;
    std::optional<std::string> comment;
    bool force = false;
    std::string passphrase_file;
    std::string new_passphrase_file;
};

bool SaveKeyFile(const LoadedKey& key, const ConvertOptions& options,
                 const std::optional<SecureString>& passphrase) {
    SecureString text;
    if (!KeyFileText(options.file, key.keys, key.type, static_cast<KeyFileFormat>(options.form),
                     passphrase ? std::string_view(*passphrase) : "", text))
        return false;
    return Deliver(options.output, text, FileMode::Private, options.force);
}

bool SaveXml(const LoadedKey& key, const ConvertOptions& options) {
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
    if (options.comment && options.comment->find_first_of("\r\n") != std::string::npos) {
        Complain("convert", "a comment cannot hold a line break");
        return kExitUsage;
    }
    if (options.form == kXmlForm && new_passphrase) {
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
    LoadedKey key = LoadKeyFile(options.file, load);
    if (!key.ok()) {
        Complain(options.file, ErrorMessage(key.status));
        return kExitFailed;
    }
    if (options.comment) key.keys.PutComment(key.type, *options.comment);
    const bool saved =
        options.form == kXmlForm ? SaveXml(key, options) : SaveKeyFile(key, options, new_passphrase);
    return saved ? kExitOk : kExitFailed;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Write the private key as a private key file of another format or as XML (mode 0600)");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("-o,--output", options->output, "The file to write; - writes standard output")
        ->required();
    command
        ->add_option("--format", options->form,
                     "pem (default; PKCS#8 for Ed25519), pkcs8, openssh, ppk (PuTTY, version 3), ppk2 "
                     "(PuTTY before 0.75) or xml")
        ->transform(CLI::CheckedTransformer(PrivateForms(), CLI::ignore_case));
    command->add_option("--comment", options->comment,
                        "The comment written with the key (openssh, ppk and ppk2 keep one; default: the "
                        "key file's)");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    command->callback([options, &context] { context.exit_status = RunConvert(*options, context); });
}

}  // namespace varnel::cli
