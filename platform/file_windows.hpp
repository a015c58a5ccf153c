// Files on Windows, through the wide (UTF-16) Win32 calls. The library and
// the program take file names as UTF-8 on Windows; they are converted here,
// never through the ANSI code page, so every name the system can hold can
// be read and written.
//
// Reads take disk files only: a device (CON, NUL, COM1), a pipe or a
// socket is refused, so a read never waits for input that may not come.
// Writes go to a temporary file created exclusively beside the target and
// are moved over it in one step once they are on the disk; a private file
// carries an access list that lets its owner alone in (the Windows form of
// mode 0600).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// The UTF-16 form of a UTF-8 name; none when it is empty, holds a NUL or is
// no valid UTF-8.
std::optional<std::wstring> WideName(std::string_view utf8);
// UTF-8 from UTF-16; the empty text when the input holds unpaired halves.
std::string Utf8FromWide(std::wstring_view wide);

enum class ReadResult {
    Read,              // the whole file (or as much as the sink took)
    NoSuchFile,        // nothing of that name, or the name is none
    IsDirectory,       // a folder
    PermissionDenied,  // the access list or a sharing lock keeps it closed
    NotADiskFile,      // a device, a pipe or a socket: refused unread
    Failed,            // a read error
};

// Hands the file's bytes to `sink` in chunks until the end of the file or
// until `sink` returns false. The chunks are wiped after use.
ReadResult ReadNamedFile(std::string_view name,
                         const std::function<bool(std::span<const std::uint8_t>)>& sink);

// A security descriptor whose access list lets the current user alone in
// (every right on the object), protected from the entries its folder hands
// down: the Windows form of mode 0600 (or 0700 for a folder).
class OwnerOnlyDescriptor {
public:
    // False when the user's identity cannot be read from the process token.
    bool Build();
    // For CreateFileW or CreateDirectoryW; valid while this object lives.
    SECURITY_ATTRIBUTES* Attributes() noexcept;

private:
    std::vector<std::uint8_t> sid_;
    std::vector<std::uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

enum class Privacy {
    OwnerOnly,  // only the current user has access, nothing inherited
    Inherited,  // the access list that the folder gives new files
};

// A file written under a fresh name beside `target`, then moved over the
// target. Never opens the target itself and never follows a link at the
// temporary name (it is created exclusively). Removed unless committed.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;

    // Creates the temporary file in the target's folder; false (with
    // GetLastError set) when the folder cannot take it.
    bool Open(const std::wstring& target, Privacy privacy);

    const std::wstring& temporary_name() const noexcept { return temporary_; }
    bool Write(std::span<const std::uint8_t> bytes);

    // Flushes the file to the disk, closes it and moves it to the target:
    // over an existing file when `replace`, else only where nothing exists
    // (an existing target then stays and the call fails with
    // ERROR_ALREADY_EXISTS). False when any step fails.
    bool Commit(bool replace);

    // Closes the handle and deletes the temporary file.
    void Discard() noexcept;

private:
    std::wstring target_;
    std::wstring temporary_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The file a name leads to: itself, or what a link there points to. None
// when nothing exists there (GetLastError ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND) or it cannot be examined.
struct ExistingFile {
    std::wstring resolved;
    DWORD attributes = 0;
    bool disk_file = false;  // a file on a disk, not a device or a pipe
    bool writable = false;   // opens for writing (access list and attribute)
};
std::optional<ExistingFile> Examine(const std::wstring& name);

// Gives `name` the access list its folder gives new files, in place of the
// one it has (after an owner-only temporary becomes a public file).
bool UseInheritedAccess(const std::wstring& name);

// The message of a Win32 error code, in UTF-8, without the line end.
std::string ErrorText(DWORD code);

}  // namespace varnel::platform
