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

struct AtomicFileWriter::State {
    AtomicFile file;
};

AtomicFileWriter::AtomicFileWriter(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept = default;
AtomicFileWriter::~AtomicFileWriter() = default;

Result<AtomicFileWriter> AtomicFileWriter::Create(std::string_view path, FilePermissions permissions,
                                                  bool replace) {
    auto file = AtomicFile::Create(
        path, permissions == FilePermissions::OwnerOnly ? FileMode::Private : FileMode::Public,
        replace ? Replace::MayReplace : Replace::MustNotExist);
    if (!file) return std::move(file).error();
    return AtomicFileWriter(std::make_unique<State>(State{std::move(*file)}));
}

Outcome AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) { return state_->file.Write(bytes); }

Outcome AtomicFileWriter::Commit() { return state_->file.Commit(); }

}  // namespace varnel
