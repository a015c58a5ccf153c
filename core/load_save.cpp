// Load, Save and the public key file members of the key pair object.
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include <varnel/files.hpp>
#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "core/pem_texts.hpp"
#include "core/status_map.hpp"

namespace varnel {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A name names no file that opens: Load takes it as the key text itself.
// (A name too long for the system, or holding bytes it refuses, is an I/O
// error of the open.)
bool NamesNoFile(Reason reason) noexcept {
    return reason == Reason::NotFound || reason == Reason::PermissionDenied || reason == Reason::Io;
}

// The stage of the load that read a key of a format, as Load reports it.
KeySource SourceOf(PrivateFormat format) noexcept {
    switch (format) {
        case PrivateFormat::Pem:
        case PrivateFormat::Pkcs8:
            return KeySource::Pem;
        case PrivateFormat::Pkcs12:
            return KeySource::Pkcs12;
        case PrivateFormat::Pkcs8Der:
            return KeySource::Pkcs8Der;
        case PrivateFormat::OpenSsh:
            return KeySource::OpenSsh;
        case PrivateFormat::Ssh1:
            return KeySource::Ssh1;
        case PrivateFormat::Ppk1:
        case PrivateFormat::Ppk2:
        case PrivateFormat::Ppk3:
            return KeySource::Putty;
        case PrivateFormat::VanDyke:
            return KeySource::VanDyke;
        case PrivateFormat::SshCom:
            return KeySource::SshCom;
        case PrivateFormat::Unknown:
            break;
    }
    return KeySource::None;
}

bool IsForeign(KeySource source) noexcept {
    return source == KeySource::Putty || source == KeySource::VanDyke || source == KeySource::SshCom;
}

bool IsLibraryStage(const Error& error) noexcept {
    if (!error.file) return false;
    const KeySource source = SourceOf(error.file->format);
    return source == KeySource::Pem || source == KeySource::Pkcs12 || source == KeySource::Pkcs8Der;
}

// What the value API reads but Load's cascade does not: a clear DER PKCS#8
// file of an RSA or DSA key (Load's stages read such a file of the newer
// key types only), and a key of a type without a slot.
Outcome RefusedByLoad(const PrivateKeyRead& read) {
    const KeyAlgorithm algorithm = read.key.Algorithm();
    if (read.info.format == PrivateFormat::Pkcs8Der && !read.info.encrypted &&
        (algorithm == KeyAlgorithm::Rsa || algorithm == KeyAlgorithm::Dsa))
        return MakeError(Reason::NotKeyFile, "unencrypted DER PKCS#8 is not read by Load");
    return detail::KeysState::Admit(read.key);
}

// A text put in the place of the named file through the writer made before
// the text: kErrWriteKey when the content did not reach the disk (the system
// refused the write or the sync), kErrCreateFile when the target could not
// be replaced.
Status WriteFileText(AtomicFileWriter& file, std::span<const std::uint8_t> text) {
    if (!file.Write(text)) return kErrWriteKey;
    const Outcome committed = file.Commit();
    if (committed) return kOk;
    return committed.reason() == Reason::Io ? kErrWriteKey : kErrCreateFile;
}

}  // namespace

Status Keys::Load(std::string_view Filename, std::optional<std::string_view> Password, KeySource* source) {
    state_->last_error.reset();
    if (Filename.empty()) {
        state_->last_error = MakeError(Reason::NotFound);
        return kErrOpenFile;
    }
    const SecureString passphrase(Password.value_or(std::string_view()));
    const PassphraseSource given = [&](const KeyFileInfo&) {
        return std::optional<SecureString>(passphrase);
    };
    // The file is read once, bounded (a device such as /dev/zero is not read
    // at all); when no file of that name opens, the name is the key text
    // itself.
    auto file = ReadWholeFile(Filename, kMaxKeyFileBytes);
    if (!file && !NamesNoFile(file.reason())) {
        state_->last_error = std::move(file).error();
        return kErrImport;
    }
    auto read =
        file ? ReadPrivateKey(*file, given) : ReadPrivateKey(BytesOf(Filename), given, TextOrigin::Given);
    if (read) {
        if (auto refused = RefusedByLoad(*read); !refused) read = std::move(refused).error();
    }
    if (!read) {
        state_->last_error = std::move(read).error();
        return LoadStatus(*state_->last_error, IsLibraryStage(*state_->last_error));
    }
    const KeySource stage = SourceOf(read->info.format);
    state_->Install(std::move(read->key));
    if (source != nullptr) *source = stage;
    return IsForeign(stage) ? kOkForeignFormat : kOk;
}

Status Keys::Save(std::int32_t KeyType, std::string_view Filename,
                  std::optional<std::string_view> Password) const {
    return SaveAs(KeyType, Filename, PemFormat, Password);
}

Status Keys::SaveAs(std::int32_t KeyType, std::string_view Filename, std::int32_t Format,
                    std::optional<std::string_view> Password) const {
    const std::string_view passphrase = Password.value_or(std::string_view());
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength) return kErrPasswordTooShort;
    auto file = AtomicFileWriter::Create(Filename, FilePermissions::OwnerOnly, true);
    if (!file) return kErrCreateFile;
    SecureString text;
    if (const Status status = PrivateKeyText(*this, KeyType, Format, passphrase, text); status != kOk)
        return status;
    return WriteFileText(*file, BytesOf(text));
}

Status Keys::PublicKeyLoad(std::string_view Filename) {
    if (Filename.empty()) return kErrOpenFile;
    auto file = ReadWholeFile(Filename, kMaxKeyFileBytes);
    if (!file && NamesNoFile(file.reason())) return kErrImport;
    state_->last_error.reset();
    // PEM "PUBLIC KEY" (as it always was), PKCS#1, RFC 4716, an OpenSSH line
    // and an SSH1 line; the key goes in as public only.
    auto read = file ? ParsePublicKey(*file) : Result<SshKey>(std::move(file).error());
    if (read) {
        if (auto admitted = detail::KeysState::Admit(*read); !admitted) read = std::move(admitted).error();
    }
    if (!read) {
        state_->last_error = std::move(read).error();
        return LoadStatus(*state_->last_error, true);
    }
    state_->Install(std::move(*read));
    return kOk;
}

Status Keys::PublicKeySave(std::int32_t KeyType, std::string_view Filename) const {
    auto file = AtomicFileWriter::Create(Filename, FilePermissions::WorldRead, true);
    if (!file) return kErrCreateFile;
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    std::string text;
    if (const Status status = PemPublicKeyText(*this, KeyType, text); status != kOk) return status;
    return WriteFileText(*file, BytesOf(text));
}

}  // namespace varnel
