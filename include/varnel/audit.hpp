// Auditing keys: the checks that find weak, broken and exposed SSH keys, as
// functions over key values, and a run that walks files and folders, reads
// the public half of every key it meets and reports one finding per problem.
//
// Only public halves are read: no pass phrase is ever asked, and a private
// key file whose public half is not kept in the clear is reported as
// unreadable. No factor, private number or pass phrase reaches a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/certificate.hpp>
#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

enum class Severity { Info = 0, Warning = 1, Critical = 2 };

// "info", "warning", "critical".
std::string_view SeverityName(Severity severity) noexcept;
// The severity a name gives; none for another word.
std::optional<Severity> SeverityFromName(std::string_view name) noexcept;

// The stable names of the checks, as findings and JSON carry them.
namespace audit_check {
inline constexpr std::string_view kRsaSize = "rsa-size";
inline constexpr std::string_view kDsa = "dsa-key";
inline constexpr std::string_view kEcdsaOffCurve = "ecdsa-point-off-curve";
inline constexpr std::string_view kEd25519Point = "ed25519-bad-point";
inline constexpr std::string_view kRsaExponent = "rsa-exponent";
inline constexpr std::string_view kRoca = "rsa-roca";
inline constexpr std::string_view kSmallFactor = "rsa-small-factor";
inline constexpr std::string_view kPerfectSquare = "rsa-perfect-square";
inline constexpr std::string_view kFermat = "rsa-close-primes";
inline constexpr std::string_view kSharedPrime = "rsa-shared-prime";
inline constexpr std::string_view kBlocklisted = "blocklisted";
inline constexpr std::string_view kFileReadable = "private-key-readable";
inline constexpr std::string_view kFileOwner = "private-key-owner";
inline constexpr std::string_view kUnencrypted = "private-key-unencrypted";
inline constexpr std::string_view kUnrestricted = "authorized-key-unrestricted";
inline constexpr std::string_view kSharedAuthorized = "authorized-key-shared";
inline constexpr std::string_view kCertExpired = "certificate-expired";
inline constexpr std::string_view kCertNotYetValid = "certificate-not-yet-valid";
inline constexpr std::string_view kCertForever = "certificate-valid-forever";
inline constexpr std::string_view kCertSha1 = "certificate-sha1-signature";
inline constexpr std::string_view kUnreadable = "unreadable";
}  // namespace audit_check

struct Finding {
    std::string file;         // empty for a finding about a key value alone
    std::size_t line = 0;     // from 1; 0 when the file is not line based
    std::string fingerprint;  // "SHA256:..." of the key; empty when no key was read
    std::string check;        // one of audit_check
    Severity severity = Severity::Info;
    std::string message;  // what is wrong, in a sentence
    std::string advice;   // what to do about it, in a sentence
    std::string token;    // unreadable only: the reason's token ("wrong-passphrase", ...)
};

struct AuditPolicy {
    // RSA below this is a warning; at or below kCriticalRsaBits critical.
    int min_rsa_bits = 2048;
    static constexpr int kCriticalRsaBits = 1024;
};

// --- Checks of one key ------------------------------------------------------

// Every check that needs the key alone: size and type policy, the RSA
// exponent, the ROCA fingerprint, small factors, a square modulus, primes
// close enough for Fermat's method, an Ed25519 key that is no point or of
// small order. File, line and fingerprint are filled in (file empty).
std::vector<Finding> AuditKey(const SshKey& key, const AuditPolicy& policy = {});

// The same checks for a public key blob, which may hold what no reader
// takes as a key (an ECDSA point off its curve, an RSA exponent of 1 or an
// even one): those are the findings, not an error. Damaged when the blob is
// not a key blob of a known type at all.
Result<std::vector<Finding>> AuditPublicBlob(std::span<const std::uint8_t> blob,
                                             const AuditPolicy& policy = {});

// The checks of a certificate at `now` (seconds since 1970 UTC): expired,
// not yet valid, valid forever, signed by an RSA CA with SHA-1 (ssh-rsa).
// The fingerprint is the subject key's; the subject key's own checks are
// AuditKey's.
std::vector<Finding> AuditCertificate(const Certificate& certificate, std::uint64_t now);

// The RSA numbers of a key, big-endian without leading zeros; none for a
// key of another type.
struct RsaPublicNumbers {
    Bytes n;
    Bytes e;
};
std::optional<RsaPublicNumbers> RsaNumbers(const SshKey& key);

