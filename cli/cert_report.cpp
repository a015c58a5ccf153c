/*
 * Renders one parsed certificate in four forms: an indented multi-line listing, a JSON object, a
 * single key line and a short summary. The functions share no state; each reads the certificate
 * and returns a new string or object. In the text forms, key ids, principals, labels and option
 * names and values go through Shown, while the JSON form stores these strings as they are. Option
 * lists go through OptionLines for text and OptionsJson for JSON, and both fall back to hex for
 * data that has no readable value.
 */
#include "cli/cert_report.hpp"

#include <span>

namespace varnel::cli {
namespace {

constexpr std::string_view kIndent = "        ";
// Twice as deep as kIndent, so that options and principals nest under their heading.
constexpr std::string_view kOptionIndent = "                ";

// Two digits a byte, high half first, with no separator: the bytes 0x0a 0xff give "0aff". No bytes
// give an empty string.
std::string Hex(std::span<const std::uint8_t> bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

// The extensions ssh-keygen -L shows by name alone, and the critical
// options it shows with their value or alone.
bool IsKnownFlag(const std::string& name, bool critical) {
    // The two lists have separate sets of flags: permit-pty among the critical options is not
    // known, and is reported as unknown.
    if (critical) return name == "verify-required";
    return name == "permit-X11-forwarding" || name == "permit-agent-forwarding" ||
           name == "permit-port-forwarding" || name == "permit-pty" || name == "permit-user-rc" ||
           name == "no-touch-required";
}

// Each option makes one whole line with its own indent and newline. The order of the tests
// matters: a known flag is matched first and shown by name alone, and the hex form is reached only
// when no earlier case fits.
std::string OptionLines(const std::vector<CertificateOption>& options, bool critical) {
    std::string text;
    for (const CertificateOption& option : options) {
        // Appended piece by piece: GCC 12 at -O3 takes `string + string&&`
        // for an overlapping copy (-Wrestrict, its bug 105329).
        text += kOptionIndent;
        text += Shown(option.name);
        // May be empty. A force-command without a readable value then falls through to the unknown
        // forms instead of being dereferenced.
        const auto value = option.Value();
        if (IsKnownFlag(option.name, critical)) {
            text += "\n";
        } else if (critical && (option.name == "force-command" || option.name == "source-address") && value) {
            text += ' ';
            text += Shown(*value);
            text += '\n';
        } else if (!option.data.empty()) {
            text += " UNKNOWN OPTION: ";
            // The raw data, not the value: the bytes 00 00 00 02 68 69 print as "000000026869 (len
            // 6)", the length counting bytes and not digits.
            text += Hex(option.data, false);
            text += " (len ";
            text += std::to_string(option.data.size());
            text += ")\n";
        } else {
            text += " UNKNOWN FLAG OPTION\n";
        }
    }
    return text;
}

// An item has "value" when the option can be read, "data" in hex when it only has raw bytes, and
// just "name" when it has neither.
nlohmann::ordered_json OptionsJson(const std::vector<CertificateOption>& options) {
    // Made an array explicitly, since a default-constructed value would serialize as null instead
    // of [] for an empty list.
    auto list = nlohmann::ordered_json::array();
    for (const CertificateOption& option : options) {
        nlohmann::ordered_json item;
        item["name"] = option.name;
        if (const auto value = option.Value()) {
            item["value"] = *value;
        } else if (!option.data.empty()) {
            item["data"] = Hex(option.data, false);
        }
        list.push_back(std::move(item));
    }
    return list;
}

// `display` is passed in because a certificate's subject key is listed under the certificate's
// display name, not the key's own.
nlohmann::ordered_json KeyJson(const SshKey& key, std::string_view display) {
    nlohmann::ordered_json object;
    object["type"] = key.TypeName();
    object["display"] = display;
    object["bits"] = key.Bits();
    // Relies on the default digest of GetFingerprint, which has to stay SHA-256 for the field name
    // to hold.
    object["sha256"] = GetFingerprint(key).ToString();
    object["openssh"] = OpenSshPublicLine(key, false);
    return object;
}

}  // namespace

// Puts '?' for each control byte, newline and tab included, so a value cannot break out of its
// line. The length stays the same.
std::string Shown(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61, below 0x20, and be
    // replaced.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Any kind other than Host reads as "user".
std::string_view KindName(CertificateKind kind) noexcept {
    return kind == CertificateKind::Host ? "host" : "user";
}

// `digest` applies to both fingerprints, the subject key's and the CA's. The text ends with a
// newline.
std::string CertificateText(const Certificate& certificate, Digest digest) {
    const CertificateFields& fields = certificate.Fields();
    const SshKey& ca = certificate.CaKey();
    std::string text;
    const auto line = [&text](std::string_view body) {
        text += std::string(kIndent) + std::string(body) + "\n";
    };
    line("Type: " + certificate.TypeName() + " " + std::string(KindName(fields.kind)) + " certificate");
    line("Public key: " + certificate.DisplayName() + " " +
         GetFingerprint(certificate.Key(), digest).ToString());
    line("Signing CA: " + std::string(ca.DisplayName()) + " " + GetFingerprint(ca, digest).ToString() +
         " (using " + certificate.SignatureAlgorithm() + ")");
    line("Key ID: \"" + Shown(fields.key_id) + "\"");
    line("Serial: " + std::to_string(fields.serial));
    line("Valid: " + FormatValidity(fields.valid_after, fields.valid_before));
    if (fields.principals.empty()) {
        line("Principals: (none)");
    } else {
        text += std::string(kIndent) + "Principals: ";
        for (const std::string& principal : fields.principals)
            text += "\n" + std::string(kOptionIndent) + Shown(principal);
        text += "\n";
    }
    if (fields.critical_options.empty()) {
        line("Critical Options: (none)");
    } else {
        line("Critical Options: ");
        // Appended directly, as these lines already have their indent and newlines.
        text += OptionLines(fields.critical_options, true);
    }
    if (fields.extensions.empty()) {
        line("Extensions: (none)");
    } else {
        line("Extensions: ");
        text += OptionLines(fields.extensions, false);
    }
    return text;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json CertificateJson(const Certificate& certificate) {
    const CertificateFields& fields = certificate.Fields();
    nlohmann::ordered_json object;
    object["type"] = certificate.TypeName();
    object["kind"] = KindName(fields.kind);
    object["public_key"] = KeyJson(certificate.Key(), certificate.DisplayName());
    object["signing_ca"] = KeyJson(certificate.CaKey(), certificate.CaKey().DisplayName());
    object["signature_algorithm"] = certificate.SignatureAlgorithm();
    object["key_id"] = fields.key_id;
    object["serial"] = fields.serial;
    object["valid_after"] = fields.valid_after;
    object["valid_before"] = fields.valid_before;
    object["valid"] = FormatValidity(fields.valid_after, fields.valid_before);
    object["principals"] = fields.principals;
    object["critical_options"] = OptionsJson(fields.critical_options);
    object["extensions"] = OptionsJson(fields.extensions);
    object["nonce"] = Hex(certificate.Nonce(), false);
    // Left out when empty, so readers must treat "comment" as optional.
    if (!certificate.Comment().empty()) object["comment"] = certificate.Comment();
    return object;
}

// An empty label becomes "no comment". There is no newline at the end, unlike CertificateText and
// CertificateSummary; the caller adds it.
std::string CertificateKeygenLine(const Certificate& certificate, Digest digest, const std::string& label) {
    return std::to_string(certificate.Key().Bits()) + " " +
           GetFingerprint(certificate.Key(), digest).ToString() + " " +
           Shown(label.empty() ? std::string("no comment") : label) + " (" + certificate.DisplayName() + ")";
}

// Takes no digest, so the CA fingerprint uses the default one. Principals are joined on one line,
// as in "alice,bob".
std::string CertificateSummary(const Certificate& certificate) {
    const CertificateFields& fields = certificate.Fields();
    std::string principals;
    for (const std::string& principal : fields.principals) {
        // Appended piece by piece (GCC 12 -O3, -Wrestrict: its bug 105329).
        if (!principals.empty()) principals += ',';
        principals += Shown(principal);
    }
    std::string text = "  " + std::string(KindName(fields.kind)) + " certificate, key id \"" +
                       Shown(fields.key_id) + "\", serial " + std::to_string(fields.serial) + "\n";
    text += "  principals: " + (principals.empty() ? std::string("(none)") : principals) + "\n";
    text += "  valid: " + FormatValidity(fields.valid_after, fields.valid_before) + "\n";
    text += "  signing CA: " + std::string(certificate.CaKey().DisplayName()) + " " +
            GetFingerprint(certificate.CaKey()).ToString() + "\n";
    return text;
}

}  // namespace varnel::cli
