// The certificate blob after the subject key (formats/public/certified_key.hpp
// reads the type, the nonce and the key):
//
//   uint64  serial
//   uint32  type (1 user, 2 host)
//   string  key id
//   string  principals: string principal, ...
//   uint64  valid after, uint64 valid before (seconds since 1970 UTC)
//   string  critical options: string name, string data, ... (sorted by name)
//   string  extensions: the same layout
//   string  reserved
//   string  signature key (the CA's public blob; never a certificate)
//   string  signature over every byte before this field
#include <varnel/certificate.hpp>

#include <openssl/rand.h>

#include "certs/certificate_access.hpp"
#include "formats/public/certified_key.hpp"
#include "ssh/base64.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::size_t kNonceBytes = 32;

bool ReadU64(ByteReader& in, std::uint64_t& value) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    ByteReader probe = in;
    if (!probe.ReadU32(high) || !probe.ReadU32(low)) return false;
    in = probe;
    value = (std::uint64_t{high} << 32) | low;
    return true;
}

void WriteU64(SshBuffer& out, std::uint64_t value) {
    out.WriteUint32(static_cast<std::uint32_t>(value >> 32));
    out.WriteUint32(static_cast<std::uint32_t>(value));
}

// A text field of the certificate: no NUL inside (OpenSSH reads them as C
// strings and refuses one).
bool ReadText(ByteReader& in, std::string& out) {
    std::string_view text;
    if (!in.ReadString(text) || text.find('\0') != std::string_view::npos) return false;
    out.assign(text);
    return true;
}

Outcome CheckOptionOrder(const std::vector<CertificateOption>& options, std::string_view what) {
    for (std::size_t i = 1; i < options.size(); ++i) {
        if (options[i - 1].name == options[i].name)
            return MakeError(Reason::Damaged,
                             std::string(what) + " \"" + options[i].name + "\" appears twice");
        if (options[i].name < options[i - 1].name)
            return MakeError(Reason::Damaged, std::string(what) + " are not sorted (\"" + options[i].name +
                                                  "\" after \"" + options[i - 1].name + "\")");
    }
    return {};
}

Result<std::vector<CertificateOption>> ReadOptions(std::span<const std::uint8_t> bytes,
                                                   std::string_view what) {
    ByteReader in(bytes);
    std::vector<CertificateOption> options;
    while (!in.empty()) {
        CertificateOption option;
        std::span<const std::uint8_t> data;
        if (!ReadText(in, option.name) || !in.ReadString(data))
            return MakeError(Reason::Damaged, std::string(what));
        option.data.assign(data.begin(), data.end());
        options.push_back(std::move(option));
    }
    if (auto order = CheckOptionOrder(options, what); !order) return std::move(order).error();
    return options;
}

Bytes WriteOptions(const std::vector<CertificateOption>& options) {
    SshBuffer out;
    for (const CertificateOption& option : options) {
        out.WriteText(option.name);
        out.WriteString(option.data.data(), option.data.size());
    }
    return Bytes(out.Data(), out.Data() + out.Remaining());
}

Bytes WritePrincipals(const std::vector<std::string>& principals) {
    SshBuffer out;
    for (const std::string& principal : principals) out.WriteText(principal);
    return Bytes(out.Data(), out.Data() + out.Remaining());
}

void WriteBytes(SshBuffer& out, std::span<const std::uint8_t> bytes) {
    out.WriteString(bytes.data(), bytes.size());
}

Outcome CheckFields(const CertificateFields& fields) {
    if (fields.kind != CertificateKind::User && fields.kind != CertificateKind::Host)
        return MakeError(Reason::InvalidArgument, "certificate type");
    if (fields.valid_after >= fields.valid_before)
        return MakeError(Reason::InvalidArgument, "empty validity interval");
    if (fields.principals.size() > kMaxCertificatePrincipals)
        return MakeError(Reason::LimitExceeded, "more than 256 principals");
    for (const std::string& principal : fields.principals) {
        if (principal.empty()) return MakeError(Reason::InvalidArgument, "empty principal name");
        if (principal.find('\0') != std::string::npos)
            return MakeError(Reason::InvalidArgument, "a principal name holds a NUL");
    }
    if (fields.key_id.find('\0') != std::string::npos)
        return MakeError(Reason::InvalidArgument, "the key id holds a NUL");
    for (const auto* list : {&fields.critical_options, &fields.extensions}) {
        if (auto order =
                CheckOptionOrder(*list, list == &fields.critical_options ? "critical options" : "extensions");
            !order)
            return MakeError(Reason::InvalidArgument, order.error().detail);
    }
    return {};
}

}  // namespace

