#include <varnel/files.hpp>

#include "platform/file.hpp"

namespace varnel {
using namespace platform;  // NOLINT

Result<SecureBytes> ReadWholeFile(std::string_view path, std::size_t limit) {
    ReadResult read = ReadFile(path, limit);
    if (read.error) return std::move(*read.error);
    return std::move(read.bytes);
}

Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace) {
    auto file = AtomicFile::Create(
        path, permissions == FilePermissions::OwnerOnly ? FileMode::Private : FileMode::Public,
        replace ? Replace::MayReplace : Replace::MustNotExist);
    if (!file) return std::move(file).error();
    if (auto written = file->Write(bytes); !written) return written;
    return file->Commit();
}

struct FileRewrite::Impl {
    Rewrite file;
};

FileRewrite::FileRewrite(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
FileRewrite::FileRewrite(FileRewrite&& other) noexcept = default;
FileRewrite& FileRewrite::operator=(FileRewrite&& other) noexcept = default;
FileRewrite::~FileRewrite() = default;

Result<FileRewrite> FileRewrite::Open(std::string_view path, std::size_t limit, RewriteOptions options) {
    Result<Rewrite> file =
        Rewrite::Open(path, limit, RewriteRules{options.break_hard_links, options.keep_old});
    if (!file) return std::move(file).error();
    return FileRewrite(std::make_unique<Impl>(Impl{std::move(file.value())}));
}

const SecureBytes& FileRewrite::Content() const noexcept {
    static const SecureBytes kNone;
    return impl_ ? impl_->file.content() : kNone;
}

const std::string& FileRewrite::Path() const noexcept {
    static const std::string kNone;
    return impl_ ? impl_->file.target() : kNone;
}

Outcome FileRewrite::Replace(std::span<const std::uint8_t> bytes) {
    if (!impl_) return MakeError(Reason::InvalidArgument, "the file is closed");
    return impl_->file.Replace(bytes);
}

}  // namespace varnel
