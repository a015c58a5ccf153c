// The checks of a certificate's validity interval and of the CA's signature
// algorithm.
#include <ctime>
#include <string>

#include <varnel/audit.hpp>
#include <varnel/certificate.hpp>

#include "audit/audit_internal.hpp"

namespace varnel {
namespace {

// "2026-12-25 13:00 UTC"
std::string Utc(std::uint64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

}  // namespace

std::vector<Finding> AuditCertificate(const Certificate& certificate, std::uint64_t now) {
    using audit::MakeFinding;
    std::vector<Finding> out;
    const CertificateFields& fields = certificate.Fields();
    if (fields.valid_before == kCertificateForever) {
        out.push_back(MakeFinding(audit_check::kCertForever, Severity::Warning,
                                  "the certificate never expires: a stolen key stays good until revoked",
                                  "reissue it with an end (ssh-keygen -s ... -V +52w)"));
    } else if (now >= fields.valid_before) {
        out.push_back(MakeFinding(audit_check::kCertExpired, Severity::Warning,
                                  "the certificate expired on " + Utc(fields.valid_before),
                                  "reissue it, or remove it if it is no longer used"));
    }
    if (now < fields.valid_after) {
        out.push_back(MakeFinding(audit_check::kCertNotYetValid, Severity::Info,
                                  "the certificate is valid only from " + Utc(fields.valid_after),
                                  "check the issuer's clock and the -V interval it was signed with"));
    }
    if (certificate.SignatureAlgorithm() == "ssh-rsa") {
        out.push_back(
            MakeFinding(audit_check::kCertSha1, Severity::Warning,
                        "the CA signed the certificate with SHA-1 (ssh-rsa): sshd 8.8 and later refuse it",
                        "have the CA sign it again with rsa-sha2-512 (ssh-keygen -t rsa-sha2-512)"));
    }
    const std::string fingerprint = GetFingerprint(certificate.Key()).ToString();
    for (Finding& f : out) f.fingerprint = fingerprint;
    return out;
}

}  // namespace varnel