CertificateOption CertificateOption::Flag(std::string name) { return CertificateOption{std::move(name), {}}; }

CertificateOption CertificateOption::WithValue(std::string name, std::string_view value) {
    SshBuffer data;
    data.WriteText(value);
    return CertificateOption{std::move(name), Bytes(data.Data(), data.Data() + data.Remaining())};
}

std::optional<std::string> CertificateOption::Value() const {
    ByteReader in(data);
    std::string_view value;
    if (!in.ReadString(value) || !in.empty()) return std::nullopt;
    return std::string(value);
}

std::vector<CertificateOption> DefaultUserExtensions() {
    return {CertificateOption::Flag("permit-X11-forwarding"),
            CertificateOption::Flag("permit-agent-forwarding"),
            CertificateOption::Flag("permit-port-forwarding"), CertificateOption::Flag("permit-pty"),
            CertificateOption::Flag("permit-user-rc")};
}

Result<Certificate> CertificateAccess::Parse(std::span<const std::uint8_t> blob, bool check_signature,
                                             CertificateProblem& problem) {
    problem = CertificateProblem::Damaged;
    ByteReader in(blob);
    std::string_view type;
    if (!ByteReader(blob).ReadString(type)) return MakeError(Reason::Damaged, "certificate type");
    std::span<const std::uint8_t> nonce;
    Bytes key_blob;
    auto subject = ReadCertifiedKey(in, nonce, key_blob);
    if (!subject) return std::move(subject).error();

    CertificateFields fields;
    std::uint32_t kind = 0;
    std::span<const std::uint8_t> principals;
    std::span<const std::uint8_t> critical;
    std::span<const std::uint8_t> extensions;
    std::span<const std::uint8_t> reserved;
    std::span<const std::uint8_t> ca_blob;
    if (!ReadU64(in, fields.serial) || !in.ReadU32(kind) || !ReadText(in, fields.key_id) ||
        !in.ReadString(principals) || !ReadU64(in, fields.valid_after) || !ReadU64(in, fields.valid_before) ||
        !in.ReadString(critical) || !in.ReadString(extensions) || !in.ReadString(reserved) ||
        !in.ReadString(ca_blob))
        return MakeError(Reason::Damaged, "the certificate stops short");
    const std::size_t signed_length = blob.size() - in.size();
    std::span<const std::uint8_t> signature;
    if (!in.ReadString(signature))
        return MakeError(Reason::Damaged, "the certificate stops short of its signature");
    if (!in.empty()) return MakeError(Reason::Damaged, "bytes after the certificate's signature");

    if (kind != 1 && kind != 2) return MakeError(Reason::Damaged, "certificate type " + std::to_string(kind));
    fields.kind = static_cast<CertificateKind>(kind);
    ByteReader names(principals);
    while (!names.empty()) {
        if (fields.principals.size() == kMaxCertificatePrincipals)
            return MakeError(Reason::LimitExceeded, "more than 256 principals");
        std::string name;
        if (!ReadText(names, name)) return MakeError(Reason::Damaged, "principals");
        fields.principals.push_back(std::move(name));
    }
    if (fields.valid_after >= fields.valid_before)
        return MakeError(Reason::Damaged, "empty validity interval");
    auto critical_options = ReadOptions(critical, "critical options");
    if (!critical_options) return std::move(critical_options).error();
    auto extension_list = ReadOptions(extensions, "extensions");
    if (!extension_list) return std::move(extension_list).error();
    fields.critical_options = std::move(*critical_options);
    fields.extensions = std::move(*extension_list);

    std::string_view ca_type;
    if (!ByteReader(ca_blob).ReadString(ca_type)) return MakeError(Reason::Damaged, "signature key");
    if (FindCertifiedType(ca_type) != nullptr) {
        problem = CertificateProblem::ChainedCa;
        return MakeError(Reason::UnsupportedKeyType, "chained CA: a certificate cannot sign a certificate");
    }
    auto ca = SshKey::FromPublicBlob(ca_blob);
    if (!ca) return std::move(ca).error();

    if (check_signature) {
        auto verified = VerifySignature(*ca, blob.first(signed_length), signature);
        if (!verified) {
            problem = CertificateProblem::BadSignature;
            if (verified.reason() == Reason::SignatureInvalid)
                return MakeError(Reason::SignatureInvalid, "the CA's signature does not verify");
            return MakeError(verified.reason(), "CA signature: " + verified.error().Describe());
        }
    }

    Certificate certificate(KeyAccess::Wrap(std::move(*subject)), std::move(*ca));
    certificate.type_name_ = std::string(type);
    certificate.fields_ = std::move(fields);
    certificate.nonce_.assign(nonce.begin(), nonce.end());
    certificate.reserved_.assign(reserved.begin(), reserved.end());
    certificate.signature_.assign(signature.begin(), signature.end());
    certificate.blob_.assign(blob.begin(), blob.end());
    certificate.comment_ = certificate.key_.Comment();
    problem = CertificateProblem::None;
    return certificate;
}

