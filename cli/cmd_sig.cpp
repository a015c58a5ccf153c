// varnel sig sign|verify|find-principals|check-novalidate|match-principals,
// and the same operations spelled as ssh-keygen spells them
// (varnel -Y sign -n NS -f KEY FILE, ...), so that programs that run
// ssh-keygen -Y (git's gpg.ssh.program) can run varnel in its place. Both
// spellings fill one SigRequest and run it here; the messages on standard
// output and the exit statuses are ssh-keygen's, which such programs read.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/agent.hpp>
#include <varnel/certificate.hpp>
#include <varnel/files.hpp>
#include <varnel/key.hpp>
#include <varnel/key_files.hpp>
#include <varnel/krl.hpp>
#include <varnel/sshsig.hpp>

#include <varnel/files.hpp>
#include "cli/commands.hpp"
#include "cli/passphrase.hpp"
#include "cli/sig_request.hpp"

namespace varnel::cli {
namespace {

// ssh-keygen's statuses: -1 from the operation (255), 1 for a request that
// lacks an argument, and match-principals' "key not found" error code.
constexpr int kSigFailed = 255;
constexpr int kSigUsage = 1;
constexpr int kSigNoMatch = 210;

// A signature file is a few KiB; this bounds what is read of one.
constexpr std::size_t kMaxSignatureFileBytes = std::size_t{1} * 1024 * 1024;

// A line on standard error in ssh-keygen's words (programs that run it show
// these to their users as they are).
void Say(std::string_view text) {
    const std::string line = std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

struct SigOptions {
    std::optional<SigHash> hash;
    std::int64_t verify_time = 0;
    bool print_pubkey = false;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != (prefix[i] | 0x20)) return false;
    return true;
}

// The -O options an operation takes: hashalg= for sign, verify-time= and
// print-pubkey for the checks.
bool ParseSigOptions(const SigRequest& request, bool hashalg, bool verify_time, bool print_pubkey,
                     SigOptions& out) {
    for (const std::string& option : request.options) {
        if (hashalg && StartsWithNoCase(option, "hashalg=")) {
            out.hash = SigHashFromName(std::string_view(option).substr(8));
            if (!out.hash) {
                Say("Unsupported hash algorithm \"" + option.substr(8) + "\" (sha256 or sha512)");
                return false;
            }
        } else if (verify_time && StartsWithNoCase(option, "verify-time=")) {
            auto time = ParseSignatureTime(std::string_view(option).substr(12));
            if (!time) {
                Say("Invalid \"verify-time\" option");
                return false;
            }
            out.verify_time = *time;
        } else if (print_pubkey && StartsWithNoCase(option, "print-pubkey") && option.size() == 12) {
            out.print_pubkey = true;
        } else {
            Say("Invalid option \"" + option + "\"");
            return false;
        }
    }
    if (verify_time && out.verify_time == 0) out.verify_time = static_cast<std::int64_t>(std::time(nullptr));
    return true;
}

MessageReader ReaderOf(InputFile& in) {
    return [&in](std::span<std::uint8_t> room) { return in.Read(room); };
}

// --- Signing --------------------------------------------------------------

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Who signs, and the certificate a signature carries for it.
struct Signer {
    SshSigner signer;
    std::optional<Certificate> certificate;
};

// The first line of a .pub file as a certificate, when it is one.
std::optional<Certificate> CertificateOf(const std::string& path) {
    auto bytes = ReadWholeFile(path, kMaxKeyFileBytes);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    text = text.substr(start, text.find_first_of("\r\n", start) - start);
    auto certificate = Certificate::FromPublicLine(text);
    if (!certificate) return std::nullopt;
    return std::move(*certificate);
}

bool Exists(const std::string& path) {
    const auto read = ReadWholeFile(path, kMaxKeyFileBytes);
    return read.ok() || read.reason() != Reason::NotFound;
}

// The public half of the signer, read without the private key: the key or
// certificate of a .pub file.
struct PublicSide {
    std::optional<SshKey> key;
    std::optional<Certificate> certificate;
};

std::optional<PublicSide> ReadPublicSide(const std::string& path) {
    PublicSide side;
    side.certificate = CertificateOf(path);
    if (side.certificate) {
        side.key.emplace(side.certificate->Key());
        return side;
    }
    auto listed = LoadPublicKeys(path);
    if (!listed || listed->empty()) {
        Say("Couldn't load public key " + path + ": " +
            (listed ? std::string("no key in the file") : listed.error().Describe()));
        return std::nullopt;
    }
    side.key.emplace((*listed)[0].key);
    return side;
}

// The agent's signer for `key`, as ssh-keygen looks for one: whenever an
// agent holds the key it signs; with -U (`required`) it must, and no agent
// or a key it does not hold is the end. Without -U a missing agent or key
// leaves the private key file to sign, and nothing is said.
enum class AgentLookup { Found, NotThere, Failed };

AgentLookup AskAgent(const SshKey& key, bool required, std::optional<SshSigner>& out) {
    auto client = AgentClient::Connect();
    if (!client) {
        if (required) Say("Couldn't get agent socket: " + client.error().Describe());
        return required ? AgentLookup::Failed : AgentLookup::NotThere;
    }
    auto signer = AgentSigner(std::move(*client), key);
    if (!signer) {
        if (required)
            Say(signer.reason() == Reason::NotFound
                    ? std::string("Couldn't find key in agent")
                    : "Couldn't find key in agent: " + signer.error().Describe());
        return required ? AgentLookup::Failed : AgentLookup::NotThere;
    }
    out.emplace(std::move(*signer));
    return AgentLookup::Found;
}

// Who signs for -f PATH. PATH.pub names the public key (a certificate,
// id-cert.pub, makes the signature carry it); the agent signs when it holds
// that key, else the private key beside it (for id-cert.pub, id-cert or, as
// ssh keeps them, id), which must be the same key. A private PATH signs
// itself, unless the agent holds the key of the PATH.pub beside it (or the
// one the file shows in the clear); a public key file of another name (git's
// key:: literals) signs through the agent only. The pass phrase of an
// encrypted file comes from the environment or the terminal.
std::optional<Signer> SigningKey(const SigRequest& request, const Context& context, bool message_on_stdin) {
    const std::string& path = request.file;
    std::optional<PublicSide> expected;
    std::string public_path = path;  // where `expected` was read
    std::string private_path = path;
    bool public_file = false;  // PATH is a public key file not named .pub
    if (EndsWith(path, ".pub")) {
        private_path = path.substr(0, path.size() - 4);
        expected = ReadPublicSide(path);
        if (!expected) return std::nullopt;
        if (expected->certificate && EndsWith(private_path, "-cert") && !Exists(private_path))
            private_path.resize(private_path.size() - 5);
    } else if (Exists(path + ".pub")) {
        public_path = path + ".pub";
        expected = ReadPublicSide(public_path);
        if (!expected) return std::nullopt;
    } else if (auto info = InspectKeyFile(path)) {
        // A private key file: the agent is asked for the public key it
        // keeps in the clear, when it does.
        if (info->public_key) expected = PublicSide{*info->public_key, std::nullopt};
    } else if (auto certificate = CertificateOf(path)) {
        // A public key file of another name, as git writes a key:: literal.
        expected = PublicSide{certificate->Key(), std::move(certificate)};
        public_file = true;
    } else if (auto listed = LoadPublicKeys(path); listed && !listed->empty()) {
        expected = PublicSide{(*listed)[0].key, std::nullopt};
        public_file = true;
    }
    if (request.agent && !expected) {
        Say("Couldn't load public key " + path + ": not a public key, nor a private key that shows its own");
        return std::nullopt;
    }
    if (expected) {
        std::optional<SshSigner> agent_signer;
        switch (AskAgent(*expected->key, request.agent, agent_signer)) {
            case AgentLookup::Found:
                return Signer{std::move(*agent_signer), std::move(expected->certificate)};
            case AgentLookup::Failed:
                return std::nullopt;
            case AgentLookup::NotThere:
                break;
        }
    }
    if (public_file) {
        Say("No private key found for public key \"" + path + "\" (no agent holds the key)");
        return std::nullopt;
    }
    const PassphraseSource passphrase = [&](const KeyFileInfo&) -> std::optional<SecureString> {
        if (context.env.read) return *context.env.read;
        // With the message on standard input, only a terminal there is asked.
        if (message_on_stdin && !CanPrompt()) return std::nullopt;
        return PromptPassphrase("Enter passphrase for " + private_path + ": ");
    };
    auto key = LoadPrivateKey(private_path, passphrase);
    if (!key) {
        if (expected && key.reason() == Reason::NotFound)
            Say("No private key found for public key \"" + public_path + "\" (" + private_path +
                " is missing and no agent holds the key)");
        else
            Say("Couldn't load private key " + private_path + ": " + key.error().Describe());
        return std::nullopt;
    }
    if (expected && !expected->key->SamePublicKey(*key)) {
        Say("Public key " + public_path + " doesn't match private " + private_path);
        return std::nullopt;
    }
    return Signer{SshSigner(*key), expected ? std::move(expected->certificate) : std::nullopt};
}

// Writes FILE.sig, asking before it replaces one on a terminal; without a
// terminal an existing signature is left as it is and the file not signed.
bool WriteSignatureFile(const std::string& target, const std::string& text, bool overwrite) {
    Outcome written =
        WriteFileAtomically(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            FilePermissions::WorldRead, overwrite);
    if (!written && written.reason() == Reason::Exists && CanPrompt()) {
        auto answer = PromptLine(target + " already exists.\nOverwrite (y/n)? ");
        if (answer && !answer->empty() && ((*answer)[0] == 'y' || (*answer)[0] == 'Y'))
            written =
                WriteFileAtomically(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                    FilePermissions::WorldRead, true);
    }
    if (!written) {
        if (written.reason() == Reason::Exists)
            Say(target + " already exists; not replaced (--overwrite replaces it)");
        else
            Say("Cannot write to " + target + ": " + written.error().Describe());
        return false;
    }
    return true;
}

int RunSign(const SigRequest& request, const Context& context) {
    if (request.name_space.empty()) {
        Say("Too few arguments for sign: missing namespace");
        return kSigUsage;
    }
    if (request.file.empty()) {
        Say("Too few arguments for sign: missing key");
        return kSigUsage;
    }
    const bool from_stdin = request.files.empty() || (request.files.size() == 1 && request.files[0] == "-");
    for (const std::string& file : request.files) {
        if (file == "-" && request.files.size() > 1) {
            Say("Cannot sign mix of paths and standard input");
            return kSigFailed;
        }
    }
    SigOptions options;
    if (!ParseSigOptions(request, true, false, false, options)) return kSigFailed;
    const auto signer = SigningKey(request, context, from_stdin);
    if (!signer) return kSigFailed;
    const SigHash hash = options.hash.value_or(SigHash::Sha512);

    const std::vector<std::string> files = from_stdin ? std::vector<std::string>{"-"} : request.files;
    for (const std::string& file : files) {
        const bool stdin_message = file == "-";
        if (!context.quiet && !request.quiet)
            Say(stdin_message ? "Signing data on standard input" : "Signing file " + file);
        auto in = stdin_message ? InputFile::StandardInput() : InputFile::Open(file);
        if (!in) {
            Say("Cannot open " + file + " for signing: " + in.error().Describe());
            return kSigFailed;
        }
        auto signature = SignStream(signer->signer, request.name_space, ReaderOf(*in), hash);
        if (!signature) {
            Say("Signing " + (stdin_message ? std::string("(stdin)") : file) +
                " failed: " + signature.error().Describe());
            return kSigFailed;
        }
        signature->certificate = signer->certificate;
        const std::string text = ArmorSshSignature(*signature);
        if (stdin_message) {
            Print(text);
            continue;
        }
        const std::string target = file + ".sig";
        if (!WriteSignatureFile(target, text, request.overwrite)) return kSigFailed;
        if (!context.quiet && !request.quiet) Say("Write signature to " + target);
    }
    return kExitOk;
}

// --- Checking -------------------------------------------------------------

std::optional<SshSignature> ReadSignatureFile(const std::string& path) {
    auto bytes = ReadWholeFile(path, kMaxSignatureFileBytes);
    if (!bytes) {
        Say("Couldn't read signature file: " + bytes.error().Describe());
        return std::nullopt;
    }
    auto signature = ParseArmoredSshSignature({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!signature) {
        Say("Couldn't parse signature " + path + ": " + signature.error().Describe());
        return std::nullopt;
    }
    return std::move(*signature);
}

// The allowed signers file, each line it cannot read said with its number.
std::optional<AllowedSigners> ReadAllowedSigners(const std::string& path) {
    auto signers = AllowedSigners::Load(path);
    if (!signers) {
        Say("Unable to open allowed keys file \"" + path + "\": " + signers.error().Describe());
        return std::nullopt;
    }
    for (const AllowedSignersNote& problem : signers->problems())
        Say(path + ":" + std::to_string(problem.line) + ": " + problem.message);
    return std::move(*signers);
}

void SayNotes(const std::string& path, const std::vector<AllowedSignersNote>& notes) {
    for (const AllowedSignersNote& note : notes)
        Say(path + ":" + std::to_string(note.line) + ": " + note.message);
}

// The revocation file of -r, as ssh-keygen takes it: a KRL, or a file of
// public keys. A file that is neither refuses every signature rather than
// letting a revoked key pass.
bool Revoked(const std::string& path, const SshSignature& signature) {
    auto krl = Krl::Load(path);
    if (krl) {
        const bool revoked =
            signature.certificate ? krl->IsRevoked(*signature.certificate) : krl->IsRevoked(signature.key);
        if (revoked)
            Say("Signature key " + GetFingerprint(signature.key).ToString() + " is revoked in " + path);
        return revoked;
    }
    auto listed = LoadPublicKeys(path);
    if (!listed) {
        Say("Cannot read revocation file " + path + ": " + listed.error().Describe());
        return true;
    }
    for (const PublicKeyEntry& entry : *listed) {
        const bool ca = signature.certificate && entry.key.SamePublicKey(signature.certificate->CaKey());
        if (entry.key.SamePublicKey(signature.key) || ca) {
            Say("Signature key " + GetFingerprint(signature.key).ToString() + " is revoked in " + path);
            return true;
        }
    }
    return false;
}

int RunVerify(const SigRequest& request, bool validate) {
    const char* op = validate ? "verify" : "check-novalidate";
    if (request.name_space.empty()) {
        Say(std::string("Too few arguments for ") + op + ": missing namespace");
        return kSigUsage;
    }
    if (request.signature.empty()) {
        Say(std::string("Too few arguments for ") + op + ": missing signature file");
        return kSigUsage;
    }
    if (validate && request.file.empty()) {
        Say("Too few arguments for verify: missing allowed keys file");
        return kSigUsage;
    }
    if (validate && request.principal.empty()) {
        Say("Too few arguments for verify: missing principal identity");
        return kSigUsage;
    }
    SigOptions options;
    bool good = ParseSigOptions(request, false, true, true, options);
    std::optional<SshSignature> signature;
    if (good) signature = ReadSignatureFile(request.signature);
    good = good && signature.has_value();
    if (good) {
        auto in = InputFile::StandardInput();
        Outcome verified =
            in ? VerifyStream(*signature, request.name_space, ReaderOf(*in)) : Outcome(std::move(in).error());
        if (!verified) {
            const Error& error = verified.error();
            if (error.reason == Reason::SignatureInvalid)
                Say("Signature verification failed: " +
                    (error.detail.empty() ? "incorrect signature" : error.detail));
            else
                Say("Couldn't verify the message: " + error.Describe());
            good = false;
        }
    }
    if (good && !request.revoked.empty() && Revoked(request.revoked, *signature)) good = false;
    if (good && validate) {
        auto signers = ReadAllowedSigners(request.file);
        std::vector<AllowedSignersNote> notes;
        auto allowed = signers ? signers->Authorize(*signature, request.principal, request.name_space,
                                                    options.verify_time, &notes)
                               : Result<AllowedSigner>(MakeError(Reason::NotFound));
        SayNotes(request.file, notes);
        if (!allowed) {
            if (signers) Say(allowed.error().detail);
            good = false;
        }
    }
    if (!request.quiet) {
        if (!good) {
            Print("Could not verify signature.\n");
        } else {
            const std::string type = signature->certificate ? signature->certificate->DisplayName()
                                                            : std::string(signature->key.DisplayName());
            const std::string key_words = type + " key " + GetFingerprint(signature->key).ToString();
            if (validate)
                Print("Good \"" + request.name_space + "\" signature for " + request.principal + " with " +
                      key_words + "\n");
            else
                Print("Good \"" + request.name_space + "\" signature with " + key_words + "\n");
        }
    }
    if (good && options.print_pubkey)
        Print((signature->certificate ? signature->certificate->PublicLine(false)
                                      : OpenSshPublicLine(signature->key, false)) +
              "\n");
    return good ? kExitOk : kSigFailed;
}

int RunFindPrincipals(const SigRequest& request) {
    if (request.signature.empty()) {
        Say("Too few arguments for find-principals: missing signature file");
        return kSigUsage;
    }
    if (request.file.empty()) {
        Say("Too few arguments for find-principals: missing allowed keys file");
        return kSigUsage;
    }
    SigOptions options;
    bool good = ParseSigOptions(request, false, true, false, options);
    std::optional<SshSignature> signature;
    std::optional<AllowedSigners> signers;
    if (good) signature = ReadSignatureFile(request.signature);
    if (signature) signers = ReadAllowedSigners(request.file);
    if (signers) {
        std::vector<AllowedSignersNote> notes;
        auto principals = signers->FindPrincipals(*signature, options.verify_time, &notes);
        SayNotes(request.file, notes);
        if (principals) {
            for (const std::string& principal : *principals) Print(principal + "\n");
            return kExitOk;
        }
    }
    Say("No principal matched.");
    return kSigFailed;
}

int RunMatchPrincipals(const SigRequest& request) {
    if (request.file.empty()) {
        Say("Too few arguments for match-principals: missing allowed keys file");
        return kSigUsage;
    }
    if (request.principal.empty()) {
        Say("Too few arguments for match-principals: missing principal ID");
        return kSigUsage;
    }
    SigOptions options;
    if (!ParseSigOptions(request, false, false, false, options)) return kSigFailed;
    auto signers = ReadAllowedSigners(request.file);
    if (!signers) return kSigFailed;
    const std::vector<std::string> found = signers->MatchPrincipals(request.principal);
    if (found.empty()) {
        Say("No principal matched.");
        return kSigNoMatch;
    }
    for (const std::string& principals : found) Print(principals + "\n");
    return kExitOk;
}

void AddSigOptions(CLI::App& command, SigRequest& request) {
    command.add_option("-O", request.options, "hashalg=sha256|sha512, verify-time=TIME, print-pubkey")
        ->allow_extra_args(false);
}

}  // namespace

int RunSigRequest(const SigRequest& request, const Context& context) {
    if (request.op == "sign") return RunSign(request, context);
    if (request.op == "verify") return RunVerify(request, true);
    if (request.op == "check-novalidate") return RunVerify(request, false);
    if (request.op == "find-principals") return RunFindPrincipals(request);
    if (request.op == "match-principals") return RunMatchPrincipals(request);
    Say("Unsupported operation for -Y: \"" + request.op + "\"");
    return kSigUsage;
}

void AddSigCommand(CLI::App& app, Context& context) {
    auto request = std::make_shared<SigRequest>();
    CLI::App* sig = app.add_subcommand("sig", "Sign files and check SSH signatures (as ssh-keygen -Y does)");
    // Without an operation, or with an unknown one, the words say which
    // there are (the program's own "a command is needed" is about commands).
    sig->require_subcommand(0, 1);
    auto unknown = std::make_shared<std::vector<std::string>>();
    sig->add_option("OPERATION", *unknown,
                    "sign, verify, find-principals, check-novalidate or match-principals");
    sig->callback([sig, unknown, &context] {
        if (!sig->get_subcommands().empty()) return;
        const std::vector<std::string>& extras = *unknown;
        const std::string operations = "sign, verify, find-principals, check-novalidate or match-principals";
        Complain("sig", extras.empty() ? "an operation is needed: " + operations
                                       : "unknown operation '" + extras.front() +
                                             "' (the operations: " + operations + ")");
        context.exit_status = kExitUsage;
    });

    CLI::App* sign = sig->add_subcommand("sign", "Sign files (FILE.sig beside each) or standard input");
    sign->add_option("-f", request->file,
                     "Private key file, or KEY.pub: signed through the agent when it holds the key, else by "
                     "the private key beside it")
        ->required();
    sign->add_option("-n", request->name_space, "Namespace: what the signature is for (git, file, ...)")
        ->required();
    sign->add_option("FILE", request->files,
                     "Files to sign; none or - signs standard input to standard output");
    sign->add_flag("--overwrite", request->overwrite, "Replace an existing FILE.sig");
    sign->add_flag("-U,--agent", request->agent,
                   "The key is in the agent of SSH_AUTH_SOCK: sign through it (-f names KEY.pub)");
    AddSigOptions(*sign, *request);

    CLI::App* verify =
        sig->add_subcommand("verify", "Check a signature of standard input by an allowed signer");
    verify->add_option("-f", request->file, "allowed_signers file")->required();
    verify->add_option("-I", request->principal, "The signer's identity (principal)")->required();
    verify->add_option("-n", request->name_space, "Namespace")->required();
    verify->add_option("-s", request->signature, "Signature file")->required();
    verify->add_option("-r", request->revoked, "Revocation file: a KRL or a file of public keys");
    AddSigOptions(*verify, *request);

    CLI::App* find =
        sig->add_subcommand("find-principals", "The principals allowed_signers gives a signature's key");
    find->add_option("-f", request->file, "allowed_signers file")->required();
    find->add_option("-s", request->signature, "Signature file")->required();
    AddSigOptions(*find, *request);

    CLI::App* novalidate =
        sig->add_subcommand("check-novalidate", "Check a signature of standard input, whoever made it");
    novalidate->add_option("-n", request->name_space, "Namespace")->required();
    novalidate->add_option("-s", request->signature, "Signature file")->required();
    AddSigOptions(*novalidate, *request);

    CLI::App* match =
        sig->add_subcommand("match-principals", "The allowed_signers lines whose patterns match ID");
    match->add_option("-f", request->file, "allowed_signers file")->required();
    match->add_option("-I", request->principal, "Principal")->required();

    for (CLI::App* command : {sign, verify, find, novalidate, match}) {
        command->callback([request, command, &context] {
            request->op = command->get_name();
            context.exit_status = RunSigRequest(*request, context);
        });
    }
}

// ssh-keygen's option letters that the -Y operations take, and whether each
// takes a value; any other is refused as ssh-keygen refuses it.
int RunKeygenSpelling(const std::vector<std::string>& args, Context& context) {
    SigRequest request;
    auto usage = [](const std::string& why) {
        Say(why);
        Say("usage: varnel -Y find-principals -s signature_file -f allowed_signers_file\n"
            "       varnel -Y match-principals -I signer_identity -f allowed_signers_file\n"
            "       varnel -Y check-novalidate -n namespace -s signature_file\n"
            "       varnel -Y sign [-U] -f key_file -n namespace file [-O option] ...\n"
            "       varnel -Y verify -f allowed_signers_file -I signer_identity\n"
            "                  -n namespace -s signature_file [-r revocation_file] [-O option]");
        return kSigUsage;
    };
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            request.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const char letter = arg[at];
            if (letter == 'q') {
                request.quiet = true;
                continue;
            }
            if (letter == 'U') {
                request.agent = true;
                continue;
            }
            std::string* slot = nullptr;
            switch (letter) {
                case 'Y':
                    slot = &request.op;
                    break;
                case 'n':
                    slot = &request.name_space;
                    break;
                case 'f':
                    slot = &request.file;
                    break;
                case 'I':
                    slot = &request.principal;
                    break;
                case 's':
                    slot = &request.signature;
                    break;
                case 'r':
                    slot = &request.revoked;
                    break;
                case 'O':
                    break;
                default:
                    return usage(std::string("unknown option -- ") + letter);
            }
            std::string value;
            if (at + 1 < arg.size()) {
                value = arg.substr(at + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usage(std::string("option requires an argument -- ") + letter);
            }
            if (slot)
                *slot = value;
            else
                request.options.push_back(value);
            break;
        }
    }
    return RunSigRequest(request, context);
}

bool IsKeygenSpelling(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" || arg.empty() || arg[0] != '-') return false;
        if (arg.starts_with("-Y")) return true;
        if (arg != "-q") return false;
    }
    return false;
}

}  // namespace varnel::cli
