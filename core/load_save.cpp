// Load, Save and the public key file members of the key pair object.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "core/pem_texts.hpp"
#include "core/status_map.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/public/pem_public.hpp"
#include "formats/public/public_key_file.hpp"
#include "platform/file.hpp"

namespace varnel {
namespace {

// No key file is larger than the loaded text may grow: the buffer takes no
// more, so more is never read.
constexpr std::size_t kMaxKeyFileBytes = SshBuffer::kMaxCapacity;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A PEM text put in the place of the named file through the one atomic
// writer. kErrWriteKey when the content did not reach the disk (the system
// refused the write or the sync), kErrCreateFile when the target could not
// be replaced.
Status WriteFileText(platform::AtomicFile& file, std::string_view text) {
    if (!file.Write(text)) return kErrWriteKey;
    const Outcome committed = file.Commit();
    if (committed) return kOk;
    return committed.reason() == Reason::Io ? kErrWriteKey : kErrCreateFile;
}

}  // namespace

Status Keys::Load(std::string_view Filename, std::optional<std::string_view> Password, KeySource* source) {
    impl_->last_error.reset();
    if (Filename.empty()) {
        impl_->last_error = MakeError(Reason::NotFound);
        return kErrOpenFile;
    }
    const std::string_view passphrase = Password.value_or(std::string_view());

    // The file is read once, bounded (a device such as /dev/zero is not read
    // at all; a file past the limit gives its first part); when no file of
    // that name opens, the name is the key text itself.
    const platform::ReadResult file = platform::ReadFile(Filename, kMaxKeyFileBytes);
    KeySource failed_at = KeySource::None;
    auto result = LoadPrivateKey(file.opened ? std::span<const std::uint8_t>(file.bytes) : BytesOf(Filename),
                                 !file.opened, passphrase, &failed_at);
    if (result) {
        if (auto admitted = Impl::Admit(result->key); !admitted) result = std::move(admitted).error();
    }
    if (!result) {
        impl_->last_error = std::move(result).error();
        const bool library_stage =
            failed_at == KeySource::Pem || failed_at == KeySource::Pkcs12 || failed_at == KeySource::Pkcs8Der;
        return LoadStatus(*impl_->last_error, library_stage);
    }
    const KeySource stage = result->source;
    impl_->Install(std::move(result->key));
    if (source != nullptr) *source = stage;
    return IsForeignFormat(stage) ? kOkForeignFormat : kOk;
}

Status Keys::Save(std::int32_t KeyType, std::string_view Filename,
                  std::optional<std::string_view> Password) const {
    const std::string_view passphrase = Password.value_or(std::string_view());
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength) return kErrPasswordTooShort;

    Result<platform::AtomicFile> file =
        platform::AtomicFile::Create(Filename, platform::FileMode::Private, platform::Replace::MayReplace);
    if (!file) return kErrCreateFile;
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    SecureString text;
    if (const Status status = PemPrivateKeyText(*this, KeyType, passphrase, text); status != kOk) {
        return status;
    }
    return WriteFileText(*file, text);
}

Status Keys::SaveAs(std::int32_t KeyType, std::string_view Filename, std::int32_t Format,
                    std::optional<std::string_view> Password) const {
    const std::string_view passphrase = Password.value_or(std::string_view());
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength) return kErrPasswordTooShort;

    Result<platform::AtomicFile> file =
        platform::AtomicFile::Create(Filename, platform::FileMode::Private, platform::Replace::MayReplace);
    if (!file) return kErrCreateFile;
    SecureString text;
    if (const Status status = PrivateKeyText(*this, KeyType, Format, passphrase, text); status != kOk)
        return status;
    return WriteFileText(*file, text);
}

Status Keys::PublicKeyLoad(std::string_view Filename) {
    if (Filename.empty()) return kErrOpenFile;
    const platform::ReadResult file = platform::ReadFile(Filename, kMaxKeyFileBytes);
    if (!file.opened) return kErrImport;
    impl_->last_error.reset();
    // PEM "PUBLIC KEY" (as it always was), PKCS#1, RFC 4716, an OpenSSH line
    // and an SSH1 line; the key goes in as public only.
    auto read = ReadPublicKeyText(file.bytes);
    if (read) {
        if (auto admitted = Impl::Admit(read->key); !admitted) read = std::move(admitted).error();
    }
    if (!read) {
        impl_->last_error = std::move(read).error();
        return LoadStatus(*impl_->last_error, true);
    }
    impl_->Install(std::move(read->key));
    return kOk;
}

Status Keys::PublicKeySave(std::int32_t KeyType, std::string_view Filename) const {
    Result<platform::AtomicFile> file =
        platform::AtomicFile::Create(Filename, platform::FileMode::Public, platform::Replace::MayReplace);
    if (!file) return kErrCreateFile;
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    std::string text;
    if (const Status status = PemPublicKeyText(*this, KeyType, text); status != kOk) return status;
    return WriteFileText(*file, text);
}

}  // namespace varnel
