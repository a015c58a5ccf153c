// Reading and writing the files keys live in, as the component's own
// formats do: bounded reads, and writes that replace a file atomically
// (readers see the old content or the whole new one, never a part).
#pragma once

#include <varnel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

// A file opened for reading, or standard input: regular files, pipes and
// terminals are read; a directory, a device or a socket is refused. The
// reads go straight to the system, in the pieces the caller asks for.
class InputFile {
public:
    // NotFound (also for an empty name or one holding a NUL), IsDirectory,
    // PermissionDenied, NotRegularFile (a FIFO without a writer, a device
    // that is no terminal), Io (detail: the system's words).
    static Result<InputFile> Open(std::string_view path);
    // The process's standard input, left open when this goes.
    static Result<InputFile> StandardInput();

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();

    // Up to `room.size()` bytes; 0 at the end. Io (detail: the system's
    // words) when the system refuses the read.
    Result<std::size_t> Read(std::span<std::uint8_t> room);
    // The size of a regular file when it was opened; none for a pipe or a
    // terminal.
    std::optional<std::uint64_t> Size() const noexcept { return size_; }

private:
    // A descriptor, or a HANDLE on Windows.
    InputFile(std::intptr_t handle, bool owned, std::optional<std::uint64_t> size) noexcept
        : handle_(handle), owned_(owned), size_(size) {}
    std::intptr_t handle_;
    bool owned_;
    std::optional<std::uint64_t> size_;
};

#ifdef _WIN32
// Names on Windows: the library takes UTF-8 and the system UTF-16.
// The UTF-16 form of a UTF-8 name; none when it is empty, holds a NUL or is
// no valid UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);
// UTF-8 from UTF-16; the empty text when the input holds unpaired halves.
std::string Utf8FromWide(std::wstring_view wide);
// The system's message for a Win32 error code, in UTF-8, without the line
// end.
std::string SystemErrorText(unsigned long code);
#endif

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

// Whether `path` can take a file written as AtomicFileWriter writes it: what
// Create would refuse (something there and not `replace`, a link, a folder,
// a device, a missing folder), for a check before slow work.
Outcome CheckFileTarget(std::string_view path, bool replace);

// Writes all of `bytes` to standard output (unchanged on Windows: no line
// ending translation).
Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes);
// True when standard output is a terminal.
bool StandardOutputIsTerminal() noexcept;

// Writes `bytes` to `path` through a temporary beside it, synced, then
// renamed into place. Refuses a symbolic link at the target, and an
// existing file unless `replace`.
Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace);

struct RewriteOptions {
    // A file with other hard links is refused (Reason::HardLinked) unless
    // this is set; replacing it then gives this name the new content and
    // leaves the other names the old.
    bool break_hard_links = false;
    // The replaced content is kept beside the file as PATH.old.
    bool keep_old = false;
    // The new file is owner-only (mode 0600; on Windows an access list that
    // lets its owner alone in) whatever the old one allowed, for a file
    // that holds a secret; its owner and group are still kept.
    bool owner_only = false;
    // A symbolic link is followed: the file it names is rewritten (PATH.old
    // beside that file) and the link stays. Otherwise a link is refused.
    bool follow_symlink = false;
};

// A file read in order to be written again in its place: a key under a new
// pass phrase, a known_hosts file less a line.
//
//   auto file = varnel::FileRewrite::Open(path, kLimit);
//   if (!file) return file.error();
//   ... new content from file->Content() ...
//   return file->Replace(new_content);
//
// or, for a file of any length, in pieces:
//
//   auto file = varnel::FileRewrite::OpenStream(path, kLimit);
//   while (... file->Read(piece) gives bytes ...) file->Write(new_piece);
//   return file->Commit();
//
// Open reads the file (at most `limit` bytes) and takes an advisory lock on
// it, held until the FileRewrite goes: a second rewrite of the same file
// meanwhile is refused (Reason::Changed), not made to wait. OpenStream does
// the same without reading it. Replace (or Commit) writes the new content
// atomically, as WriteFileAtomically does, with the file's owner, group and
// mode, and only if the name still holds the file that was read, unchanged
// (same file, size and time of last change): a change made meanwhile by
// anyone is refused (Reason::Changed), never overwritten. An owner or group
// the process cannot give the new file refuses the replacement
// (Reason::PermissionDenied). A symbolic link is refused (Reason::IsSymlink)
// unless the options follow it, as is a file with other hard links unless
// the options allow it (Reason::HardLinked). A refused or failed
// replacement, or a FileRewrite dropped before it, leaves the file as it was
// read.
class FileRewrite {
public:
    static Result<FileRewrite> Open(std::string_view path, std::size_t limit, RewriteOptions options = {});
    static Result<FileRewrite> OpenStream(std::string_view path, std::size_t limit,
                                          RewriteOptions options = {});

    FileRewrite(FileRewrite&& other) noexcept;
    FileRewrite& operator=(FileRewrite&& other) noexcept;
    FileRewrite(const FileRewrite&) = delete;
    FileRewrite& operator=(const FileRewrite&) = delete;
    ~FileRewrite();

    // The bytes read by Open; empty for a stream.
    const SecureBytes& Content() const noexcept;
    // The file rewritten: the path given, or the file its link names.
    const std::string& Path() const noexcept;

    // A stream's next bytes into `into`, 0 at the end; LimitExceeded past
    // the limit.
    Result<std::size_t> Read(std::span<std::uint8_t> into);
    // A piece of the new content; a failure drops all of it.
    Outcome Write(std::span<const std::uint8_t> bytes);
    Outcome Write(std::string_view text) {
        return Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Once: what was written put in place. The lock is released after it,
    // whatever its outcome.
    Outcome Commit();

    // Write and Commit in one.
    Outcome Replace(std::span<const std::uint8_t> bytes);
    Outcome Replace(std::string_view text) {
        return Replace({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

private:
    struct Impl;
    explicit FileRewrite(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnel
