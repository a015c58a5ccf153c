// varnel generate rsa|dsa [--bits N] [-o FILE]: a new key, printed or saved.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/key_report.hpp"
#include "cli/spinner.hpp"

namespace varnel::cli {

namespace {

// RSA below 2048 bits is no longer a safe default; DSA keys have 1024 bits
// (the size with a 160-bit q that SSH software accepts).
constexpr int kDefaultRsaBits = 2048;
constexpr int kDefaultDsaBits = 1024;
constexpr int kMinBits = 1;
constexpr int kMaxBits = 16384;
constexpr const char* kPublicSuffix = ".pub";

const std::map<std::string, std::int32_t> kKeyTypes = {{"rsa", RSAkey}, {"dsa", DSAkey}};

struct GenerateOptions {
    std::int32_t type = RSAkey;
    std::optional<int> bits;
    std::string output;
    bool force = false;
    std::string new_passphrase_file;
};

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool SaveKeyFiles(const Keys& keys, const GenerateOptions& options, const KeyReport& report,
                  const std::optional<SecureString>& passphrase) {
    std::string error;
    const std::string public_path = options.output + kPublicSuffix;
    std::optional<PendingFile> private_file = PendingFile::Create(options.output, error);
    std::optional<PendingFile> public_file =
        private_file ? PendingFile::Create(public_path, error) : std::nullopt;
    if (!private_file || !public_file) {
        Complain("", error);
        return false;
    }
    std::optional<std::string_view> password;
    if (passphrase) {
        password = std::string_view(*passphrase);
    }
    const Status status = keys.Save(options.type, private_file->temporary_path(), password);
    if (status != kOk) {
        Complain(options.output, ErrorMessage(status));
        return false;
    }
    if (!public_file->Write(report.openssh + "\n")) {
        Complain(public_path, ErrorMessage(kErrWriteKey));
        return false;
    }
    if (!private_file->Commit(FileAccess::Private, options.force, error) ||
        !public_file->Commit(FileAccess::Public, options.force, error)) {
        Complain("", error);
        return false;
    }
    return true;
}

int RunGenerate(const GenerateOptions& options, const Context& context) {
    std::optional<SecureString> passphrase;
    if (options.output.empty()) {
        if (!options.new_passphrase_file.empty()) {
            Complain("generate", "--new-passphrase-file needs -o FILE");
            return kExitUsage;
        }
    } else if (!ChooseNewPassphrase(options.new_passphrase_file, context, passphrase) ||
               !CheckWritable(options.output, options.force) ||
               !CheckWritable(options.output + kPublicSuffix, options.force)) {
        return kExitFailed;
    }

    const int bits = options.bits.value_or(options.type == RSAkey ? kDefaultRsaBits : kDefaultDsaBits);
    const char* name = options.type == RSAkey ? "RSA" : "DSA";
    Keys keys;
    Status status = kOk;
    {
        const Spinner spinner(std::string("Generating a ") + std::to_string(bits) + "-bit " + name + " key");
        status = keys.Generate(options.type, static_cast<std::int16_t>(bits));
    }
    KeyReport report;
    if (status == kOk) {
        status = MakeKeyReport(keys, options.type, report);
    }
    if (status != kOk) {
        Complain("generate", ErrorMessage(status));
        return kExitFailed;
    }
    if (!options.output.empty() && !SaveKeyFiles(keys, options, report, passphrase)) {
        return kExitFailed;
    }
    const std::string line = options.output.empty() ? report.openssh + "\n" : std::string();
    Print(line + FingerprintLines(report, true) + report.bubblebabble + "\n");
    return kExitOk;
}

}  // namespace

void AddGenerateCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<GenerateOptions>();
    CLI::App* command = app.add_subcommand(
        "generate", "Make a new key; print it, or save it to FILE (mode 0600) and FILE.pub");
    command->add_option("TYPE", options->type, "rsa or dsa")
        ->required()
        ->transform(CLI::CheckedTransformer(kKeyTypes, CLI::ignore_case));
    command->add_option("--bits", options->bits, "Key size (default 2048 for rsa, 1024 for dsa)")
        ->check(CLI::Range(kMinBits, kMaxBits));
    command->add_option("-o,--output", options->output,
                        "Save the private key here and the OpenSSH line to FILE.pub");
    command->add_flag("--force", options->force, "Replace the output files if they exist");
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    command->callback([options, &context] { context.exit_status = RunGenerate(*options, context); });
}

}  // namespace varnel::cli
