// varnel cert show|sign|verify: OpenSSH certificates. show prints what
// ssh-keygen -L prints; sign writes KEY-cert.pub as ssh-keygen -s does, with
// its -V and -O syntax; verify says whether sshd (or ssh, for a host
// certificate) would accept the certificate, and why not.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <varnel/certificate.hpp>
#include <varnel/files.hpp>
#include <varnel/key_files.hpp>
#include <varnel/krl.hpp>

#include "cli/cert_report.hpp"
#include "cli/commands.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

using Json = nlohmann::ordered_json;

// The largest certificate file read: a file of certificate lines.
constexpr std::size_t kMaxCertificateFileBytes = std::size_t{10} * 1024 * 1024;
// Counts the first try too: two wrong entries are followed by another prompt, the third ends the
// command.
constexpr int kCaPassphraseTries = 3;

// The indent of -1 gives one line per object. Key ids and file names may hold bytes that are not
// UTF-8; they come out as U+FFFD, where the default handler would throw.
std::string OneLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::uint64_t Now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// The bytes of FILE, or of standard input for "-".
Result<std::string> ReadText(const std::string& file, std::size_t limit) {
    if (file == "-") {
        std::string text;
        char buffer[4096];
        // At the end of input read fails although it may have stored a last short block, so gcount
        // decides. For 5000 bytes the rounds bring 4096 and then 904 with a failed read; the next
        // one brings 0 and ends the loop. Testing read alone would lose the 904.
        while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
            // Checked after every block, so endless input is stopped at most one buffer past the
            // limit instead of filling memory.
            if (text.size() > limit) return MakeError(Reason::LimitExceeded, "standard input is too long");
        }
        return text;
    }
    auto bytes = ReadWholeFile(file, limit);
    if (!bytes) return std::move(bytes).error();
    return std::string(bytes->begin(), bytes->end());
}

// The lines of a certificate file that hold something, as ssh-keygen -L
// reads them: blanks before, "#" comments and empty lines skipped.
struct NumberedLine {
    // Counted from 1 over all lines, skipped ones included, so that it matches what an editor
    // shows.
    std::size_t number;
    // A view into the text handed to MeaningfulLines, which must outlive the list.
    std::string_view text;
};
// Cuts one line after another off the front of the view without copying. From a comment, an empty
// line and then an indented certificate comes a single entry, with number 3 and the indentation
// removed.
std::vector<NumberedLine> MeaningfulLines(std::string_view text) {
    std::vector<NumberedLine> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line end. The case needs its own branch because npos + 1 wraps
        // to 0, which would hand back the whole text and never finish.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Takes the carriage return off a file with Windows line ends. It is done before the test
        // for emptiness, so a line holding nothing else is skipped as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        lines.push_back({number, line});
    }
    return lines;
}

// The CA keys of a public key file (a .pub, TrustedUserCAKeys, or
// known_hosts @cert-authority lines).
bool ReadTrustedKeys(const std::string& file, std::vector<SshKey>& keys) {
    // Appends to `keys` and does not clear it, so RunCertVerify can gather the keys of several
    // --ca files into one list.
    auto list = LoadPublicKeys(file);
    if (!list) {
        Complain(file, list.error().Describe());
        return false;
    }
    for (const PublicKeyEntry& entry : *list)
        if (!entry.certificate) keys.push_back(entry.key);
    if (keys.empty()) {
        Complain(file, "no CA key in the file");
        return false;
    }
    return true;
}

// --- show -------------------------------------------------------------------

struct ShowOptions {
    std::vector<std::string> files;
    bool json = false;
};