// The published ROCA fingerprint: the modulus (big-endian) is, modulo every
// small prime of the test, in the subgroup 65537 generates.
bool HasRocaFingerprint(std::span<const std::uint8_t> modulus);

// --- Shared primes across many moduli ---------------------------------------

// For each modulus (big-endian), the GCD of it with the product of all the
// others, by product and remainder trees: 1 when it shares no prime with
// any other; the modulus itself when each of its primes is shared (or the
// same modulus is given twice). `threads` 0: as many as the machine has, at
// most 4.
std::vector<Bytes> BatchGcd(std::span<const Bytes> moduli, unsigned threads = 0);

struct SharedPrimes {
    std::size_t index = 0;              // of the modulus
    std::vector<std::size_t> partners;  // the moduli it shares a prime with (not sought past 2000 flagged)
    bool both_primes = false;           // every prime of it is shared
};
// The moduli that share a prime with another: the batch GCD over the
// distinct moduli, then pairwise GCDs among the few it flags to name the
// partners. A modulus given twice is not a shared prime by itself.
std::vector<SharedPrimes> FindSharedPrimes(std::span<const Bytes> moduli, unsigned threads = 0);

// --- Known-compromised keys -------------------------------------------------

// A list of known-compromised keys in the published badkeys format: a
// folder with blocklist.dat (sorted 16-byte records: the first 15 bytes of
// SHA-256 over the key's number, then a list id) and optionally
// badkeysdata.json (the names of the lists). Looked up through a hash set.
class Blocklist {
public:
    Blocklist();
    ~Blocklist();
    Blocklist(Blocklist&&) noexcept;
    Blocklist& operator=(Blocklist&&) noexcept;

    // NotFound when the folder holds no blocklist.dat; Damaged when its size
    // is not a whole number of records.
    static Result<Blocklist> Load(std::string_view folder);
    // The folder badkeys installs its list in (~/.cache/badkeys).
    static std::string DefaultFolder();

    std::size_t size() const noexcept;
    // The name of the list the key is on ("debianssl", or "list N" when the
    // names are not known); none when it is on no list.
    std::optional<std::string> Find(const SshKey& key) const;

private:
    struct Table;
    std::unique_ptr<Table> table_;
};

// --- Files ------------------------------------------------------------------

// What the audit knows of a private key file for its file checks.
struct PrivateKeyFileFacts {
    std::string path;
    unsigned mode = 0;  // the permission bits
    unsigned owner = 0;
    std::optional<unsigned> expected_owner;  // the owner of the home folder it is in; root for /etc/ssh
    bool encrypted = false;
};
std::vector<Finding> CheckPrivateKeyFile(const PrivateKeyFileFacts& facts);

// True when an authorized_keys option list restricts the key (from=,
// command= or restrict).
bool OptionsRestrict(std::string_view options);

// --- A run over files and folders -------------------------------------------

struct AuditOptions {
    AuditPolicy policy;
    bool recursive = false;                       // descend into folders below the ones given
    bool follow_symlinks = false;                 // follow links that lead out of the given trees
    std::optional<std::string> blocklist_folder;  // none: Blocklist::DefaultFolder()
    unsigned threads = 0;                         // for the batch GCD
    // Home folders and their owners (for the owner check); empty: the
    // system's user database.
    std::vector<std::pair<std::string, unsigned>> homes;
};

struct AuditProgress {
    std::size_t files = 0;  // files looked at so far
    std::size_t keys = 0;
    std::string_view stage;  // "reading", "shared primes"
};

struct AuditSummary {
    std::size_t files = 0;
    std::size_t keys = 0;
    std::size_t unreadable = 0;
    std::size_t findings[3] = {0, 0, 0};  // by severity
    bool blocklist_installed = false;
    std::size_t blocklist_size = 0;
    std::string blocklist_problem;  // why no list was read; empty when one was
};

class Auditor {
public:
    using FindingSink = std::function<void(const Finding&)>;
    using ProgressSink = std::function<void(const AuditProgress&)>;

    Auditor(AuditOptions options, FindingSink findings, ProgressSink progress = {});
    ~Auditor();
    Auditor(const Auditor&) = delete;
    Auditor& operator=(const Auditor&) = delete;

    // Walks a file or a folder; a path that cannot be read is a finding.
    void AddPath(std::string_view path);
    // The checks that need every key seen (shared primes, the same key in
    // several users' authorized_keys); then the summary.
    AuditSummary Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace varnel
