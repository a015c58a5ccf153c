#include <varnel/files.hpp>
#include <varnel/key_files.hpp>

#include <array>
#include <memory>
#include <utility>

#include "api/key_access.hpp"
#include "formats/private/key_file_facts.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/public/key_list.hpp"
#include "formats/public/openssh_line.hpp"
#include "formats/public/pem_public.hpp"
#include "formats/public/public_key_file.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/xml_key.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

struct FormatNameRow {
    PrivateFormat format;
    std::string_view name;
};

constexpr std::array<FormatNameRow, 12> kFormatNames{{
    {PrivateFormat::Unknown, "unknown"},
    {PrivateFormat::Pem, "pem"},
    {PrivateFormat::Pkcs8, "pkcs8"},
    {PrivateFormat::Pkcs8Der, "pkcs8-der"},
    {PrivateFormat::Pkcs12, "pkcs12"},
    {PrivateFormat::OpenSsh, "openssh"},
    {PrivateFormat::Ssh1, "ssh1"},
    {PrivateFormat::Ppk1, "ppk1"},
    {PrivateFormat::Ppk2, "ppk2"},
    {PrivateFormat::Ppk3, "ppk3"},
    {PrivateFormat::VanDyke, "vandyke"},
    {PrivateFormat::SshCom, "sshcom"},
}};

KeyFileInfo ToInfo(KeyFileFacts facts) {
    KeyFileInfo info;
    info.format = facts.format;
    info.encrypted = facts.encrypted;
    info.cipher = std::move(facts.cipher);
    info.kdf = std::move(facts.kdf);
    info.kdf_cost = std::move(facts.kdf_cost);
    info.comment = std::move(facts.comment);
    if (facts.public_key) info.public_key = KeyAccess::Wrap(std::move(*facts.public_key));
    return info;
}

// A text no reader knew gets what it looks like as its reason's detail
// (the most precise words known: the PEM block's label before the crypto
// library's "a certificate").
Error Described(Error error, std::span<const std::uint8_t> bytes) {
    if (error.reason != Reason::NotKeyFile) return error;
    if (std::string looks = DescribeUnknownText(bytes); !looks.empty()) error.detail = std::move(looks);
    return error;
}

Error WithFile(Error error, const KeyFileInfo& info) {
    error.file = std::make_shared<const KeyFileInfo>(info);
    return error;
}

Result<SecureBytes> ReadKeyFile(std::string_view path) { return ReadWholeFile(path, kMaxKeyFileBytes); }

}  // namespace

std::string_view FormatName(PrivateFormat format) noexcept {
    for (const FormatNameRow& row : kFormatNames) {
        if (row.format == format) return row.name;
    }
    return "unknown";
}

std::optional<PrivateFormat> PrivateFormatFromName(std::string_view name) noexcept {
    if (name == "ppk") return PrivateFormat::Ppk3;
    for (const FormatNameRow& row : kFormatNames) {
        if (row.name == name && row.format != PrivateFormat::Unknown) return row.format;
    }
    return std::nullopt;
}

// The load stage is run without a pass phrase: a clear file gives its key
// (and so its public half and comment), an encrypted one stops at
// PassphraseMissing before any key derivation, and then its format's header
// tells the rest.
Result<KeyFileInfo> InspectKeyBytes(std::span<const std::uint8_t> bytes) {
    KeySource stage = KeySource::None;
    auto loaded = ReadPrivateKeyFile(bytes, false, {}, &stage);
    if (loaded) return ToInfo(ClearKeyFacts(bytes, stage, loaded->key));
    if (loaded.reason() != Reason::PassphraseMissing) return Described(std::move(loaded).error(), bytes);
    return ToInfo(EncryptedKeyFacts(bytes, stage));
}

Result<KeyFileInfo> InspectKeyFile(std::string_view path) {
    auto bytes = ReadKeyFile(path);
    if (!bytes) return std::move(bytes).error();
    return InspectKeyBytes(*bytes);
}

Result<PrivateKeyRead> ReadPrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase,
                                      TextOrigin origin) {
    const bool given_text = origin == TextOrigin::Given;
    KeySource stage = KeySource::None;
    auto loaded = ReadPrivateKeyFile(bytes, given_text, {}, &stage);
    if (loaded) {
        KeyFileInfo info = ToInfo(ClearKeyFacts(bytes, stage, loaded->key));
        return PrivateKeyRead{KeyAccess::Wrap(std::move(loaded->key)), std::move(info)};
    }
    if (loaded.reason() != Reason::PassphraseMissing) {
        // A format that was known (a key the crypto library read but of a
        // type the component does not hold, say) is told with the reason.
        if (stage == KeySource::None) return std::move(loaded).error();
        KeyFileInfo info;
        info.format = FormatOfText(bytes, stage);
        return WithFile(std::move(loaded).error(), info);
    }

    const KeyFileInfo info = ToInfo(EncryptedKeyFacts(bytes, stage));
    std::optional<SecureString> given;
    if (passphrase) given = passphrase(info);
    if (!given || given->empty()) return WithFile(std::move(loaded).error(), info);
    loaded = ReadPrivateKeyFile(bytes, given_text, *given, &stage);
    if (!loaded) return WithFile(std::move(loaded).error(), info);
    return PrivateKeyRead{KeyAccess::Wrap(std::move(loaded->key)), info};
}