// Prints every certificate of one file; false when none could be shown.
bool ShowOne(const std::string& file, const ShowOptions& options) {
    // A line that fails does not stop the others, and one certificate shown is enough for true.
    // Each failure is told on standard error and, with --json, also as an object with "ok" false
    // on standard output, so a program reading it sees every line accounted for.
    auto text = ReadText(file, kMaxCertificateFileBytes);
    if (!text) {
        Complain(file, text.error().Describe());
        if (options.json) {
            Json object;
            object["file"] = file;
            object["ok"] = false;
            object["reason"] = ReasonToken(text.error().reason);
            object["error"] = text.error().Describe();
            Print(OneLine(object));
        }
        return false;
    }
    const bool is_stdin = file == "-";
    // Used for messages and headings only; the JSON objects keep "-" as the file, just as it was
    // given.
    const std::string path = is_stdin ? "(stdin)" : file;
    bool shown = false;
    for (const NumberedLine& line : MeaningfulLines(*text)) {
        const std::string where = path + ":" + std::to_string(line.number);
        auto certificate = Certificate::FromPublicLine(line.text);
        if (!certificate) {
            // The second parse separates a sound but plain public key, a common mix-up of KEY.pub
            // with KEY-cert.pub, from a line that is damaged or of a type not known. Only the
            // first gets the short message.
            const bool plain =
                certificate.reason() == Reason::UnsupportedKeyType && ParseOpenSshPublicLine(line.text);
            const std::string message = plain ? "not a certificate" : certificate.error().Describe();
            Complain(where, message);
            if (options.json) {
                Json object;
                object["file"] = file;
                object["line"] = line.number;
                object["ok"] = false;
                // "not-certificate" is this command's own token and does not come from
                // ReasonToken.
                object["reason"] =
                    plain ? std::string("not-certificate") : std::string(ReasonToken(certificate.reason()));
                object["error"] = message;
                Print(OneLine(object));
            }
            continue;
        }
        shown = true;
        if (options.json) {
            Json object;
            object["file"] = file;
            object["line"] = line.number;
            object["ok"] = true;
            // Appends the certificate's fields behind file, line and ok, as ordered_json keeps the
            // order of insertion. A field with one of those names would overwrite it, so
            // CertificateJson has to avoid them.
            object.update(CertificateJson(*certificate));
            Print(OneLine(object));
        } else {
            Print((!is_stdin && line.number == 1 ? path + ":" : where + ":") + "\n" +
                  CertificateText(*certificate));
        }
    }
    // Only for a file with nothing to parse. Where lines were present but bad, each has had its
    // own message already.
    if (!shown && MeaningfulLines(*text).empty()) Complain(file, "no certificate in the file");
    return shown;
}

// Goes through all the files whatever happens, and one that showed nothing is enough for a failed
// status.
int RunShow(const ShowOptions& options) {
    int status = kExitOk;
    for (const std::string& file : options.files)
        if (!ShowOne(file, options)) status = kExitFailed;
    return status;
}

// --- sign -------------------------------------------------------------------

struct SignOptions {
    std::string ca;
    std::string key_id;
    std::string principals;
    // Tells a missing -n from an empty one. Without -n the principals are left alone; with -n ""
    // the user gave an empty name, and FieldsOf refuses it.
    bool principals_given = false;
    std::string validity;
    // Kept as text because a leading "+" carries meaning that a number would lose.
    std::string serial;
    std::vector<std::string> options;
    bool host = false;
    // Empty when -t was not given. RunCertSign depends on the difference, since it refuses an
    // explicit choice for a CA whose key type has no hash to choose.
    std::string algorithm;
    std::string passphrase_file;
    std::vector<std::string> keys;
};

// The CA's private key; its pass phrase asked for only when it is
// encrypted: from --passphrase-file or $VARNEL_PASSPHRASE, else on the
// terminal (up to three tries).
std::optional<SshKey> LoadCa(const SignOptions& options, const Context& context) {
    std::optional<SecureString> given;
    std::string error;
    if (!ChoosePassphrase(options.passphrase_file, context.env.read, given, error)) {
        Complain("", error);
        return std::nullopt;
    }
    // Trying again makes sense only when a person types the pass phrase. One from a file or the
    // environment would be just as wrong the next time.
    const bool prompting = !given && CanPrompt();
    // Handed to the loader instead of a ready pass phrase, so that the prompt appears only if the
    // loader asks for one. An empty return means that none can be had.
    const PassphraseSource source = [&](const KeyFileInfo&) -> std::optional<SecureString> {
        if (given) return given;
        if (!CanPrompt()) return std::nullopt;
        return PromptPassphrase("Enter passphrase for CA key " + options.ca + ": ");
    };
    for (int attempt = 1;; ++attempt) {
        auto ca = LoadPrivateKey(options.ca, source);
        if (ca) return std::move(*ca);
        const bool wrong =
            ca.reason() == Reason::PassphraseWrong || ca.reason() == Reason::PassphraseWrongOrDamaged;
        // With a prompt, wrong entries on attempts 1 and 2 lead to another round. The third wrong
        // one, and any other failure on any attempt, is reported and gives up.
        if (!(prompting && wrong && attempt < kCaPassphraseTries)) {
            std::string message = ca.error().Describe();
            if (ca.reason() == Reason::PassphraseMissing)
                message += ": give it with --passphrase-file or $VARNEL_PASSPHRASE, or run on a terminal";
            Complain(options.ca, message);
            return std::nullopt;
        }
        Complain(options.ca, "wrong pass phrase; try again");
    }
}

