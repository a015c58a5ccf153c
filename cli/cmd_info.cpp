// varnel info [--json] [-E md5|sha1|sha256] FILE...: what each key file is.
// A file of public key lines is listed as ssh-keygen -l lists it, one line
// per key; a private key file gets a report of its format, key and
// fingerprints.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/certificate.hpp>
#include <varnel/keys.hpp>

#include "cli/cert_report.hpp"
#include "cli/commands.hpp"
#include "cli/key_input.hpp"
#include "cli/key_report.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

// Tells what each named key file holds, as text or as one JSON object per line. RunInfo settles
// the pass phrase once and then hands the files to InfoOne in the order given. There ReadKeyFile
// ends in one of three ways: a failure, a listing already sent line by line to a FileLister, or a
// single key for KeyJson, PrivateKeyText or KeygenLine. A bad file or line does not stop the run;
// it only turns the exit status into kExitFailed.
struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    std::string digest;  // -E; empty: SHA-256 first, then MD5
    std::string passphrase_file;
};

// Where a line of output names its file: only when several files are listed.
std::string Prefix(const std::string& file, const InfoOptions& options) {
    return options.files.size() > 1 ? file + ": " : std::string();
}

// The words offered for -E in AddInfoCommand must stay keys of FingerprintDigests(), since at()
// has no fallback for a word it lacks.
Digest ChosenDigest(const InfoOptions& options) {
    return options.digest.empty() ? Digest::Sha256 : FingerprintDigests().at(options.digest);
}

// What a private key file told without its pass phrase: its format's own
// name, encryption, cipher, key derivation and its cost.
void AddFileMembers(Json& object, const KeyFileInfo& info) {
    object["file_format"] = std::string(FormatName(info.format));
    object["encrypted"] = info.encrypted;
    // From here on a member is left out when it is empty, so a reader of the JSON can count only
    // on file_format and encrypted being there.
    if (!info.cipher.empty()) object["cipher"] = info.cipher;
    if (!info.kdf.empty()) object["kdf"] = info.kdf;
    if (!info.kdf_cost.empty()) {
        Json cost = Json::object();
        for (const KdfParameter& parameter : info.kdf_cost) cost[parameter.name] = parameter.value;
        object["kdf_cost"] = cost;
    }
}

// "aes256-ctr, bcrypt (rounds 16)".
std::string EncryptionText(const KeyFileInfo& info) {
    std::string text = info.cipher.empty() ? std::string("encrypted") : info.cipher;
    // The cost belongs to the key derivation, so without a name for that the cost is not shown
    // either.
    if (info.kdf.empty()) return text;
    text += ", " + info.kdf;
    std::string cost;
    for (const KdfParameter& parameter : info.kdf_cost)
        cost += (cost.empty() ? "" : ", ") + parameter.name + " " + std::to_string(parameter.value);
    return cost.empty() ? text : text + " (" + cost + ")";
}

// A failed read may still have learned something: the key type and the file's format are added
// when the failure carries them, so that a script can tell what it was that did not open.
Json FailureJson(const std::string& file, const LoadFailure& failure) {
    Json object;
    object["file"] = file;
    object["ok"] = false;
    object["status"] = failure.status();
    object["reason"] = ReasonToken(failure.error.reason);
    object["error"] = failure.Message();
    if (const std::string type = failure.facts.key_type(); !type.empty()) object["key_type"] = type;
    if (failure.facts.file) AddFileMembers(object, *failure.facts.file);
    return object;
}

Json KeyJson(const std::string& file, const FileKey& read) {
    Json object;
    object["file"] = file;
    object["ok"] = true;
    object["status"] = read.status;
    object["format"] = read.format;
    AddKeyMembers(object, read.key);
    if (read.file) AddFileMembers(object, *read.file);
    // Set after AddKeyMembers, so that these values stand whatever it wrote: the key in hand has
    // only its public half, but the file does hold a private one.
    if (read.public_half_only) {
        // A private key file whose public half was read without its pass
        // phrase.
        object["public_only"] = false;
        object["decrypted"] = false;
    }
    return object;
}

