// Reading and writing the files keys live in, as the component's own
// formats do: bounded reads, and writes that replace a file atomically
// (readers see the old content or the whole new one, never a part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

// The whole of a file of at most `limit` bytes.
// EmptyFile for a file with no byte, LimitExceeded past the limit.
Result<SecureBytes> ReadWholeFile(std::string_view path, std::size_t limit);

enum class FilePermissions {
    OwnerOnly,  // 0600: private keys
    WorldRead,  // 0644: public keys, certificates, signatures
};

// Writes `bytes` to `path` through a temporary beside it, synced, then
// renamed into place. Refuses a symbolic link at the target, and an
// existing file unless `replace`.
Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace);

// The same for content made in pieces: written to the temporary as it
// comes, put in place only by Commit. A writer that is never committed
// leaves the target as it was and its temporary removed.
class AtomicFileWriter {
public:
    static Result<AtomicFileWriter> Create(std::string_view path, FilePermissions permissions, bool replace);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    Outcome Write(std::span<const std::uint8_t> bytes);
    Outcome Commit();

private:
    struct State;
    explicit AtomicFileWriter(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace varnel