// An empty name gives SHA-512, the same as asking for rsa-sha2-512. No value means the name is
// unknown, which RunCertSign turns into a usage error.
std::optional<RsaHash> ChosenHash(const std::string& algorithm) {
    if (algorithm.empty() || algorithm == "rsa-sha2-512") return RsaHash::Sha512;
    if (algorithm == "rsa-sha2-256") return RsaHash::Sha256;
    if (algorithm == "ssh-rsa") return RsaHash::Sha1;
    return std::nullopt;
}

// KEY.pub -> KEY-cert.pub, as ssh-keygen names it.
std::string CertificatePath(std::string path) {
    // "id.pub" becomes "id-cert.pub", and a path without the ending just gets the suffix: "id"
    // gives the same name. The length test keeps a file called ".pub" from being cut down to
    // nothing.
    if (path.size() > 4 && path.ends_with(".pub")) path.resize(path.size() - 4);
    return path + "-cert.pub";
}

// "alice,bob" gives two names. "alice,,bob", "alice," and an empty text each produce an empty name
// and are refused as a whole. Blanks are kept as part of a name.
std::optional<std::vector<std::string>> SplitPrincipals(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // For the last name `comma` is npos; the length is then far too large and substr cuts it
        // to what is left.
        names.push_back(list.substr(start, comma - start));
        if (names.back().empty()) return std::nullopt;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

// The fields the options give, or none with a message.
std::optional<CertificateFields> FieldsOf(const SignOptions& options, std::uint64_t& serial_step) {
    // Each refusal is reported under the option it came from, and the caller answers it with a
    // usage status. What no option sets keeps the default of CertificateFields.
    CertificateFields fields;
    fields.kind = options.host ? CertificateKind::Host : CertificateKind::User;
    fields.key_id = options.key_id;
    if (options.principals_given) {
        auto names = SplitPrincipals(options.principals);
        if (!names) {
            Complain("-n", "empty principal name");
            return std::nullopt;
        }
        if (names->size() > kMaxCertificatePrincipals) {
            Complain("-n", "too many principals: OpenSSH takes at most 256");
            return std::nullopt;
        }
        fields.principals = std::move(*names);
    }
    if (!options.validity.empty()) {
        // The current time is passed in because a relative interval such as "+52w" needs a point
        // to start from.
        auto validity = ParseValidity(options.validity, Now());
        if (!validity) {
            Complain("-V", validity.error().detail);
            return std::nullopt;
        }
        fields.valid_after = validity->after;
        fields.valid_before = validity->before;
    }
    if (!options.serial.empty()) {
        std::string digits = options.serial;
        // "+N": N for the first key, one more for each next, as ssh-keygen.
        if (digits.front() == '+') {
            // "+100" with three keys gives the serials 100, 101 and 102, while plain "100" leaves
            // the step at 0 and all three get 100. A lone "+" leaves no digits and is refused
            // below.
            serial_step = 1;
            digits.erase(0, 1);
        }
        // The largest 64-bit number, 18446744073709551615, has 20 digits. The digits are tested
        // here because strtoull by itself accepts leading blanks and signs, and would turn "-1"
        // into a huge serial.
        const bool number = !digits.empty() && digits.size() <= 20 &&
                            digits.find_first_not_of("0123456789") == std::string::npos;
        // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
        // look like a new one. The test is still needed after the length check:
        // 99999999999999999999 has 20 digits and does not fit.
        errno = 0;
        const unsigned long long value = number ? std::strtoull(digits.c_str(), nullptr, 10) : 0;
        if (!number || errno == ERANGE) {
            Complain("-z", "invalid serial number \"" + options.serial + "\"");
            return std::nullopt;
        }
        fields.serial = value;
    }
    // Runs even when no -O was given, and needs the kind chosen above, as the options are read for
    // a user or a host certificate.
    auto parsed = ParseCertificateOptions(options.options, fields.kind);
    if (!parsed) {
        Complain("-O", parsed.error().detail);
        return std::nullopt;
    }
    fields.critical_options = std::move(parsed->critical_options);
    fields.extensions = std::move(parsed->extensions);
    return fields;
}

// Works in stages ordered by cost to the user: options, subject keys, CA key, signing, writing.
// Mistakes in the options return the usage status, and all other failures return kExitFailed.
int RunCertSign(const SignOptions& options, const Context& context) {
    const auto hash = ChosenHash(options.algorithm);
    if (!hash) {
        Complain("-t", "unknown signature algorithm \"" + options.algorithm +
                           "\" (rsa-sha2-512, rsa-sha2-256 or ssh-rsa)");
        return kExitUsage;
    }
    std::uint64_t serial_step = 0;
    auto fields = FieldsOf(options, serial_step);
    if (!fields) return kExitUsage;

    // Every subject read and every certificate signed before any is written:
    // a refusal writes nothing.
    std::vector<SshKey> subjects;
    for (const std::string& file : options.keys) {
        auto list = LoadPublicKeys(file);
        if (!list) {
            Complain(file, list.error().Describe());
            return kExitFailed;
        }
        if (list->empty()) {
            Complain(file, "no public key in the file");
            return kExitFailed;
        }
        // Only the first key of each file is signed. One file therefore gives exactly one subject,
        // which the loop over the subjects relies on.
        const PublicKeyEntry& entry = (*list)[0];
        if (entry.certificate) {
            Complain(file, "a certificate cannot be certified; sign its plain public key");
            return kExitFailed;
        }
        // The comment is stored beside the key in the entry, so it is put onto a copy of the key
        // that SignCertificate then receives.
        SshKey subject = entry.key;
        subject.SetComment(entry.comment);
        subjects.push_back(std::move(subject));
    }
    // Left until the subjects are known to be usable, so nobody types the CA's pass phrase only to
    // hear that a file was missing.
    auto ca = LoadCa(options, context);
    if (!ca) return kExitFailed;
    // Cannot be checked together with the other options, because it depends on the type of the CA
    // key, which is known only now.
    if (!ca->Type().signs_with_chosen_hash && !options.algorithm.empty()) {
        Complain("-t", "a signature algorithm is chosen only for an RSA CA");
        return kExitUsage;
    }

    std::vector<std::pair<std::string, Certificate>> signed_certificates;
    // subjects[i] comes from options.keys[i], since the loop above either added one subject per
    // file or returned. Skipping a file there would shift the names and give certificates the
    // wrong paths.
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        CertificateFields these = *fields;
        // With a step of 0 each certificate gets the same serial. The shared fields stay
        // untouched, as only the copy is changed.
        these.serial = fields->serial + serial_step * i;
        auto certificate = SignCertificate(subjects[i], these, *ca, *hash);
        if (!certificate) {
            Complain(options.keys[i], certificate.error().Describe());
            return kExitFailed;
        }
        signed_certificates.emplace_back(CertificatePath(options.keys[i]), std::move(*certificate));
    }
    // Files are written one at a time and the first failure stops the loop; certificates written
    // before it remain in place.
    for (const auto& [path, certificate] : signed_certificates) {
        const std::string line = certificate.PublicLine() + "\n";
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                  line.size());
        // A certificate is meant to be handed out and holds no secret, so others may read the
        // file.
        auto written = WriteFileAtomically(path, bytes, FilePermissions::WorldRead, true);
        if (!written) {
            Complain(path, written.error().Describe());
            return kExitFailed;
        }
        const CertificateFields& f = certificate.Fields();
        Notice(context, "Signed " + std::string(KindName(f.kind)) + " key " + path + ": id \"" + f.key_id +
                            "\" serial " + std::to_string(f.serial) +
                            (options.principals_given ? " for " + options.principals : std::string()) +
                            " valid " + FormatValidity(f.valid_after, f.valid_before));
    }
    return kExitOk;
}

