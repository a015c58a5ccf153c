// varnel convert FILE -o OUT [--format pem|pkcs8|openssh|ppk|ppk2|xml]
// [--comment TEXT]: the private key written again, as a private key file of
// one of the formats SaveAs writes or as XML with its private numbers; to
// standard output with -o - (never to a terminal).
#include <memory>
#include <string>
#include <vector>

#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/passphrase.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/public/xml_key.hpp"

namespace varnel::cli {

namespace {

constexpr const char* kXmlForm = "xml";

std::vector<std::string> FormNames() {
    std::vector<std::string> names;
    for (const auto& [name, format] : WritableFormats()) names.push_back(name);
    names.emplace_back(kXmlForm);
    return names;
}

struct ConvertOptions {
    std::string file;
    std::string output;
    std::string form = "pem";
    std::optional<std::string> comment;
    bool force = false;
    bool no_passphrase = false;
    std::string passphrase_file;
    std::string new_passphrase_file;
};

// The file text of the form: a key file format (encrypted with the pass
// phrase when there is one) or XML (never encrypted).
Result<SecureString> PrivateText(const Key& key, const std::string& form,
                                 const std::optional<SecureString>& passphrase) {
    if (form == kXmlForm) {
        auto xml = KeyToXml(key, true);
        if (xml) xml->push_back('\n');
        return xml;
    }
    const KeyFileFormat format = WritableFormats().at(form);
    auto text = PrivateKeyFileText(key, format, passphrase ? std::string_view(*passphrase) : "");
    if (!text && text.reason() == Reason::UnsupportedKeyType)
        return MakeError(Reason::UnsupportedKeyType, "this key cannot be written in the " + form + " format");
    return text;
}

int RunConvert(const ConvertOptions& options, const Context& context) {
    if (options.comment && options.comment->find_first_of("\r\n") != std::string::npos) {
        Complain("convert", "a comment cannot hold a line break");
        return kExitUsage;
    }
    if (!CheckWritable(options.output, FileMode::Private, options.force)) return kExitFailed;
    std::optional<SecureString> new_passphrase;
    // The xml form has no encryption: a new pass phrase is refused rather
    // than dropped, and none is asked for.
    if (options.form == kXmlForm) {
        if (!options.new_passphrase_file.empty() || context.env.write) {
            Complain("convert", "the xml form cannot be encrypted; give no new pass phrase");
            return kExitUsage;
        }
    } else if (!ChooseNewPassphrase({options.new_passphrase_file, options.no_passphrase, options.output},
                                    context, new_passphrase)) {
        return kExitFailed;
    }
    std::optional<FileKey> read = ReadKeyToWrite(options.file, options.passphrase_file, context);
    if (!read) return kExitFailed;
    Key& key = read->key;
    if (!key.HasPrivate()) {
        Complain(options.file, read->looks_like + "; use `varnel info` on it");
        return kExitFailed;
    }
    if (options.comment) key.comment = *options.comment;
    auto text = PrivateText(key, options.form, new_passphrase);
    if (!text) {
        Complain(options.file,
                 text.reason() == Reason::UnsupportedKeyType ? text.error().detail : text.error().Describe());
        return kExitFailed;
    }
    return Deliver(options.output, *text, FileMode::Private, options.force) ? kExitOk : kExitFailed;
}

}  // namespace

void AddConvertCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Write the private key as a private key file of another format or as XML (mode 0600)");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("-o,--output", options->output, "The file to write; - writes standard output")
        ->required();
    AddChoiceOption(*command, "--format", options->form, FormNames(),
                    "pem (default; PKCS#8 for Ed25519), pkcs8, openssh, ppk (PuTTY, version 3), ppk2 "
                    "(PuTTY before 0.75) or xml");
    command->add_option("--comment", options->comment,
                        "The comment written with the key (openssh, ppk and ppk2 keep one; default: the "
                        "key file's)");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    AddNoPassphraseFlag(*command, options->no_passphrase);
    command->callback([options, &context] { context.exit_status = RunConvert(*options, context); });
}

}  // namespace varnel::cli