// The report of a private key file: a heading, then the fingerprints and
// the Bubble Babble, indented.
std::string PrivateKeyText(const std::string& file, const FileKey& read, const InfoOptions& options) {
    const SshKey& key = read.key;
    // public_half_only is asked first because such a key was not decrypted, and HasPrivate() alone
    // could not tell it from a plain public key.
    const char* what = read.public_half_only ? "private key (not decrypted)"
                       : key.HasPrivate()    ? "private key"
                                             : "public key only";
    std::string text = file + ": " + read.format + ", " + std::string(key.Type().label) + " " +
                       std::to_string(key.Bits()) + " bits, " + what + "\n";
    if (read.file && read.file->encrypted) text += "  encrypted: " + EncryptionText(*read.file) + "\n";
    const Bytes blob = key.PublicBlob();
    text += "  " + FingerprintText(blob, ChosenDigest(options)) + "\n";
    // Without -E there are two fingerprint lines, SHA-256 and then MD5; with -E only the one asked
    // for.
    if (options.digest.empty()) text += "  " + FingerprintText(blob, Digest::Md5) + "\n";
    text += "  " + BubbleBabble(blob) + "\n";
    if (!key.Comment().empty()) text += "  comment: " + Printable(key.Comment()) + "\n";
    return text;
}

// Receives the lines of one file as ReadKeyFile reads them, prints each at once and remembers
// whether one was bad. It keeps references to the file name and the options, so both must outlive
// it, and it is made anew for each file because bad_lines_ is never reset.
class FileLister {
public:
    FileLister(const std::string& file, const InfoOptions& options) : file_(file), options_(options) {}

    void operator()(std::size_t line, Result<PublicKeyEntry>&& outcome) {
        if (!outcome) {
            bad_lines_ = true;
            const Error& error = outcome.error();
            // The complaint is made with --json too; the object that follows on the output is in
            // addition to it.
            Complain(file_ + ":" + std::to_string(line), Printable(error.Describe()));
            if (options_.json) {
                Json object;
                object["file"] = file_;
                object["line"] = line;
                object["ok"] = false;
                object["status"] = Keys::LoadStatus(error, true);
                object["reason"] = ReasonToken(error.reason);
                object["error"] = error.Describe();
                Print(JsonLine(object));
            }
            return;
        }
        const PublicKeyEntry& entry = *outcome;
        // Certificates branch off before the JSON test, since ListCertificate has to parse the
        // blob first and handles both forms itself.
        if (entry.certificate) {
            ListCertificate(line, entry);
            return;
        }
        if (options_.json) {
            Print(JsonLine(LineJson(line, entry)));
            return;
        }
        // The label is the comment, or else the host names, with any marker in front: marker
        // "revoked", no comment and hosts "a.org" give "@revoked a.org".
        std::string label = !entry.comment.empty() ? entry.comment : entry.hosts;
        if (!entry.marker.empty()) label = "@" + entry.marker + " " + label;
        Print(Prefix(file_, options_) + KeygenLine(entry.key, ChosenDigest(options_), label) + "\n");
    }

    bool bad_lines() const noexcept { return bad_lines_; }

private:
    // A certificate line: ssh-keygen -l's line ("(ED25519-CERT)"), then its
    // key id, principals and validity; every field in JSON. A certificate
    // that does not read (a bad signature, ...) is a bad line.
    void ListCertificate(std::size_t line, const PublicKeyEntry& entry) {
        auto certificate = Certificate::FromBlob(*entry.certificate);
        // The error goes back through operator(), which sets bad_lines_ and reports it like any
        // other bad line. This cannot loop, as the error branch returns before the certificate
        // test.
        if (!certificate) {
            (*this)(line, Result<PublicKeyEntry>(std::move(certificate).error()));
            return;
        }
        if (options_.json) {
            Json object = LineJson(line, entry);
            object["certificate"] = CertificateJson(*certificate);
            Print(JsonLine(object));
            return;
        }
        std::string label = !entry.comment.empty() ? entry.comment : entry.hosts;
        if (!entry.marker.empty()) label = "@" + entry.marker + " " + label;
        Print(Prefix(file_, options_) + CertificateKeygenLine(*certificate, ChosenDigest(options_), label) +
              "\n" + CertificateSummary(*certificate));
    }

