/*
 * Carries the public file calls over to the platform layer, which does the real work, and hands
 * its errors back unchanged. The classes keep their platform object behind a pointer to a struct
 * defined here, so the public header need not know it. New content goes through Create, Write and
 * then Commit, while a rewrite begins with Open or OpenStream and ends with Commit or Replace.
 * Writers use their pointer untested, whereas a rewrite that has been moved from answers with an
 * error or empty content.
 */
#include <varnel/files.hpp>

#include <vector>

#include "platform/file.hpp"

namespace varnel {

Result<SecureBytes> ReadWholeFile(std::string_view path, std::size_t limit) {
    platform::ReadResult read = platform::ReadFile(path, limit);
    // The error is looked at first, so bytes read before a failure are not handed out as if they
    // were the file.
    if (read.error) return std::move(*read.error);
    return std::move(read.bytes);
}

struct AtomicFileWriter::State {
    platform::AtomicFile file;
};

AtomicFileWriter::AtomicFileWriter(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter::~AtomicFileWriter() = default;

Result<AtomicFileWriter> AtomicFileWriter::Create(std::string_view path, FilePermissions permissions,
                                                  bool replace) {
    // OwnerOnly is the one value that gives a private file; any other value gives the public mode.
    auto file = platform::AtomicFile::Create(
        path,
        permissions == FilePermissions::OwnerOnly ? platform::FileMode::Private : platform::FileMode::Public,
        replace ? platform::Replace::MayReplace : platform::Replace::MustNotExist);
    if (!file) return std::move(file).error();
    return AtomicFileWriter(std::make_unique<State>(State{std::move(*file)}));
}

// state_ is not tested here or in Commit, so a moved-from writer must not be used.
Outcome AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) { return state_->file.Write(bytes); }

Outcome AtomicFileWriter::Commit() { return state_->file.Commit(); }

Outcome AtomicFileWriter::CommitAll(std::span<AtomicFileWriter* const> files, std::size_t* which) {
    std::vector<platform::AtomicFile*> platform_files;
    platform_files.reserve(files.size());
    // The list keeps the order of `files`, so a position in one is the same position in the other.
    // Each pointer must be non-null and its writer not moved from.
    for (AtomicFileWriter* writer : files) platform_files.push_back(&writer->state_->file);
    return platform::AtomicFile::CommitAll(platform_files, which);
}

Outcome CheckFileTarget(std::string_view path, bool replace) {
    return platform::CheckTarget(path,
                                 replace ? platform::Replace::MayReplace : platform::Replace::MustNotExist);
}

Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    return platform::WriteStandardOutput(bytes);
}

bool StandardOutputIsTerminal() noexcept { return platform::StandardOutputIsTerminal(); }

Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace) {
    auto file = AtomicFileWriter::Create(path, permissions, replace);
    if (!file) return std::move(file).error();
    // A failed write returns before Commit, and the writer is destroyed uncommitted.
    if (auto written = file->Write(bytes); !written) return written;
    return file->Commit();
}

struct FileRewrite::Impl {
    platform::Rewrite file;
};

FileRewrite::FileRewrite(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
FileRewrite::FileRewrite(FileRewrite&& other) noexcept = default;
FileRewrite& FileRewrite::operator=(FileRewrite&& other) noexcept = default;
FileRewrite::~FileRewrite() = default;

namespace {

// The values go in by position, so their order here must follow the order of the fields in
// RewriteRules.
platform::RewriteRules RulesOf(const RewriteOptions& options) {
    return platform::RewriteRules{options.break_hard_links, options.keep_old, options.owner_only,
                                  options.follow_symlink};
}

}  // namespace

Result<FileRewrite> FileRewrite::Open(std::string_view path, std::size_t limit, RewriteOptions options) {
    Result<platform::Rewrite> file = platform::Rewrite::Open(path, limit, RulesOf(options));
    if (!file) return std::move(file).error();
    return FileRewrite(std::make_unique<Impl>(Impl{std::move(file.value())}));
}

// Differs from Open in starting the platform's Stream instead of its Open; the rules and the limit
// are passed the same way.
Result<FileRewrite> FileRewrite::OpenStream(std::string_view path, std::size_t limit,
                                            RewriteOptions options) {
    Result<platform::Rewrite> file = platform::Rewrite::Stream(path, limit, RulesOf(options));
    if (!file) return std::move(file).error();
    return FileRewrite(std::make_unique<Impl>(Impl{std::move(file.value())}));
}

const SecureBytes& FileRewrite::Content() const noexcept {
    // The method returns a reference, so the empty value for a moved-from object must outlive the
    // call; a local would dangle.
    static const SecureBytes kNone;
    return impl_ ? impl_->file.content() : kNone;
}

const std::string& FileRewrite::Path() const noexcept {
    static const std::string kNone;
    return impl_ ? impl_->file.target() : kNone;
}

namespace {

// Shared by the calls below for an object whose impl_ was moved away. Commit does not reset impl_,
// so this error does not tell that a file was committed.
Error Closed() { return MakeError(Reason::InvalidArgument, "the file is closed"); }

}  // namespace

Result<std::size_t> FileRewrite::Read(std::span<std::uint8_t> into) {
    if (!impl_) return Closed();
    return impl_->file.Read(into);
}

Outcome FileRewrite::Write(std::span<const std::uint8_t> bytes) {
    if (!impl_) return Closed();
    return impl_->file.Write(bytes);
}

Outcome FileRewrite::Commit() {
    if (!impl_) return Closed();
    return impl_->file.Commit();
}

Outcome FileRewrite::Replace(std::span<const std::uint8_t> bytes) {
    if (!impl_) return Closed();
    return impl_->file.Replace(bytes);
}

}  // namespace varnel
