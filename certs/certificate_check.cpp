// Whether a certificate would be accepted: the checks OpenSSH's sshd makes
// of a user certificate and ssh of a host one, each failure with its own
// problem.
#include <algorithm>
#include <array>
#include <ctime>

#include <varnel/certificate.hpp>
#include <varnel/krl.hpp>

#include "certs/certificate_access.hpp"

namespace varnel {
namespace {

// Decides whether a certificate is acceptable, and gives each failure a short token and a readable
// text. A raw blob is parsed with its signature checked, then goes through the same policy checks
// as a certificate that was parsed earlier. Those checks run in a fixed order and stop at the
// first failure, so a verdict names one problem even where several apply. A caller that starts
// from a parsed certificate gets no signature check here. The table is constant and nothing is
// kept between calls.
struct ProblemRow {
    CertificateProblem problem;
    std::string_view token;
    std::string_view text;
};

// RowOf finds a row by its value, not its index, so the order here need not follow the enum. A new
// problem needs a row and a larger array size.
constexpr std::array<ProblemRow, 13> kProblems = {{
    {CertificateProblem::None, "ok", "accepted"},
    {CertificateProblem::Damaged, "damaged", "not a well-formed certificate"},
    {CertificateProblem::BadSignature, "bad-signature", "the CA's signature does not verify"},
    {CertificateProblem::ChainedCa, "chained-ca", "signed by a certificate, not by a CA key"},
    {CertificateProblem::UntrustedCa, "untrusted-ca", "signed by a CA that is not trusted"},
    {CertificateProblem::Sha1Signature, "sha1-signature",
     "the CA signed with ssh-rsa (SHA-1), which OpenSSH 8.8 and later refuse"},
    {CertificateProblem::WrongKind, "wrong-kind", "the wrong kind of certificate"},
    {CertificateProblem::NotYetValid, "not-yet-valid", "not yet valid"},
    {CertificateProblem::Expired, "expired", "expired"},
    {CertificateProblem::NoPrincipals, "no-principals", "a user certificate without principals"},
    {CertificateProblem::WrongPrincipal, "wrong-principal", "the name is not a listed principal"},
    {CertificateProblem::UnknownCriticalOption, "unknown-critical-option",
     "a critical option that is not supported"},
    {CertificateProblem::Revoked, "revoked", "revoked"},
}};

const ProblemRow& RowOf(CertificateProblem problem) {
    for (const ProblemRow& row : kProblems)
        if (row.problem == problem) return row;
    return kProblems[0];
}

// The critical options sshd knows in a user certificate; a host
// certificate may carry none (ssh refuses any).
constexpr std::array<std::string_view, 3> kUserCriticalOptions = {"force-command", "source-address",
                                                                  "verify-required"};

// Builds a fresh verdict, so a warning gathered earlier in VerifyCertificate is dropped once a
// later check refuses.
CertificateVerdict Refused(CertificateProblem problem, std::string detail) {
    CertificateVerdict verdict;
    verdict.problem = problem;
    verdict.detail = std::move(detail);
    return verdict;
}

}  // namespace

std::string_view CertificateProblemToken(CertificateProblem problem) noexcept { return RowOf(problem).token; }
std::string_view CertificateProblemText(CertificateProblem problem) noexcept { return RowOf(problem).text; }

CertificateVerdict VerifyCertificate(const Certificate& certificate, const CertificateCheck& check) {
    CertificateVerdict verdict;
    const CertificateFields& fields = certificate.Fields();
    // Without a time from the caller the clock is read once, so both validity comparisons use the
    // same moment.
    const std::uint64_t at = check.at ? *check.at : static_cast<std::uint64_t>(std::time(nullptr));

    if (certificate.SignatureAlgorithm() == "ssh-rsa") {
        if (!check.accept_sha1_signature)
            return Refused(CertificateProblem::Sha1Signature, "CA signature algorithm ssh-rsa");
        verdict.warnings.push_back(
            "the CA signed with ssh-rsa (SHA-1): OpenSSH 8.8 and later refuse it unless "
            "CASignatureAlgorithms "
            "allows it");
    }
    // Revocation comes before trust and dates: a revoked certificate that has also expired is
    // reported as revoked. The list matches the certified key, the serial or key id, or the CA key
    // itself.
    if (check.krl != nullptr && check.krl->IsRevoked(certificate))
        return Refused(CertificateProblem::Revoked, {});
    // An empty list turns this check off, so acceptance then says nothing about who signed.
    if (!check.trusted_cas.empty()) {
        const bool trusted =
            std::any_of(check.trusted_cas.begin(), check.trusted_cas.end(),
                        [&](const SshKey& ca) { return ca.SamePublicKey(certificate.CaKey()); });
        if (!trusted)
            return Refused(CertificateProblem::UntrustedCa, GetFingerprint(certificate.CaKey()).ToString());
    }
    if (fields.kind != check.kind)
        return Refused(CertificateProblem::WrongKind, check.kind == CertificateKind::Host
                                                          ? "a user certificate where a host one is needed"
                                                          : "a host certificate where a user one is needed");
    // The interval is half open: with valid_after 100 and valid_before 200, times 100 to 199 pass
    // and 200 is expired.
    if (at < fields.valid_after)
        return Refused(CertificateProblem::NotYetValid,
                       "valid " + FormatValidity(fields.valid_after, fields.valid_before));
    if (at >= fields.valid_before)
        return Refused(CertificateProblem::Expired,
                       "valid " + FormatValidity(fields.valid_after, fields.valid_before));
    // A host certificate without principals passes for any name, while a user one is refused even
    // if the caller gave no name. A listed principal must equal the name exactly, with no patterns
    // or case folding.
    if (fields.principals.empty()) {
        if (fields.kind == CertificateKind::User) return Refused(CertificateProblem::NoPrincipals, {});
    } else if (check.principal && std::find(fields.principals.begin(), fields.principals.end(),
                                            *check.principal) == fields.principals.end()) {
        return Refused(CertificateProblem::WrongPrincipal, *check.principal);
    }
    // The kind check above has already passed, so for a host certificate the first critical option
    // found ends in refusal.
    for (const CertificateOption& option : fields.critical_options) {
        const bool known = fields.kind == CertificateKind::User &&
                           std::find(kUserCriticalOptions.begin(), kUserCriticalOptions.end(), option.name) !=
                               kUserCriticalOptions.end();
        if (!known) return Refused(CertificateProblem::UnknownCriticalOption, option.name);
    }
    return verdict;
}

CertificateVerdict VerifyCertificateBlob(std::span<const std::uint8_t> blob, const CertificateCheck& check) {
    CertificateProblem problem = CertificateProblem::None;
    // Parse fills `problem` only to explain a failure; Refused pairs it with the error's own
    // description.
    auto certificate = CertificateAccess::Parse(blob, true, problem);
    if (!certificate) return Refused(problem, certificate.error().Describe());
    return VerifyCertificate(*certificate, check);
}

}  // namespace varnel
