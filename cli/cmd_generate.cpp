// varnel generate rsa|dsa|ecdsa|ed25519 [-b N] [-C COMMENT] [-o FILE|-]
// [--format F]: a new key, printed or saved (FILE and FILE.pub, or the
// private key to standard output for -), in the OpenSSH format unless the
// name or --format asks for another, as ssh-keygen makes them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/key.hpp>
#include <varnel/key_files.hpp>

#include "cli/commands.hpp"
#include "cli/key_output.hpp"
#include "cli/spinner.hpp"

namespace varnel::cli {

namespace {

constexpr int kMinBits = 1;
// 16384 bits is the largest RSA key OpenSSH will generate.
constexpr int kMaxBits = 16384;
constexpr const char* kPublicSuffix = ".pub";

// A TYPE word and the rows of the key type table it names that are
// generated (ECDSA: one a curve). The rows carry what generate needs:
// ssh-keygen's default size, the sizes taken, the floor below which a key is
// weak, the public exponent.
struct TypeChoice {
    std::string_view word;
    std::vector<const KeyTypeInfo*> rows;
};

// The table's generated types, in its order: rsa, dsa, ecdsa, ed25519.
const std::vector<TypeChoice>& TypeChoices() {
    static const std::vector<TypeChoice> choices = [] {
        std::vector<TypeChoice> out;
        for (const KeyTypeInfo& row : KeyTypes()) {
            if (!row.generated) continue;
            auto same = std::find_if(out.begin(), out.end(),
                                     [&](const TypeChoice& c) { return c.word == row.label; });
            if (same == out.end()) same = out.insert(out.end(), TypeChoice{row.label, {}});
            same->rows.push_back(&row);
        }
        return out;
    }();
    return choices;
}

std::vector<std::string> TypeWords() {
    std::vector<std::string> words;
    for (const TypeChoice& choice : TypeChoices()) words.emplace_back(choice.word);
    return words;
}

struct GenerateOptions {
    std::string type;
    std::optional<int> bits;
    std::string format;  // empty: by the output's name
    std::string comment;
    std::string output;
    bool force = false;
    bool allow_small = false;
    bool no_passphrase = false;
    std::string new_passphrase_file;
    KdfOptions kdf;
};

const TypeChoice& ChoiceOf(const std::string& word) {
    for (const TypeChoice& choice : TypeChoices()) {
        if (choice.word == word) return choice;
    }
    return TypeChoices().front();
}

// The fingerprints as ssh-keygen prints them, and the Bubble Babble, one a
// line.
std::string FingerprintLines(const SshKey& key) {
    const Bytes blob = key.PublicBlob();
    return GetFingerprint(blob, Digest::Md5).ToString() + "\n" +
           GetFingerprint(blob, Digest::Sha1).ToString() + "\n" +
           GetFingerprint(blob, Digest::Sha256).ToString() + "\n" + BubbleBabble(blob) + "\n";
}

// "256, 384 or 521".
std::string SizesText(const std::vector<int>& sizes) {
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == sizes.size() ? " or " : ", ");
        text += std::to_string(sizes[i]);
    }
    return text;
}

// The size asked for, checked against what the type can have; none, with a
// message, when it cannot. A type whose rows have one size each (the ECDSA
// curves, Ed25519) takes those sizes only; one of a range takes any size the
// library makes, but below its weak floor (ssh-keygen's, 1024 bits for RSA)
// only with --allow-small.
std::optional<int> BitsFor(const TypeChoice& type, const GenerateOptions& options) {
    const KeyTypeInfo& first = *type.rows.front();
    const int bits = options.bits.value_or(first.keygen_bits);
    std::vector<int> sizes;
    for (const KeyTypeInfo* row : type.rows) {
        if (row->min_bits != row->max_bits) {
            sizes.clear();
            break;
        }
        sizes.push_back(row->min_bits);
    }
    if (!sizes.empty()) {
        if (std::find(sizes.begin(), sizes.end(), bits) != sizes.end()) return bits;
        Complain("generate",
                 "--bits: " + std::string(first.title) + " keys have " + SizesText(sizes) + " bits");
        return std::nullopt;
    }
    if (bits >= first.weak_below_bits || options.allow_small) return bits;
    Complain("generate", std::string(first.title) + " keys of fewer than " +
                             std::to_string(first.weak_below_bits) +
                             " bits are refused (--allow-small makes one anyway)");
    return std::nullopt;
}

// The private key and its .pub beside it, both or neither; or the private
// key alone to standard output for -o -.
bool SaveKeyFiles(const SshKey& key, const GenerateOptions& options, OutputForm form,
                  const WriteOptions& write, const std::optional<SecureString>& passphrase,
                  const Context& context) {
    SecureString text;
    if (!EncodeKeyFile(options.output, key, passphrase, form, write, text)) return false;
    if (IsStandardOutput(options.output))
        return Deliver(options.output, text, FilePermissions::OwnerOnly, options.force);
    const std::string public_path = options.output + kPublicSuffix;
    const std::string line = OpenSshPublicLine(key) + "\n";
    if (!DeliverAll({{options.output, text, FilePermissions::OwnerOnly},
                     {public_path, line, FilePermissions::WorldRead}},
                    options.force))
        return false;
    // As ssh-keygen says it, on standard error.
    Notice(context, "Your private key has been saved in " + options.output +
                        (passphrase ? " (encrypted)" : " (not encrypted)"));
    Notice(context, "Your public key has been saved in " + public_path);
    return true;
}

