// Files, the one way the library and the command line reach them: reading a
// named file within a bound, and writing a file so that its readers see
// either the old content or the whole new one, never a part.
//
// One implementation per system beside this header (file_posix.cpp); the
// interface holds no system type, so a caller compiles the same everywhere.
//
// What the writer guarantees, and why:
// - It never follows a symbolic link at the target: a target that is one is
//   refused (Reason::IsSymlink). Following it would let whoever can plant
//   a link (in a shared, sticky folder, say) choose which file a key
//   replaces; the kernel's protected-symlinks rule does not apply to a
//   rename. Links in the folders above the target are resolved as usual.
// - The new content goes to a temporary file created exclusively beside the
//   target (mode 0600, a random name, never a link), written and synced
//   through its descriptor, then renamed over the target, and the folder is
//   synced. The temporary is never reopened by name.
// - A temporary that is not committed is removed: on failure, on
//   destruction, and (once InstallSignalCleanup has run) when SIGINT,
//   SIGTERM or SIGHUP ends the process.
// - A directory, device, FIFO or socket at the target is refused, as is an
//   existing file the caller may not write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel::platform {

// Errors are the component's own (varnel/result.hpp): the reason says what
// stopped the work (NotFound, PermissionDenied, IsDirectory, IsSymlink,
// NotRegularFile, Exists, EmptyFile, LimitExceeded, Io), the detail the step
// that failed and the system's words for its error ("cannot write: No space
// left on device"). No file name is in them: the caller knows which it gave.

// The system's handle of an open file (a descriptor here, a HANDLE on
// Windows), closed when the owner goes. The one owner of such handles.
class UniqueFd {
public:
#if defined(_WIN32)
    using Native = void*;
#else
    using Native = int;
#endif

    UniqueFd() noexcept;
    explicit UniqueFd(Native handle) noexcept : handle_(handle) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : handle_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }

    explicit operator bool() const noexcept;
    // For code that talks to the system itself (the command line's terminal
    // and in-memory files); the owner keeps the handle.
    Native get() const noexcept { return handle_; }
    Native Release() noexcept;
    // False when the system reports an error on closing (data not written).
    bool Close() noexcept;

private:
    Native handle_;
};

// What ReadFile gives. `opened` tells a name that named something which
// opened (its content, maybe none, is what the name stands for) from one that
// names nothing that could be opened (NotFound, PermissionDenied, a name the
// system refuses): the library's Load then takes the name as key text.
// Besides the errors of the system: IsDirectory, NotRegularFile, EmptyFile
// (opened, and no byte in it) and LimitExceeded (more than `limit` bytes).
struct ReadResult {
    // The content. With LimitExceeded, its first `limit` bytes; with Io, what was
    // read before the error (a reader that must not act on part of a file
    // checks `error`).
    SecureBytes bytes;
    std::optional<Error> error;
    bool opened = false;

    bool ok() const noexcept { return !error; }
};

// Reads the file `name` in one pass, at most `limit` bytes of it. A FIFO or
// terminal is read too (to its end or the limit), but a FIFO that has no
// writer, or a device that is no terminal, is NotRegularFile and not read: it
// would wait forever or never end. A name holding a NUL byte names no file.
ReadResult ReadFile(std::string_view name, std::size_t limit);

enum class FileMode {
    Private,  // 0600: private keys
    Public,   // 0644 less the process umask: public keys
};

enum class Replace {
    MayReplace,    // an existing regular file at the target is replaced
    MustNotExist,  // anything at the target refuses the write
};

// The checks a write makes of its target before anything is created: for a
// caller that wants to refuse early, before slow work.
Outcome CheckTarget(std::string_view target, Replace policy);

// A new file for `target`, put in its place only by Commit.
class AtomicFile {
public:
    static Result<AtomicFile> Create(std::string_view target, FileMode mode, Replace policy);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // an uncommitted temporary is removed

