// Reading and writing the files keys live in, as the component's own
// formats do: bounded reads, and writes that replace a file atomically
// (readers see the old content or the whole new one, never a part).
#pragma once

#include <varnel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

// The whole of a file of at most `limit` bytes.
// EmptyFile for a file with no byte, LimitExceeded past the limit.
Result<SecureBytes> ReadWholeFile(std::string_view path, std::size_t limit);

enum class FilePermissions {
    OwnerOnly,  // 0600: private keys
    WorldRead,  // 0644: public keys, certificates, signatures
};

// A file being written in place of `path`: the bytes go to a temporary
// beside it, which Commit syncs and renames into place. Without Commit (a
// write refused or failed) the temporary goes and `path` is as it was.
class AtomicFileWriter {
public:
    // Refuses a symbolic link at the target, and an existing file unless
    // `replace`; the reasons of the system when the temporary cannot be
    // made.
    static Result<AtomicFileWriter> Create(std::string_view path, FilePermissions permissions, bool replace);

    AtomicFileWriter(AtomicFileWriter&&) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept;
    ~AtomicFileWriter();

    Outcome Write(std::span<const std::uint8_t> bytes);
    Outcome Commit();
    // Commits several files as one: every target is checked before any is
    // renamed into place, so a refusal leaves all of them as they were.
    // `which`, when given, receives the index of the file that failed.
    static Outcome CommitAll(std::span<AtomicFileWriter* const> files, std::size_t* which = nullptr);

private:
    struct State;
    explicit AtomicFileWriter(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// Writes `bytes` to `path` through a temporary beside it, synced, then
// renamed into place. Refuses a symbolic link at the target, and an
// existing file unless `replace`.
Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace);

}  // namespace varnel