int RunGenerate(const GenerateOptions& options, const Context& context) {
    const TypeChoice& type = ChoiceOf(options.type);
    const std::optional<int> bits = BitsFor(type, options);
    if (!bits) return kExitUsage;
    if (options.comment.find_first_of("\r\n") != std::string::npos) {
        Complain("generate", "a comment cannot hold a line break");
        return kExitUsage;
    }

    // What is written is settled before the key is made: the format, then
    // the pass phrase.
    std::string error;
    const std::optional<OutputForm> format =
        ChooseOutputFormat(options.output, OptionalWord(options.format), error);
    if (!format) {
        Complain("generate", error);
        return kExitUsage;
    }
    const bool xml = *format == OutputForm::Xml;
    std::optional<SecureString> passphrase;
    const bool to_stdout = options.output == kStandardOutputName;
    if (options.output.empty()) {
        if (!options.new_passphrase_file.empty() || options.no_passphrase || !options.format.empty() ||
            options.kdf.any()) {
            Complain("generate", "--format, --new-passphrase-file, --no-passphrase and --kdf-* need -o FILE");
            return kExitUsage;
        }
    } else if (xml && (!options.new_passphrase_file.empty() || context.env.write)) {
        Complain("generate", "the xml form cannot be encrypted; give no new pass phrase");
        return kExitUsage;
    } else if (!CheckWritable(options.output, FilePermissions::OwnerOnly, options.force) ||
               (!to_stdout &&
                !CheckWritable(options.output + kPublicSuffix, FilePermissions::WorldRead, options.force)) ||
               (!xml &&
                !ChooseNewPassphrase({options.new_passphrase_file, options.no_passphrase, options.output},
                                     context, passphrase))) {
        return kExitFailed;
    }
    WriteOptions write;
    if (!WriteOptionsFor(*format, passphrase.has_value(), options.kdf, write, error)) {
        Complain("generate", error);
        return kExitUsage;
    }

    std::optional<Result<SshKey>> made;
    {
        std::optional<Spinner> spinner;
        if (!context.quiet)
            spinner.emplace("Generating a " + std::to_string(*bits) + "-bit " + std::string(type.word) +
                            " key");
        const KeyTypeInfo& row = *type.rows.front();
        made.emplace(GenerateKey({.algorithm = row.algorithm,
                                  .bits = *bits,
                                  .comment = options.comment,
                                  .rsa_exponent = row.keygen_exponent}));
    }
    if (!*made) {
        Complain("generate", made->error().Describe());
        return kExitFailed;
    }
    const SshKey& key = made->value();
    if (!options.output.empty() && !SaveKeyFiles(key, options, *format, write, passphrase, context))
        return kExitFailed;
    // With the key on standard output the report goes to standard error, so
    // that what a pipe receives is the key file alone.
    const std::string line =
        options.output.empty() || to_stdout ? OpenSshPublicLine(key) + "\n" : std::string();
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
        "generate",
        "Make a new key; print it, or save it to FILE (mode 0600, the OpenSSH format unless its name or "
        "--format asks for another) and FILE.pub");
    AddChoiceOption(*command, "TYPE", options->type, TypeWords(), "rsa, dsa, ecdsa or ed25519")->required();
    AddNumberOption(*command, "-b,--bits", options->bits, kMinBits, kMaxBits,
                    "Key size (default 3072 for rsa, 1024 for dsa, 256 for ecdsa: 256, 384 or 521; rsa at "
                    "least 1024; ed25519 has 256)");
    command->add_flag("--allow-small", options->allow_small, "Make an RSA key of fewer than 1024 bits");
    command->add_option("-C,--comment", options->comment,
                        "The comment of the key, in FILE.pub and in the formats that keep one");
    command->add_option("-o,--output", options->output,
                        "Save the private key here and the OpenSSH line to FILE.pub; - writes the "
                        "private key to standard output (never a terminal) and the report to "
                        "standard error");
    AddChoiceOption(*command, "--format", options->format, FormatNames(true),
                    "openssh, pem (PKCS#8 for ed25519), pkcs8, ppk (PuTTY, version 3), ppk2 (PuTTY before "
                    "0.75) or xml (default: by FILE's name: .ppk, .pem, .p8, .xml; else openssh)");
    command->add_flag("--force", options->force, "Replace the output files if they exist");
    AddNewPassphraseFileOption(*command, options->new_passphrase_file);
    AddNoPassphraseFlag(*command, options->no_passphrase);
    AddKdfOptions(*command, options->kdf);
    command->callback([options, &context] { context.exit_status = RunGenerate(*options, context); });
}

}  // namespace varnel::cli