    // The members shared by plain key lines and certificate lines. Options, hosts and marker
    // appear only when the line has them.
    Json LineJson(std::size_t line, const PublicKeyEntry& entry) const {
        Json object;
        object["file"] = file_;
        object["line"] = line;
        object["ok"] = true;
        object["status"] = kOk;
        object["format"] = "openssh";
        AddKeyMembers(object, entry.key);
        if (!entry.options.empty()) object["options"] = entry.options;
        if (!entry.hosts.empty()) object["hosts"] = entry.hosts;
        if (!entry.marker.empty()) object["marker"] = entry.marker;
        return object;
    }

    const std::string& file_;
    const InfoOptions& options_;
    bool bad_lines_ = false;
};

// Reports one file; false when it, or one of its lines, did not read.
bool InfoOne(const std::string& file, const InfoOptions& options, const LoadOptions& load) {
    FileLister lister(file, options);
    // The lambda captures by reference, so that bad_lines_ is set on this very lister, which is
    // asked for it after the read.
    const KeyLineCallback on_line = [&lister](std::size_t line, Result<PublicKeyEntry>&& outcome) {
        lister(line, std::move(outcome));
    };
    const KeyFileOutcome outcome = ReadKeyFile(file, load, &on_line);
    if (outcome.failure) {
        Complain(file, Printable(outcome.failure->Message()));
        if (options.json) Print(JsonLine(FailureJson(file, *outcome.failure)));
        return false;
    }
    // The lines were printed during the read, so only the verdict is left. The key may be
    // dereferenced only once failure and listed are both ruled out.
    if (outcome.listed) return !lister.bad_lines();
    const FileKey& read = *outcome.key;
    if (options.json) {
        Print(JsonLine(KeyJson(file, read)));
    } else if (read.key.HasPrivate() || read.public_half_only) {
        Print(PrivateKeyText(file, read, options));
    } else {
        // A lone public key that was not listed by line still gets the ssh-keygen -l form,
        // labelled with the key's own comment.
        const std::string line = KeygenLine(read.key, ChosenDigest(options), read.key.Comment());
        Print(Prefix(file, options) + line + "\n");
    }
    return true;
}

// The pass phrase is chosen before any file is opened and serves them all; if it cannot be had,
// nothing is reported.
int RunInfo(const InfoOptions& options, const Context& context) {
    LoadOptions load;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, load.passphrase, error)) {
        Complain("", error);
        return kExitFailed;
    }
    load.may_prompt = true;
    // Lets a locked private key be reported by its public half instead of counting as a failure;
    // KeyJson and PrivateKeyText then mark it as not decrypted.
    load.public_half_only = true;
    int exit_status = kExitOk;
    for (const std::string& file : options.files) {
        if (!InfoOne(file, options, load)) exit_status = kExitFailed;
    }
    return exit_status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& context) {
    // The callback runs during parsing, after this function has returned, so it holds the options
    // by shared pointer. The context is held by reference and must outlive the app.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand(
        "info",
        "Tell what each key file holds: its format, key, fingerprints; the keys of a .pub, "
        "authorized_keys or known_hosts file as ssh-keygen -l lists them");
    command->add_option("FILE", options->files, "Key files to inspect; - reads standard input")->required();
    command->add_flag("--json", options->json, "One JSON object per key or file, one per line");
    AddChoiceOption(*command, "-E", options->digest, {"md5", "sha1", "sha256"},
                    "The fingerprint to show (default sha256, and md5 for a private key)");
    AddPassphraseFileOption(*command, options->passphrase_file);
    command->callback([options, &context] { context.exit_status = RunInfo(*options, context); });
}

}  // namespace varnel::cli
