// varnel generate rsa|dsa|ecdsa|ed25519 [--bits N] [-o FILE|-]: a new key,
// printed or saved (FILE and FILE.pub, or the private key to standard output
// for -).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/key_report.hpp"
#include "cli/spinner.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/public/openssh_line.hpp"
#include "model/key_type.hpp"

namespace varnel::cli {

namespace {

// RSA below 2048 bits is no longer a safe default; DSA keys have 1024 bits
// (the size with a 160-bit q that SSH software accepts); ECDSA keys P-256,
// as ssh-keygen makes them; Ed25519 keys have one size.
constexpr int kDefaultRsaBits = 2048;
constexpr int kDefaultDsaBits = 1024;
constexpr int kDefaultEcdsaBits = 256;
constexpr int kEd25519Bits = 256;
// ssh-keygen's floor for RSA: keys below it are refused unless asked for
// with --allow-small (the library itself makes what it is asked).
constexpr int kMinRsaBits = 1024;
constexpr int kMinBits = 1;
// 16384 bits is the largest RSA key OpenSSH will generate.
constexpr int kMaxBits = 16384;
constexpr const char* kPublicSuffix = ".pub";

struct GenerateOptions {
    std::string type;
    std::optional<int> bits;
    std::string output;
    bool force = false;
    bool allow_small = false;
    bool no_passphrase = false;
    std::string new_passphrase_file;
};

// MD5, SHA1 (colon hex), SHA256 and the Bubble Babble, one a line.
std::string FingerprintLines(const Key& key) {
    return FingerprintText(key, DigestKind::Md5) + "\n" +
           "SHA1:" + ColonHex(Fingerprint(key, DigestKind::Sha1)) + "\n" +
           FingerprintText(key, DigestKind::Sha256) + "\n" + BubbleBabble(key) + "\n";
}

// The private key and its .pub beside it, both or neither; or the private
// key alone to standard output for -o -.
bool SaveKeyFiles(const Key& key, const GenerateOptions& options,
                  const std::optional<SecureString>& passphrase, const Context& context) {
    auto pem = PrivateKeyFileText(key, PemFormat, passphrase ? std::string_view(*passphrase) : "");
    if (!pem) {
        Complain(options.output, pem.error().Describe());
        return false;
    }
    if (IsStandardOutput(options.output))
        return Deliver(options.output, *pem, FileMode::Private, options.force);
    const std::string public_path = options.output + kPublicSuffix;
    const std::string line = OpenSshLine(key) + "\n";
    if (!DeliverAll({{options.output, *pem, FileMode::Private}, {public_path, line, FileMode::Public}},
                    options.force))
        return false;
    // As ssh-keygen says it, on standard error.
    Notice(context, "Your private key has been saved in " + options.output +
                        (passphrase ? " (encrypted)" : " (not encrypted)"));
    Notice(context, "Your public key has been saved in " + public_path);
    return true;
}

// The key type a TYPE word names (one of the choices of the option).
const KeyType& RowOf(const std::string& type) {
    for (const KeyType* row : AllKeyTypes()) {
        if (row->label == type) return *row;
    }
    return *FirstKeyTypeOf(KeyKind::Rsa);
}

int DefaultBits(KeyKind kind) {
    switch (kind) {
        case KeyKind::Rsa:
            return kDefaultRsaBits;
        case KeyKind::Dsa:
            return kDefaultDsaBits;
        case KeyKind::Ecdsa:
            return kDefaultEcdsaBits;
        case KeyKind::Ed25519:
        case KeyKind::SkEd25519:
        case KeyKind::SkEcdsa:
            return kEd25519Bits;
    }
    return kDefaultRsaBits;
}

int RunGenerate(const GenerateOptions& options, const Context& context) {
    const KeyType& row = RowOf(options.type);
    const bool is_rsa = row.kind == KeyKind::Rsa;
    if (row.kind == KeyKind::Ecdsa && options.bits && *options.bits != 256 && *options.bits != 384 &&
        *options.bits != 521) {
        Complain("generate", "--bits: ECDSA keys have 256, 384 or 521 bits");
        return kExitUsage;
    }
    if (row.kind == KeyKind::Ed25519 && options.bits && *options.bits != kEd25519Bits) {
        Complain("generate", "--bits: Ed25519 keys have 256 bits");
        return kExitUsage;
    }
    const int bits = options.bits.value_or(DefaultBits(row.kind));
    if (is_rsa && bits < kMinRsaBits && !options.allow_small) {
        Complain("generate", "RSA keys of fewer than " + std::to_string(kMinRsaBits) +
                                 " bits are refused (--allow-small makes one anyway)");
        return kExitUsage;
    }

    std::optional<SecureString> passphrase;
    const bool to_stdout = options.output == kStandardOutputName;
    if (options.output.empty()) {
        if (!options.new_passphrase_file.empty() || options.no_passphrase) {
            Complain("generate", "--new-passphrase-file and --no-passphrase need -o FILE");
            return kExitUsage;
        }
    } else if (!CheckWritable(options.output, FileMode::Private, options.force) ||
               (!to_stdout &&
                !CheckWritable(options.output + kPublicSuffix, FileMode::Public, options.force)) ||
               !ChooseNewPassphrase({options.new_passphrase_file, options.no_passphrase, options.output},
                                    context, passphrase)) {
        return kExitFailed;
    }

    std::optional<Result<Key>> made;
    {
        std::optional<Spinner> spinner;
        if (!context.quiet)
            spinner.emplace("Generating a " + std::to_string(bits) + "-bit " + std::string(row.label) +
                            " key");
        made.emplace(row.generate(bits));
    }
    if (!*made) {
        Complain("generate", made->error().Describe());
        return kExitFailed;
    }
    const Key& key = made->value();
    if (!options.output.empty() && !SaveKeyFiles(key, options, passphrase, context)) return kExitFailed;
    // With the key on standard output the report goes to standard error, so
    // that what a pipe receives is the key file alone.
    const std::string line = options.output.empty() || to_stdout ? OpenSshLine(key) + "\n" : std::string();
    const std::string report = line + FingerprintLines(key);
    if (to_stdout) {
        std::fputs(report.c_str(), stderr);
    } else {
        Print(report);
    }
    return kExitOk;
}

}  // namespace

void AddGenerateCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<GenerateOptions>();
    CLI::App* command = app.add_subcommand(
        "generate", "Make a new key; print it, or save it to FILE (mode 0600) and FILE.pub");
    AddChoiceOption(*command, "TYPE", options->type, {"rsa", "dsa", "ecdsa", "ed25519"},
                    "rsa, dsa, ecdsa or ed25519")
        ->required();
    AddNumberOption(*command, "--bits", options->bits, kMinBits, kMaxBits,
                    "Key size (default 2048 for rsa, 1024 for dsa, 256 for ecdsa: 256, 384 or 521; rsa at "
                    "least 1024; ed25519 has 256)");
    command->add_flag("--allow-small", options->allow_small, "Make an RSA key of fewer than 1024 bits");
    command->add_option("-o,--output", options->output,
                        "Save the private key here and the OpenSSH line to FILE.pub; - writes the "
                        "private key to standard output (never a terminal) and the report to "
                        "standard error");
    command->add_flag("--force", options->force, "Replace the output files if they exist");
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    AddNoPassphraseFlag(*command, options->no_passphrase);
    command->callback([options, &context] { context.exit_status = RunGenerate(*options, context); });
}

}  // namespace varnel::cli
