#include "cli/key_facts.hpp"

#include <algorithm>
#include <climits>
#include <string_view>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "formats/public/public_key_file.hpp"
#include "ssh/reader.hpp"

namespace varnel::cli {
namespace {

// Only the start of a file is looked at: every header told here is within
// its first lines.
constexpr std::size_t kLookedAtBytes = 4096;

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEncrypted = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDekInfo = "DEK-Info: ";
constexpr std::string_view kPkcs8Encrypted = "ENCRYPTED PRIVATE KEY";
constexpr std::string_view kPuttyPrefix = "PuTTY-User-Key-File-";
constexpr std::string_view kPuttyEncryption = "Encryption: ";
constexpr std::string_view kPuttyKdf = "Key-Derivation: ";
constexpr std::string_view kSshComEncrypted = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----";

std::string_view After(std::string_view line, std::string_view prefix) { return line.substr(prefix.size()); }

// The label of a "-----BEGIN LABEL-----" line.
std::string_view PemLabel(std::string_view line) {
    line.remove_prefix(kPemBegin.size());
    const std::size_t end = line.find("-----");
    return line.substr(0, end);
}

void DescribePublic(PublicKeyForm form, KeyFacts& facts) {
    switch (form) {
        case PublicKeyForm::Pem:
        case PublicKeyForm::RsaPem:
            facts.looks_like = "a PEM public key";
            break;
        case PublicKeyForm::Rfc4716:
            facts.looks_like = "an RFC 4716 public key";
            break;
        case PublicKeyForm::OpenSsh:
            facts.looks_like = "an OpenSSH public key";
            break;
        case PublicKeyForm::Ssh1:
            facts.looks_like = "an SSH1 public key";
            break;
    }
    facts.hint = "use `varnel info` on it";
}

// The DER files of the library's stage: a PKCS#12 file and an
// EncryptedPrivateKeyInfo both need a pass phrase (a PKCS#12 file that
// opens without one has been read before this is asked).
bool DescribeDer(std::span<const std::uint8_t> text, KeyFacts& facts) {
    if (text.size() > static_cast<std::size_t>(LONG_MAX)) return false;
    const auto length = static_cast<long>(text.size());
    const unsigned char* cursor = text.data();
    if (PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, length)) {
        PKCS12_free(p12);
        facts.looks_like = "a PKCS#12 file";
        facts.encrypted = true;
        return true;
    }
    cursor = text.data();
    if (X509_SIG* info = d2i_X509_SIG(nullptr, &cursor, length)) {
        X509_SIG_free(info);
        facts.looks_like = "an encrypted PKCS#8 key";
        facts.encrypted = true;
        facts.kdf = "PKCS#5";
        return true;
    }
    return false;
}

}  // namespace

KeyFacts DescribeKeyText(std::span<const std::uint8_t> text) {
    KeyFacts facts;
    const auto head = text.first(std::min(text.size(), kLookedAtBytes));
    if (const auto form = SniffPublicKeyForm(head)) {
        DescribePublic(*form, facts);
        return facts;
    }
    if (DescribeDer(text, facts)) return facts;
    if (std::find(head.begin(), head.end(), 0) != head.end()) {
        facts.looks_like = "binary data";
        return facts;
    }
    ByteReader in(head);
    std::string_view line;
    bool first = true;
    while (in.ReadLine(line)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first && line.starts_with(kPuttyPrefix)) {
            facts.looks_like = "a PuTTY private key";
            const std::size_t colon = line.find(": ");
            if (colon != std::string_view::npos) facts.key_type = std::string(line.substr(colon + 2));
        } else if (line.starts_with(kPuttyEncryption) && !facts.looks_like.empty()) {
            facts.cipher = std::string(After(line, kPuttyEncryption));
            facts.encrypted = facts.cipher != "none";
            if (!facts.encrypted) facts.cipher.clear();
        } else if (line.starts_with(kPuttyKdf)) {
            facts.kdf = std::string(After(line, kPuttyKdf));
        } else if (line.starts_with(kPemBegin) && facts.looks_like.empty()) {
            const std::string_view label = PemLabel(line);
            facts.looks_like = "a PEM " + std::string(label) + " block";
            if (label == kPkcs8Encrypted) {
                facts.encrypted = true;
                facts.kdf = "PKCS#5";
            }
        } else if (line == kPemEncrypted) {
            facts.encrypted = true;
        } else if (line.starts_with(kDekInfo)) {
            const std::string_view value = After(line, kDekInfo);
            facts.cipher = std::string(value.substr(0, value.find(',')));
        } else if (first && line == kSshComEncrypted) {
            facts.looks_like = "an SSH.com private key";
        }
        if (!line.empty()) first = false;
    }
    return facts;
}

}  // namespace varnel::cli
