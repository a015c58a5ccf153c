#include "formats/private/key_file_facts.hpp"

#include <algorithm>
#include <string_view>

#include "formats/private/pem_pkcs.hpp"
#include "formats/private/sshcom_key.hpp"
#include "formats/public/public_key_file.hpp"

namespace varnel {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPuttyPrefix = "PuTTY-User-Key-File-";
// Only the start of a text is looked at to tell what it looks like: every
// header told here is within its first lines.
constexpr std::size_t kLookedAtBytes = 4096;

// The label of the first "-----BEGIN LABEL-----" line; empty when none.
std::string_view FirstPemLabel(std::string_view text) noexcept {
    const std::size_t begin = text.find(kPemBegin);
    if (begin == std::string_view::npos) return {};
    text.remove_prefix(begin + kPemBegin.size());
    const std::size_t end = text.find("-----");
    const std::size_t line_end = text.find('\n');
    if (end == std::string_view::npos || end > line_end) return {};
    return text.substr(0, end);
}

KeyFileFacts FromPbe(PrivateFormat format, PbeFacts pbe) {
    KeyFileFacts facts;
    facts.format = format;
    facts.encrypted = true;
    facts.cipher = std::move(pbe.cipher);
    facts.kdf = std::move(pbe.kdf);
    facts.kdf_cost = std::move(pbe.cost);
    return facts;
}

// A format whose header reader failed on a text its full reader found
// encrypted: what the stage told.
KeyFileFacts Encrypted(PrivateFormat format) {
    KeyFileFacts facts;
    facts.format = format;
    facts.encrypted = true;
    return facts;
}

KeyFileFacts OrEncrypted(Result<KeyFileFacts> read, PrivateFormat format) {
    return read ? std::move(*read) : Encrypted(format);
}

// The crypto library's stage names no stage when it stops at an encrypted
// key: a PEM block, else a DER EncryptedPrivateKeyInfo, else PKCS#12 (the
// order it tries them in).
KeyFileFacts LibraryStageFacts(std::span<const std::uint8_t> text) {
    PemKeyLook look = LookAtPemPrivateKey(text);
    if (look.found)
        return FromPbe(look.pkcs8 ? PrivateFormat::Pkcs8 : PrivateFormat::Pem, std::move(look.pbe));
    PbeFacts der = LookAtEncryptedPkcs8Der(text);
    if (!der.cipher.empty()) return FromPbe(PrivateFormat::Pkcs8Der, std::move(der));
    return Encrypted(PrivateFormat::Pkcs12);
}

}  // namespace

PrivateFormat FormatOfText(std::span<const std::uint8_t> text, KeySource stage) noexcept {
    switch (stage) {
        case KeySource::Pem: {
            const std::string_view label = FirstPemLabel(AsText(text));
            return label == "PRIVATE KEY" || label == "ENCRYPTED PRIVATE KEY" ? PrivateFormat::Pkcs8
                                                                              : PrivateFormat::Pem;
        }
        case KeySource::Pkcs12:
            return PrivateFormat::Pkcs12;
        case KeySource::Pkcs8Der:
            return PrivateFormat::Pkcs8Der;
        case KeySource::OpenSsh:
            return PrivateFormat::OpenSsh;
        case KeySource::Ssh1:
            return PrivateFormat::Ssh1;
        case KeySource::Putty: {
            const std::string_view head = AsText(text).substr(0, kPuttyPrefix.size() + 1);
            if (head.ends_with('1')) return PrivateFormat::Ppk1;
            if (head.ends_with('2')) return PrivateFormat::Ppk2;
            return PrivateFormat::Ppk3;
        }
        case KeySource::VanDyke:
            return PrivateFormat::VanDyke;
        case KeySource::SshCom:
            return PrivateFormat::SshCom;
        case KeySource::None:
            break;
    }
    return PrivateFormat::Unknown;
}

KeyFileFacts EncryptedKeyFacts(std::span<const std::uint8_t> text, KeySource stage) {
    const PrivateFormat format = FormatOfText(text, stage);
    const KeyText view{text, false};
    switch (stage) {
        case KeySource::Pem: {
            PemKeyLook look = LookAtPemPrivateKey(text);
            return FromPbe(format, std::move(look.pbe));
        }
        case KeySource::Pkcs8Der:
            return FromPbe(format, LookAtEncryptedPkcs8Der(text));
        case KeySource::OpenSsh:
            return OrEncrypted(ReadOpenSshFacts(view), format);
        case KeySource::Putty:
            return OrEncrypted(ReadPuttyFacts(view), format);
        case KeySource::Ssh1:
            return OrEncrypted(ReadSsh1Facts(view), format);
        case KeySource::SshCom: {
            KeyFileFacts facts = Encrypted(format);
            facts.cipher = std::string(kSshComCipher);
            return facts;
        }
        case KeySource::None:
            return LibraryStageFacts(text);
        case KeySource::Pkcs12:
        case KeySource::VanDyke:
            break;
    }
    return Encrypted(format);
}

KeyFileFacts ClearKeyFacts(std::span<const std::uint8_t> text, KeySource stage, const Key& key) {
    KeyFileFacts facts;
    facts.format = FormatOfText(text, stage);
    facts.comment = key.comment;
    facts.public_key = key.PublicPart();
    return facts;
}

std::string DescribeUnknownText(std::span<const std::uint8_t> text) {
    const auto head = text.first(std::min(text.size(), kLookedAtBytes));
    if (const auto form = SniffPublicKeyForm(head)) {
        switch (*form) {
            case PublicKeyForm::Pem:
            case PublicKeyForm::RsaPem:
                return "a PEM public key";
            case PublicKeyForm::Rfc4716:
                return "an RFC 4716 public key";
            case PublicKeyForm::OpenSsh:
                return "an OpenSSH public key";
            case PublicKeyForm::Ssh1:
                return "an SSH1 public key";
        }
    }
    if (std::find(head.begin(), head.end(), 0) != head.end()) return "binary data";
    const std::string_view label = FirstPemLabel(AsText(head));
    if (!label.empty()) return "a PEM " + std::string(label) + " block";
    return {};
}

}  // namespace varnel
