// varnel generate rsa|dsa [--bits N] [-o FILE|-]: a new key, printed or saved
// (FILE and FILE.pub, or the private key to standard output for -).
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <varnel/keys.hpp>
#include "cli/commands.hpp"

#include "cli/key_report.hpp"
#include "cli/spinner.hpp"
#include "core/pem_texts.hpp"
#include "formats/public/openssh_line.hpp"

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

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// What generate prints and saves of the new key.
struct KeyReport {
    std::string openssh;
    std::string fingerprints;  // MD5, SHA1 (colon hex), SHA256, Bubble Babble: one a line
};

KeyReport MakeKeyReport(const Key& key) {
    return KeyReport{OpenSshLine(key), FingerprintText(key, DigestKind::Md5) + "\n" +
                                           "SHA1:" + ColonHex(Fingerprint(key, DigestKind::Sha1)) + "\n" +
                                           FingerprintText(key, DigestKind::Sha256) + "\n" +
                                           BubbleBabble(key) + "\n"};
}

// The private key and its .pub beside it, both or neither; or the private
// key alone to standard output for -o -.
bool SaveKeyFiles(const Keys& keys, const GenerateOptions& options, const KeyReport& report,
                  const std::optional<SecureString>& passphrase) {
    SecureString pem;
    const Status status =
        PemPrivateKeyText(keys, options.type, passphrase ? std::string_view(*passphrase) : "", pem);
    if (status != kOk) {
        Complain(options.output, ErrorMessage(status));
        return false;
    }
    if (IsStandardOutput(options.output)) {
        return Deliver(options.output, pem, FileMode::Private, options.force);
    }
    const std::string line = report.openssh + "\n";
    return DeliverAll(
        {{options.output, pem, FileMode::Private}, {options.output + kPublicSuffix, line, FileMode::Public}},
        options.force);
}

int RunGenerate(const GenerateOptions& options, const Context& context) {
    std::optional<SecureString> passphrase;
    const bool to_stdout = options.output == kStandardOutputName;
    if (options.output.empty()) {
        if (!options.new_passphrase_file.empty()) {
            Complain("generate", "--new-passphrase-file needs -o FILE");
            return kExitUsage;
        }
    } else if (!ChooseNewPassphrase(options.new_passphrase_file, context, passphrase) ||
               !CheckWritable(options.output, FileMode::Private, options.force) ||
               (!to_stdout &&
                !CheckWritable(options.output + kPublicSuffix, FileMode::Public, options.force))) {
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
    if (status != kOk || keys.Get(options.type) == nullptr) {
        Complain("generate", ErrorMessage(status));
        return kExitFailed;
    }
    const KeyReport report = MakeKeyReport(*keys.Get(options.type));
    if (!options.output.empty() && !SaveKeyFiles(keys, options, report, passphrase)) {
        return kExitFailed;
    }
    // With the key on standard output the report goes to standard error, so
    // that what a pipe receives is the key file alone.
    const std::string line = options.output.empty() || to_stdout ? report.openssh + "\n" : std::string();
    Print(to_stdout ? stderr : stdout, line + report.fingerprints);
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
                        "Save the private key here and the OpenSSH line to FILE.pub; - writes the "
                        "private key to standard output (never a terminal) and the report to "
                        "standard error");
    command->add_flag("--force", options->force, "Replace the output files if they exist");
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    command->callback([options, &context] { context.exit_status = RunGenerate(*options, context); });
}

}  // namespace varnel::cli