// --- verify -----------------------------------------------------------------

struct VerifyOptions {
    std::string file;
    std::vector<std::string> cas;
    std::string principal;
    // Keeps an empty --principal apart from none at all: given, even an empty name is passed on to
    // be checked; not given, no principal is checked.
    bool principal_given = false;
    // Empty means the present time, by way of ParseTime.
    std::string at;
    std::string krl;
    bool host = false;
    bool accept_sha1 = false;
    bool json = false;
};

// A time as -V takes one end of it: YYYYMMDD[HHMM[SS]][Z], 0xHEX, +/-interval.
std::optional<std::uint64_t> ParseTime(const std::string& text) {
    if (text.empty() || text == "now") return Now();
    // Borrows the parser of -V by making the time the start of an open interval: "20260101" is
    // read as "20260101:forever" and only the start is taken. The forms of --at thus follow those
    // of -V.
    auto validity = ParseValidity(text + ":forever", Now());
    if (!validity) return std::nullopt;
    return validity->after;
}

// Usage status is for a bad --at alone. CA files, a revocation list or a certificate file that
// cannot be read fail before there is a verdict, with a message and no JSON object. From then on
// every outcome, a damaged certificate included, is a verdict and is printed as one.
int RunCertVerify(const VerifyOptions& options) {
    CertificateCheck check;
    check.kind = options.host ? CertificateKind::Host : CertificateKind::User;
    check.accept_sha1_signature = options.accept_sha1;
    if (options.principal_given) check.principal = options.principal;
    const auto at = ParseTime(options.at);
    if (!at) {
        Complain("--at", "invalid time \"" + options.at + "\" (YYYYMMDD[HHMM[SS]][Z], 0xSECONDS, +1d, -2h)");
        return kExitUsage;
    }
    check.at = *at;
    for (const std::string& file : options.cas)
        if (!ReadTrustedKeys(file, check.trusted_cas)) return kExitFailed;
    // Declared outside the block because check.krl points into it. Inside, the list would be
    // destroyed before VerifyCertificate uses the pointer.
    std::optional<Krl> krl;
    if (!options.krl.empty()) {
        auto loaded = Krl::Load(options.krl);
        if (!loaded) {
            Complain(options.krl, loaded.error().Describe());
            return kExitFailed;
        }
        krl = std::move(*loaded);
        check.krl = &*krl;
    }

    auto text = ReadText(options.file, kMaxCertificateFileBytes);
    if (!text) {
        Complain(options.file, text.error().Describe());
        return kExitFailed;
    }
    const auto lines = MeaningfulLines(*text);
    CertificateVerdict verdict;
    std::optional<Certificate> certificate;
    if (lines.empty()) {
        verdict.problem = CertificateProblem::Damaged;
        verdict.detail = "no certificate in the file";
    } else {
        // Only the first meaningful line is judged, even when the file holds more certificates.
        // Each failure to read it is turned into the problem of a verdict, so both kinds of output
        // below have a single thing to report.
        auto read = Certificate::FromPublicLine(lines.front().text);
        if (read) {
            certificate = std::move(*read);
            verdict = VerifyCertificate(*certificate, check);
        } else if (read.reason() == Reason::SignatureInvalid) {
            // The reading already fails on a bad signature, so VerifyCertificate is not reached.
            // `certificate` stays empty, and the JSON lacks kind, key_id and serial.
            verdict.problem = CertificateProblem::BadSignature;
        } else if (read.reason() == Reason::UnsupportedKeyType &&
                   read.error().detail.starts_with("chained CA")) {
            // Recognised by how the detail text begins, as the reason alone covers other key types
            // too. If that wording changes in the library, the case falls through to Damaged.
            verdict.problem = CertificateProblem::ChainedCa;
        } else {
            verdict.problem = CertificateProblem::Damaged;
            verdict.detail = read.error().Describe();
        }
    }
    // Printed in both modes and for either verdict, always on standard error; the JSON object
    // carries them a second time.
    for (const std::string& warning : verdict.warnings) Complain(options.file, "warning: " + warning);

    if (options.json) {
        Json object;
        object["file"] = options.file;
        object["accepted"] = verdict.accepted();
        object["reason"] = CertificateProblemToken(verdict.problem);
        if (!verdict.accepted()) object["error"] = std::string(CertificateProblemText(verdict.problem));
        if (!verdict.detail.empty()) object["detail"] = verdict.detail;
        object["warnings"] = verdict.warnings;
        // The time actually used, so a result made without --at can be repeated later.
        object["at"] = *check.at;
        if (certificate) {
            object["kind"] = KindName(certificate->Fields().kind);
            object["key_id"] = certificate->Fields().key_id;
            object["serial"] = certificate->Fields().serial;
        }
        Print(OneLine(object));
    } else if (verdict.accepted()) {
        // An accepted verdict can only come from VerifyCertificate, since the other branches all
        // set a problem, so `certificate` holds a value here.
        const CertificateFields& f = certificate->Fields();
        std::string line = Shown(options.file) + ": accepted: " + std::string(KindName(f.kind)) +
                           " certificate \"" + Shown(f.key_id) + "\" serial " + std::to_string(f.serial);
        if (check.principal) line += " for " + Shown(*check.principal);
        line += ", valid " + FormatValidity(f.valid_after, f.valid_before);
        // Without --ca nothing says that the signer is one to rely on. The line states this, so
        // that "accepted" is not read as more than it is.
        if (check.trusted_cas.empty()) line += " (CA not checked: no --ca)";
        Print(line + "\n");
    } else {
        std::string line =
            Shown(options.file) + ": refused: " + std::string(CertificateProblemText(verdict.problem));
        if (!verdict.detail.empty()) line += " (" + Shown(verdict.detail) + ")";
        Print(line + "\n");
    }
    return verdict.accepted() ? kExitOk : kExitFailed;
}

}  // namespace

