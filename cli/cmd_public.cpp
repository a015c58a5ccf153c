// varnel public [--format F] FILE [-o OUT]: the public half of a key in one
// of the forms other SSH software reads.
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/passphrase.hpp"
#ifdef _WIN32
#include "cli/windows_support.hpp"
#endif

namespace varnel::cli {

namespace {

enum class PublicForm { OpenSsh, Rfc4716, Ssh1, Pem, Xml };

const std::map<std::string, PublicForm> kPublicForms = {
    {"openssh", PublicForm::OpenSsh}, {"rfc4716", PublicForm::Rfc4716}, {"ssh1", PublicForm::Ssh1},
    {"pem", PublicForm::Pem},         {"xml", PublicForm::Xml},
};

struct PublicOptions {
    std::string file;
    PublicForm form = PublicForm::OpenSsh;
    std::string output;
    bool force = false;
    std::string passphrase_file;
};

// PublicKeySave writes only to a named file: one in a private temporary
// directory here, read back and removed.
Status PemPublicKey(const Keys& keys, std::int32_t type, std::string& text) {
#ifdef _WIN32
    const std::optional<std::string> folder = CreatePrivateTemporaryFolder();
    if (!folder) {
        return kErrCreateFile;
    }
    const std::string path = *folder + "\\public.pem";
    Status status = keys.PublicKeySave(type, path);
    if (status == kOk) {
        status = TakeFileContent(path, text) ? kOk : kErrWriteKey;
    }
    RemoveFolder(*folder);
    return status;
#else
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/varnel.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return kErrCreateFile;
    }
    const std::string path = pattern + "/public.pem";
    Status status = keys.PublicKeySave(type, path);
    if (status == kOk) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
        status = in ? kOk : kErrWriteKey;
    }
    ::unlink(path.c_str());
    ::rmdir(pattern.c_str());
    return status;
#endif
}

Status PublicText(const LoadedKey& key, PublicForm form, std::string& text) {
    Status status = kOk;
    switch (form) {
        case PublicForm::OpenSsh:
            status = key.keys.PublicKeyOpenSSH(key.type, text);
            text += "\n";
            break;
        case PublicForm::Rfc4716:
            status = key.keys.PublicKeySSH(key.type, text);
            break;
        case PublicForm::Ssh1:
            status = key.keys.PublicKeyRSA1(text);
            text += "\n";
            break;
        case PublicForm::Pem:
            status = PemPublicKey(key.keys, key.type, text);
            break;
        case PublicForm::Xml: {
            SecureString xml;  // public numbers only, but the type is the member's
            status = key.keys.ToXmlString(key.type, false, xml);
            text.assign(xml.begin(), xml.end());
            text += "\n";
            break;
        }
    }
    return status;
}

int RunPublic(const PublicOptions& options, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    if (!options.output.empty() && !CheckWritable(options.output, options.force)) {
        return kExitFailed;
    }
    load.may_prompt = true;
    const LoadedKey key = LoadKeyFile(options.file, load);
    if (!key.ok()) {
        Complain(options.file, ErrorMessage(key.status));
        return kExitFailed;
    }
    std::string text;
    const Status status = PublicText(key, options.form, text);
    if (status != kOk) {
        Complain(options.file, ErrorMessage(status));
        return kExitFailed;
    }
    return Deliver(options.output, text, FileAccess::Public, options.force) ? kExitOk : kExitFailed;
}

}  // namespace

void AddPublicCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PublicOptions>();
    CLI::App* command = app.add_subcommand("public", "Print the public key in one of several forms");
    command->add_option("FILE", options->file, "Key file; - reads standard input")->required();
    command->add_option("--format", options->form, "openssh (default), rfc4716, ssh1, pem or xml")
        ->transform(CLI::CheckedTransformer(kPublicForms, CLI::ignore_case));
    command->add_option("-o,--output", options->output, "Write to this file instead of standard output");
    command->add_flag("--force", options->force, "Replace the output file if it exists");
    AddPassphraseFileOption(*command, options->passphrase_file);
    command->callback([options, &context] { context.exit_status = RunPublic(*options, context); });
}

}  // namespace varnel::cli
