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

}  // namespace varnel