// The option structs are held by shared pointers because the callbacks run during parsing, when
// this function has long returned. `context` is held by reference and must still exist then.
void AddCertCommand(CLI::App& app, Context& context) {
    CLI::App* cert = app.add_subcommand("cert", "OpenSSH certificates: show, sign and verify them");
    cert->require_subcommand(1);

    auto show = std::make_shared<ShowOptions>();
    CLI::App* show_command =
        cert->add_subcommand("show", "Print each certificate of the files as ssh-keygen -L does");
    show_command->add_option("FILE", show->files, "Certificate files (-cert.pub); - reads standard input")
        ->required();
    show_command->add_flag("--json", show->json, "One JSON object per certificate, every field");
    show_command->callback([show, &context] { context.exit_status = RunShow(*show); });

    auto sign = std::make_shared<SignOptions>();
    CLI::App* sign_command = cert->add_subcommand(
        "sign", "Sign public keys with a CA key, writing KEY-cert.pub as ssh-keygen -s does");
    sign_command->add_option("--ca", sign->ca, "The CA's private key, in any format varnel reads")
        ->required();
    sign_command->add_option("-I,--id", sign->key_id, "The key id (shown in sshd's logs)")->required();
    // The `each` hook runs when a value is parsed, which is how an empty value is told from an
    // option that was left out.
    sign_command
        ->add_option("-n,--principals", sign->principals, "Principals (user or host names), comma-separated")
        ->each([sign](const std::string&) { sign->principals_given = true; });
    sign_command->add_option(
        "-V,--validity", sign->validity,
        "Validity as ssh-keygen -V: +52w, -1d:+4w, 20260101:20270101, always:forever, 0x..:0x..");
    sign_command->add_option("-z,--serial", sign->serial, "Serial number; +N counts up from N over the keys");
    sign_command->add_option("-O,--option", sign->options,
                             "clear, force-command=CMD, source-address=LIST, no-pty, permit-pty, ..., "
                             "critical:NAME[=V], extension:NAME[=V] (repeatable)");
    sign_command->add_flag("--host", sign->host, "A host certificate (default: user)");
    sign_command->add_option("-t,--algorithm", sign->algorithm,
                             "An RSA CA's signature: rsa-sha2-512 (default), rsa-sha2-256 or ssh-rsa");
    AddPassphraseFileOption(*sign_command, sign->passphrase_file);
    // No check for existence during parsing; RunCertSign reports a missing file when it loads the
    // keys, still ahead of the CA's pass phrase prompt.
    sign_command->add_option("KEY", sign->keys, "Public key files to sign (KEY.pub)")->required();
    sign_command->callback([sign, &context] { context.exit_status = RunCertSign(*sign, context); });

    auto verify = std::make_shared<VerifyOptions>();
    CLI::App* verify_command = cert->add_subcommand(
        "verify", "Say whether sshd (or ssh, with --host) would accept the certificate, and why not");
    verify_command->add_option("FILE", verify->file, "The certificate file; - reads standard input")
        ->required();
    // Optional: without it the certificate is still examined, and the accepted line says that the
    // CA was not checked.
    verify_command->add_option("--ca", verify->cas,
                               "Trusted CA public keys (repeatable; a file may hold several)");
    // Uses the same hook as -n in sign, for the same reason.
    verify_command->add_option("--principal", verify->principal, "The user or host name it must be valid for")
        ->each([verify](const std::string&) { verify->principal_given = true; });
    verify_command->add_option("--at", verify->at,
                               "The time to check at (default now): YYYYMMDD[HHMM[SS]][Z], ...");
    verify_command->add_option("--krl", verify->krl, "A key revocation list (sshd's RevokedKeys)");
    verify_command->add_flag("--host", verify->host, "Check as a host certificate");
    verify_command->add_flag("--accept-sha1", verify->accept_sha1,
                             "Accept an ssh-rsa (SHA-1) CA signature, with a warning");
    verify_command->add_flag("--json", verify->json, "The verdict as one JSON object");
    verify_command->callback([verify, &context] { context.exit_status = RunCertVerify(*verify); });
}

}  // namespace varnel::cli