Result<SshKey> ParsePrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase) {
    auto read = ReadPrivateKey(bytes, passphrase);
    if (!read) return std::move(read).error();
    return std::move(read->key);
}

Result<SshKey> LoadPrivateKey(std::string_view path, const PassphraseSource& passphrase) {
    auto bytes = ReadKeyFile(path);
    if (!bytes) return std::move(bytes).error();
    return ParsePrivateKey(*bytes, passphrase);
}

Result<SecureBytes> EncodePrivateKey(const SshKey& key, const WriteOptions& options) {
    const Key& model = KeyAccess::Model(key);
    if (!model.type().is_complete(model)) return MakeError(Reason::NoPrivateKey);
    const PrivateWriteParams params{
        options.bcrypt_rounds,      options.argon2_memory_kib,          options.argon2_passes,
        options.argon2_parallelism, options.argon2_target_milliseconds, options.pem_cipher};
    auto text = PrivateKeyFileText(KeyAccess::Model(key), options.format, options.passphrase, params);
    if (!text) return std::move(text).error();
    return SecureBytes(text->begin(), text->end());
}

Outcome SavePrivateKey(std::string_view path, const SshKey& key, const WriteOptions& options) {
    auto bytes = EncodePrivateKey(key, options);
    if (!bytes) return std::move(bytes).error();
    return WriteFileAtomically(path, *bytes, FilePermissions::OwnerOnly, options.replace);
}

Result<std::string> EncodePublicKey(const SshKey& key, PublicFormat form) {
    const Key& model = KeyAccess::Model(key);
    switch (form) {
        case PublicFormat::OpenSsh:
            return OpenSshLineWithComment(model) + '\n';
        case PublicFormat::Rfc4716:
            return Ssh2PublicKeyFile(PublicBlob(model), model.comment);
        case PublicFormat::Pem: {
            auto text = PemPublicKeyText(model);
            if (!text) return MakeError(Reason::Failed, "PEM public key writer");
            return std::move(*text);
        }
        case PublicFormat::Ssh1: {
            auto line = Ssh1PublicKeyLine(model);
            if (!line) return std::move(line).error();
            if (!model.comment.empty()) *line += ' ' + model.comment;
            return std::move(*line) + '\n';
        }
        case PublicFormat::Xml: {
            auto xml = XmlOfKey(model, false);
            if (!xml) return std::move(xml).error();
            return std::string(xml->begin(), xml->end()) + '\n';
        }
    }
    return MakeError(Reason::InvalidArgument, "public key form");
}

Outcome SavePublicKey(std::string_view path, const SshKey& key, PublicFormat form, bool replace) {
    auto text = EncodePublicKey(key, form);
    if (!text) return std::move(text).error();
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    return WriteFileAtomically(path, std::span(data, text->size()), FilePermissions::WorldRead, replace);
}

Result<SecureString> EncodeXmlKey(const SshKey& key, bool include_private) {
    const Key& model = KeyAccess::Model(key);
    auto xml = XmlOfKey(model, include_private);
    if (xml && include_private && !model.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    return xml;
}

Result<SshKey> ParseXmlKey(std::string_view xml) {
    auto key = ReadXmlKey(xml);
    if (!key) return std::move(key).error();
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    return KeyAccess::Wrap(std::move(*key));
}

Result<SshKey> ParsePublicKey(std::span<const std::uint8_t> bytes) {
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    return KeyAccess::Wrap(std::move(text->key));
}

Result<PublicKeyList> ParsePublicKeys(std::span<const std::uint8_t> bytes) {
    const auto form = SniffPublicKeyForm(bytes);
    PublicKeyList list;
    if (form == PublicKeyForm::OpenSsh || form == PublicKeyForm::Ssh1) {
        ReadKeyList(bytes, [&](std::size_t line, Result<KeyLine>&& outcome) {
            if (!outcome) {
                list.AddProblem({line, std::move(outcome).error()});
                return;
            }
            KeyLine& read = *outcome;
            std::string comment = read.key.comment;
            std::optional<Bytes> certificate;
            if (!read.certificate.empty()) certificate = std::move(read.certificate);
            list.Add(PublicKeyEntry{line, KeyAccess::Wrap(std::move(read.key)), std::move(comment),
                                    std::move(read.options), std::move(read.hosts), std::move(read.marker),
                                    std::move(certificate)});
        });
        return list;
    }
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    std::string comment = text->key.comment;
    list.Add(PublicKeyEntry{0, KeyAccess::Wrap(std::move(text->key)), std::move(comment), {}, {}, {}, {}});
    return list;
}

Result<PublicKeyList> LoadPublicKeys(std::string_view path) {
    auto bytes = ReadKeyFile(path);
    if (!bytes) return std::move(bytes).error();
    return ParsePublicKeys(*bytes);
}

}  // namespace varnel
