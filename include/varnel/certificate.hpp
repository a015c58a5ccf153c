// OpenSSH certificates: a subject key signed by a certificate authority
// (CA) together with what the CA says about it (user or host, key id,
// principals, validity, critical options, extensions). The value is read
// from and written to its blob and its public line, made by signing, and
// checked against trusted CAs, a time, a principal and a revocation list.
#pragma once

#include <varnel/export.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

class Krl;

enum class CertificateKind : std::uint32_t { User = 1, Host = 2 };

// valid_before of a certificate that never expires.
inline constexpr std::uint64_t kCertificateForever = ~std::uint64_t{0};
// The most principals a certificate may name: OpenSSH refuses more.
inline constexpr std::size_t kMaxCertificatePrincipals = 256;

// One critical option or extension: a name and its data as the blob holds
// it. A flag ("permit-pty") has no data; a value ("force-command") is its
// data as one SSH string.
struct CertificateOption {
    std::string name;
    Bytes data;

    static CertificateOption Flag(std::string name);
    static CertificateOption WithValue(std::string name, std::string_view value);
    // The value when the data is exactly one string; none otherwise.
    std::optional<std::string> Value() const;
    friend bool operator==(const CertificateOption&, const CertificateOption&) = default;
};

// What the CA signs besides the key.
struct CertificateFields {
    CertificateKind kind = CertificateKind::User;
    std::uint64_t serial = 0;
    std::string key_id;
    std::vector<std::string> principals;  // empty: any (host) or refused (user, by sshd)
    std::uint64_t valid_after = 0;        // seconds since 1970 UTC
    std::uint64_t valid_before = kCertificateForever;
    std::vector<CertificateOption> critical_options;  // sorted by name, no name twice
    std::vector<CertificateOption> extensions;        // sorted by name, no name twice
    friend bool operator==(const CertificateFields&, const CertificateFields&) = default;
};

// The extensions ssh-keygen gives a user certificate unless told otherwise.
std::vector<CertificateOption> DefaultUserExtensions();

class Certificate {
public:
    // A certificate blob (its type name first): its structure checked, the
    // CA's signature verified. Damaged for a truncated or trailing blob or
    // unsorted or repeated option names; LimitExceeded past
    // kMaxCertificatePrincipals; UnsupportedKeyType for a certificate as CA
    // (detail "chained CA"); SignatureInvalid when the signature fails.
    static Result<Certificate> FromBlob(std::span<const std::uint8_t> blob);
    // One "type Base64 [comment]" line of a -cert.pub file.
    static Result<Certificate> FromPublicLine(std::string_view line);

    // "ssh-ed25519-cert-v01@openssh.com", ...
    const std::string& TypeName() const noexcept { return type_name_; }
    // "ED25519-CERT", ...: the name ssh-keygen -l shows.
    std::string DisplayName() const;
    // The subject key (public only).
    const SshKey& Key() const noexcept { return key_; }
    const CertificateFields& Fields() const noexcept { return fields_; }
    const Bytes& Nonce() const noexcept { return nonce_; }
    const Bytes& Reserved() const noexcept { return reserved_; }
    const SshKey& CaKey() const noexcept { return ca_key_; }
    // The CA's signature blob and its algorithm ("rsa-sha2-512", ...).
    const Bytes& Signature() const noexcept { return signature_; }
    std::string SignatureAlgorithm() const;
    // The whole blob, as read or as signed.
    const Bytes& Blob() const noexcept { return blob_; }

    const std::string& Comment() const noexcept { return comment_; }
    void SetComment(std::string comment) { comment_ = std::move(comment); }
    // "type Base64" and, when there is one, " comment".
    std::string PublicLine(bool with_comment = true) const;

    friend bool operator==(const Certificate& a, const Certificate& b) { return a.blob_ == b.blob_; }

private:
    friend struct CertificateAccess;  // the component's own reader
    friend Result<Certificate> SignCertificate(const SshKey&, const CertificateFields&, const SshKey&,
                                               RsaHash);
    Certificate(SshKey key, SshKey ca_key) : key_(std::move(key)), ca_key_(std::move(ca_key)) {}

    std::string type_name_;
    SshKey key_;
    CertificateFields fields_;
    Bytes nonce_;
    Bytes reserved_;
    SshKey ca_key_;
    Bytes signature_;
    Bytes blob_;
    std::string comment_;
};