Result<Certificate> Certificate::FromBlob(std::span<const std::uint8_t> blob) {
    CertificateProblem problem = CertificateProblem::None;
    return CertificateAccess::Parse(blob, true, problem);
}

Result<Certificate> Certificate::FromPublicLine(std::string_view line) {
    auto read = ReadCertificateLine(line);
    if (!read) return std::move(read).error();
    auto certificate = FromBlob(read->blob);
    if (!certificate) return certificate;
    certificate->SetComment(read->key.comment);
    return certificate;
}

std::string Certificate::DisplayName() const { return std::string(key_.DisplayName()) + "-CERT"; }

std::string Certificate::SignatureAlgorithm() const {
    auto name = varnel::SignatureAlgorithm(signature_);
    return name ? *name : std::string();
}

std::string Certificate::PublicLine(bool with_comment) const {
    std::string line = type_name_ + " " + Base64EncodeToString(blob_);
    if (with_comment && !comment_.empty()) line += " " + comment_;
    return line;
}

Result<Certificate> SignCertificate(const SshKey& subject, const CertificateFields& fields, const SshKey& ca,
                                    RsaHash rsa_hash) {
    const CertifiedType* row = CertifiedTypeOfKey(subject.TypeName());
    if (row == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(subject.TypeName()));
    if (!ca.HasPrivate()) return MakeError(Reason::NoPrivateKey, "the CA key");
    if (auto checked = CheckFields(fields); !checked) return std::move(checked).error();

    Bytes nonce(kNonceBytes);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return MakeError(Reason::Failed, "random nonce");
    const Bytes key_blob = subject.PublicBlob();
    ByteReader key_fields(key_blob);
    std::string_view key_type;
    if (!key_fields.ReadString(key_type)) return MakeError(Reason::Failed, "subject key blob");

    SshBuffer body;
    body.WriteText(row->name);
    WriteBytes(body, nonce);
    body.Append(key_fields.rest().data(), key_fields.rest().size());
    WriteU64(body, fields.serial);
    body.WriteUint32(static_cast<std::uint32_t>(fields.kind));
    body.WriteText(fields.key_id);
    WriteBytes(body, WritePrincipals(fields.principals));
    WriteU64(body, fields.valid_after);
    WriteU64(body, fields.valid_before);
    WriteBytes(body, WriteOptions(fields.critical_options));
    WriteBytes(body, WriteOptions(fields.extensions));
    WriteBytes(body, Bytes{});
    WriteBytes(body, ca.PublicBlob());
    auto signature = SignData(ca, std::span<const std::uint8_t>(body.Data(), body.Remaining()), rsa_hash);
    if (!signature) return std::move(signature).error();
    WriteBytes(body, *signature);

    CertificateProblem problem = CertificateProblem::None;
    auto certificate = CertificateAccess::Parse(std::span<const std::uint8_t>(body.Data(), body.Remaining()),
                                                false, problem);
    if (!certificate) return certificate;
    certificate->SetComment(subject.Comment());
    return certificate;
}

}  // namespace varnel
