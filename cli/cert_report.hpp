// What the program tells about a certificate: ssh-keygen -L's text, line
// for line, every field in JSON, and the few lines info adds. Public
// headers only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <varnel/certificate.hpp>

namespace varnel::cli {

// ssh-keygen -L's report of one certificate (without its "FILE:" heading),
// its fingerprints in `digest`.
std::string CertificateText(const Certificate& certificate, Digest digest = Digest::Sha256);

// Every field: type, kind, key and CA (type, fingerprint), signature
// algorithm, key id, serial, validity (numbers and text), principals,
// critical options and extensions (name, value or data in hex), nonce.
nlohmann::ordered_json CertificateJson(const Certificate& certificate);

// ssh-keygen -l's line of a certificate: "BITS FINGERPRINT LABEL (TYPE-CERT)".
std::string CertificateKeygenLine(const Certificate& certificate, Digest digest, const std::string& label);

// info's lines below that: key id, principals, validity, indented.
std::string CertificateSummary(const Certificate& certificate);

// Text from a certificate or key file as shown to a person: control
// characters (which could move the cursor or retitle the terminal) as "?".
std::string Shown(std::string_view text);

// "user" or "host".
std::string_view KindName(CertificateKind kind) noexcept;

}  // namespace varnel::cli