// Signs `subject` (its public half) with the private CA key: a fresh
// 32-byte nonce, the fields as given (options must be sorted and unique),
// an RSA CA with `rsa_hash` (rsa-sha2-512 unless told). InvalidArgument for
// a certificate as subject or CA, an empty validity interval, an empty
// principal or unsorted options; LimitExceeded past 256 principals;
// NoPrivateKey for a CA without its private half.
Result<Certificate> SignCertificate(const SshKey& subject, const CertificateFields& fields, const SshKey& ca,
                                    RsaHash rsa_hash = RsaHash::Sha512);

// --- Checking ---------------------------------------------------------------

// Why a certificate would not be accepted; each has a stable token.
enum class CertificateProblem {
    None,
    Damaged,                // the blob is not a well-formed certificate
    BadSignature,           // the CA's signature does not verify
    ChainedCa,              // signed by a certificate, which sshd never trusts
    UntrustedCa,            // signed by a key that is not one of the trusted CAs
    Sha1Signature,          // an ssh-rsa (SHA-1) CA signature, refused by sshd 8.8 and later
    WrongKind,              // a user certificate where a host one is asked for, or the reverse
    NotYetValid,            // the time is before valid_after
    Expired,                // the time is at or after valid_before
    NoPrincipals,           // a user certificate naming no principal
    WrongPrincipal,         // the principal asked for is not listed
    UnknownCriticalOption,  // a critical option the peer does not know
    Revoked,                // the certificate, its key or its CA is in the KRL
};

std::string_view CertificateProblemToken(CertificateProblem problem) noexcept;
std::string_view CertificateProblemText(CertificateProblem problem) noexcept;

struct CertificateCheck {
    std::vector<SshKey> trusted_cas;  // none: the CA is not checked
    CertificateKind kind = CertificateKind::User;
    std::optional<std::string> principal;  // none: not checked (user: must list one)
    std::optional<std::uint64_t> at;       // seconds since 1970 UTC; none: now
    const Krl* krl = nullptr;              // none: not checked
    bool accept_sha1_signature = false;    // accept ssh-rsa CA signatures, with a warning
};

struct CertificateVerdict {
    CertificateProblem problem = CertificateProblem::None;
    std::string detail;                 // words for the problem: the principal, the option, ...
    std::vector<std::string> warnings;  // accepted despite these
    bool accepted() const noexcept { return problem == CertificateProblem::None; }
};

// The checks sshd (user) or ssh (host) applies, in their order: CA, SHA-1
// signature, kind, validity at `at`, principals, critical options,
// revocation.
CertificateVerdict VerifyCertificate(const Certificate& certificate, const CertificateCheck& check);
// The same for a blob not yet read: its structure and signature first.
CertificateVerdict VerifyCertificateBlob(std::span<const std::uint8_t> blob, const CertificateCheck& check);

// --- ssh-keygen's syntax -----------------------------------------------------

// A -V validity: "+52w", "-1d:+1w", "20260101:20270101", "always:forever",
// "0x5f5e100:0x6f5e100", "20260101123000Z:..." (Z or UTC: UTC; else local
// time). `now` anchors relative times. InvalidArgument with the reason in
// the detail; an empty interval is refused.
struct Validity {
    std::uint64_t after = 0;
    std::uint64_t before = kCertificateForever;
};
Result<Validity> ParseValidity(std::string_view spec, std::uint64_t now);
// "forever", "after T", "before T", "from T to T", T in local time as
// ssh-keygen prints it (2026-12-25T13:20:00).
std::string FormatValidity(std::uint64_t after, std::uint64_t before);

// The -O options of ssh-keygen -s, applied in order over the defaults of a
// user certificate (the permit-* extensions) or a host one (none); the
// result sorted as the format requires. InvalidArgument for an option
// ssh-keygen does not take, a repeated force-command= or source-address=,
// or one name given twice.
struct CertificateOptions {
    std::vector<CertificateOption> critical_options;
    std::vector<CertificateOption> extensions;
};
Result<CertificateOptions> ParseCertificateOptions(const std::vector<std::string>& options,
                                                   CertificateKind kind);

}  // namespace varnel