    Outcome Write(std::span<const std::uint8_t> bytes);
    Outcome Write(std::string_view text) {
        return Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    // Syncs the content and renames it over the target. On failure the
    // target is as it was and the temporary is removed.
    Outcome Commit();

    // Commits several files as one: each target is checked and the content
    // of each synced before any is replaced, and when a later rename fails
    // the earlier targets get their old files back. A file that was already
    // committed, failed or moved from is refused. On failure every file is
    // discarded and `which`, when given, receives the index of the file that
    // stopped the commit.
    static Outcome CommitAll(std::span<AtomicFile* const> files, std::size_t* which = nullptr);
    static Outcome CommitAll(std::initializer_list<AtomicFile*> files, std::size_t* which = nullptr) {
        return CommitAll(std::span<AtomicFile* const>(files.begin(), files.size()), which);
    }

    const std::string& target() const noexcept;

private:
    friend class Rewrite;
    struct State;
    explicit AtomicFile(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

struct RewriteRules {
    // A file with other hard links is refused unless this is set: replacing
    // it gives this name a new file and leaves the others the old content.
    bool break_hard_links = false;
    // The content replaced stays beside the file as TARGET.old (replacing
    // an older one).
    bool keep_old = false;
    // The new file is owner-only whatever the old one's mode or access list
    // (its owner and group are still kept).
    bool owner_only = false;
    // A symbolic link at the target is followed: the file it names is
    // rewritten (its .old beside it) and the link stays. Otherwise a link
    // is refused, as the writer refuses one.
    bool follow_symlink = false;
};

// A file read in order to be written again in its place (a key under a new
// pass phrase, a known_hosts file less a line). Open reads it, bounded, and
// holds an advisory lock on it (flock; on Windows a lock past its end) until
// the rewrite goes: a second rewrite of the same file is refused
// (Reason::Changed) rather than made to wait. Replace writes the new content
// through the atomic writer, with the file's owner, group and mode (its
// access list on Windows), and only when the name still holds the file that
// was read, unchanged (same file, size and time of change): a file changed
// or moved into place meanwhile is refused (Reason::Changed), never lost.
// An owner or group the process cannot give the new file refuses the
// replacement (Reason::PermissionDenied). A symbolic link is refused as the
// writer refuses it; a file with other hard links unless the rules allow it
// (Reason::HardLinked).
// Stream opens the file the same way without reading it: the caller reads
// it in pieces (Read) and writes the new content in pieces (Write), then
// Commit puts it in place under the same checks; a file of any length
// costs the caller's pieces of memory, not the file's length. Dropping the
// rewrite before Commit leaves the file as it was.
class Rewrite {
public:
    static Result<Rewrite> Open(std::string_view target, std::size_t limit, RewriteRules rules = {});
    static Result<Rewrite> Stream(std::string_view target, std::size_t limit, RewriteRules rules = {});

    Rewrite(Rewrite&& other) noexcept;
    Rewrite& operator=(Rewrite&&) = delete;
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    ~Rewrite();  // the lock is released, an uncommitted new content dropped

    // What Open read; empty for a stream.
    const SecureBytes& content() const noexcept;
    // The file rewritten: the target, or the file its link names.
    const std::string& target() const noexcept;

    // A stream's next bytes, 0 at the end; LimitExceeded past `limit`.
    Result<std::size_t> Read(std::span<std::uint8_t> into);
    // A piece of the new content. A failure drops it all.
    Outcome Write(std::span<const std::uint8_t> bytes);
    Outcome Write(std::string_view text) {
        return Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Once: the file replaced by what was written, synced, the lock then
    // released. On failure the file is as it was read.
    Outcome Commit();
    // Write and Commit in one.
    Outcome Replace(std::span<const std::uint8_t> bytes);

private:
    struct State;
    explicit Rewrite(std::unique_ptr<State> state) noexcept;
    static Result<Rewrite> Start(std::string_view target, std::size_t limit, RewriteRules rules, bool read);
    std::unique_ptr<State> state_;
};

// Makes every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, ...) remove the temporaries of the writers
// that are open when it arrives, then end the process as the signal would.
// For programs: the library installs no signal handler of its own. Call it
// once, early, before any thread starts. On POSIX systems the handlers are
// set when the first temporary gets its name (a run that writes no file
// sets none), for the signals whose action is still the default then.
void InstallSignalCleanup();

// Standard output, written directly (no buffer of the C library keeps a copy
// of a secret written there).
Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes);
inline Outcome WriteStandardOutput(std::string_view text) {
    return WriteStandardOutput({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
bool StandardOutputIsTerminal() noexcept;

}  // namespace varnel::platform
