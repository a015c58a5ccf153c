#include <varnel/key_files.hpp>

#include "api/key_access.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/public/key_list.hpp"
#include "formats/public/public_key_file.hpp"
#include "platform/file.hpp"

namespace varnel {
using platform::ReadFile;
using platform::ReadResult;

namespace {

std::string_view SourceName(KeySource source) noexcept {
    switch (source) {
        case KeySource::Pem:
            return "pem";
        case KeySource::Pkcs12:
            return "pkcs12";
        case KeySource::Pkcs8Der:
            return "pkcs8-der";
        case KeySource::OpenSsh:
            return "openssh";
        case KeySource::Ssh1:
            return "ssh1";
        case KeySource::Putty:
            return "putty";
        case KeySource::VanDyke:
            return "vandyke";
        case KeySource::SshCom:
            return "sshcom";
        case KeySource::None:
            break;
    }
    return {};
}

Result<SecureBytes> ReadBounded(std::string_view path) {
    ReadResult read = ReadFile(path, kMaxKeyFileBytes);
    if (read.error) return std::move(*read.error);
    return std::move(read.bytes);
}

}  // namespace

Result<SshKey> ParsePrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase) {
    KeySource stage = KeySource::None;
    auto loaded = ReadPrivateKeyFile(bytes, false, {}, &stage);
    if (!loaded && loaded.reason() == Reason::PassphraseMissing && passphrase) {
        KeyFileInfo info;
        info.format = std::string(SourceName(stage));
        info.encrypted = true;
        info.cipher = loaded.error().detail;
        const std::optional<SecureString> given = passphrase(info);
        if (given) loaded = ReadPrivateKeyFile(bytes, false, *given, &stage);
    }
    if (!loaded) return std::move(loaded).error();
    return KeyAccess::Wrap(std::move(loaded->key));
}

Result<SshKey> LoadPrivateKey(std::string_view path, const PassphraseSource& passphrase) {
    auto bytes = ReadBounded(path);
    if (!bytes) return std::move(bytes).error();
    return ParsePrivateKey(*bytes, passphrase);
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
            list.Add(PublicKeyEntry{line, KeyAccess::Wrap(std::move(read.key)), std::move(comment),
                                    std::move(read.options), std::move(read.hosts), std::move(read.marker)});
        });
        return list;
    }
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    std::string comment = text->key.comment;
    list.Add(PublicKeyEntry{0, KeyAccess::Wrap(std::move(text->key)), std::move(comment), {}, {}, {}});
    return list;
}

Result<PublicKeyList> LoadPublicKeys(std::string_view path) {
    auto bytes = ReadBounded(path);
    if (!bytes) return std::move(bytes).error();
    return ParsePublicKeys(*bytes);
}

}  // namespace varnel
