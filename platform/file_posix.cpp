// platform/file.hpp and the writer's system calls (file_system.hpp) on
// POSIX systems, Linux first (O_TMPFILE, /proc).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace varnel::platform {
namespace {

// A named file is read in chunks that start at this size (a key file fits in
// one) and double while reads fill them; a regular file's size is known
// up front and read in one.
constexpr std::size_t kFirstReadChunk = std::size_t{16} * 1024;
// Random bytes in a temporary's name (128 bits: no name is ever guessed),
// and tries before creating one gives up (a clash means a name was taken).
constexpr std::size_t kTempNameRandom = 16;
constexpr int kTempNameAttempts = 16;
constexpr char kTempPrefix[] = ".varnel-";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kBackupSuffix[] = ".old";
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kPublicMode = 0644;
// Temporaries that can be open at once and still be removed by the signal
// handler: the command line has two at most; a program writing more keys at
// once than this has the rest removed on failure and destruction only.
constexpr std::size_t kSignalSlots = 32;
// Room for a temporary's name in a slot: prefix, hex digits, suffix, NUL.
constexpr std::size_t kSlotNameSize = sizeof kTempPrefix + 2 * kTempNameRandom + sizeof kTempSuffix;
// The signals whose default action ends the process (POSIX's "T" and "A"
// signals; the real-time ones are added at run time), less SIGKILL and
// SIGSTOP, which no handler sees. A temporary without a name is left by none
// of them, nor by SIGKILL; the named one of a file system without such files
// is removed by the handler.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Raised by the faulting instruction itself: never held back (holding them
// is undefined), only handled.
bool IsSynchronous(int signo) {
    return signo == SIGILL || signo == SIGTRAP || signo == SIGBUS || signo == SIGFPE || signo == SIGSEGV ||
           signo == SIGSYS;
}

template <class F>
void ForEachCleanupSignal(F&& f) {
    for (const int signo : kCleanupSignals) f(signo);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) f(signo);
#endif
}

std::string SystemText(int error) { return std::error_code(error, std::generic_category()).message(); }

Reason ReasonOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return Reason::NotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return Reason::PermissionDenied;
        case EISDIR:
            return Reason::IsDirectory;
        case EEXIST:
        case ENOTEMPTY:
            return Reason::Exists;
        case ENXIO:
            return Reason::NotRegularFile;
        default:
            return Reason::Io;
    }
}

// The step of a failure, first in an error's detail.
constexpr char kReading[] = "cannot read";
constexpr char kCreating[] = "cannot create a file in its folder";
constexpr char kWriting[] = "cannot write";
constexpr char kPlacing[] = "cannot rename the new file into place";
constexpr char kNotFollowed[] = "not followed: name the file it points to";
constexpr char kNotRegular[] = "a device, a FIFO without a writer or a socket";

Error Fail(Reason reason, std::string detail = {}) { return MakeError(reason, std::move(detail)); }

Error FailErrno(int error, const char* step) {
    return MakeError(ReasonOf(error), std::string(step) + ": " + SystemText(error));
}

bool IsUsableName(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos;
}

// The temporaries the signal handler removes: a fixed table, so that the
// handler reads it without locks or allocation. A slot goes Free -> Filling
// (claimed by one writer) -> Live (the handler may remove it) -> Free.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

struct SignalSlot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[kSlotNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

SignalSlot g_slots[kSignalSlots];

// Asked for by the program (InstallSignalCleanup). The handlers are set when
// the first temporary is registered, so that a run that writes no file
// spends nothing on them.
std::atomic<bool> g_cleanup_asked{false};

void SetCleanupHandlers() noexcept;

void SetAskedCleanupHandlers() noexcept {
    if (!g_cleanup_asked.load()) return;
    static const bool set = (SetCleanupHandlers(), true);
    (void)set;
}

int Register(int folder, const std::string& name) noexcept {
    SetAskedCleanupHandlers();
    if (name.size() >= kSlotNameSize) return -1;
    for (std::size_t i = 0; i < kSignalSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        g_slots[i].folder = folder;
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].state.store(kLive);
        return static_cast<int>(i);
    }
    return -1;
}

void Unregister(int slot) noexcept {
    if (slot >= 0) g_slots[slot].state.store(kFree);
}

// Async-signal-safe: unlinkat and raise only. SA_RESETHAND has put the
// default action back; the signal, held while this runs, is delivered again
// when it returns and ends the process as it would have.
void RemoveTemporariesOnSignal(int signo) {
    const int saved_errno = errno;
    for (SignalSlot& slot : g_slots) {
        if (slot.state.load() == kLive) ::unlinkat(slot.folder, slot.name, 0);
    }
    errno = saved_errno;
    ::raise(signo);
}

// The process umask, read without changing it where the system tells it
// (Linux since 4.7): setting it to read it back would give a file created by
// another thread in between the wrong mode.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::optional<std::string> RandomName(const char* suffix) {
    std::array<unsigned char, kTempNameRandom> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = kTempPrefix;
    for (const unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0F];
    }
    return name + suffix;
}

// "dir/name" as its folder and last component. A target ending in a slash
// (or naming "." or "..") names a folder.
struct PathParts {
    std::string folder;
    std::string name;
};

Result<PathParts> Split(std::string_view target) {
    if (!IsUsableName(target)) return Fail(Reason::NotFound, "no file name");
    const std::size_t slash = target.rfind('/');
    PathParts place;
    place.name = std::string(target.substr(slash == std::string_view::npos ? 0 : slash + 1));
    place.folder = slash == std::string_view::npos ? "."
                   : slash == 0                    ? "/"
                                                   : std::string(target.substr(0, slash));
    if (place.name.empty() || place.name == "." || place.name == "..") {
        return Fail(Reason::IsDirectory);
    }
    return place;
}

Result<UniqueFd> OpenFolder(const PathParts& place) {
    UniqueFd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return FailErrno(errno, kCreating);
    return folder;
}

// What is at `name` in the folder, never through a link. Sets `exists`.
Outcome CheckAt(int folder, const std::string& name, Replace policy, bool& exists) {
    exists = false;
    // A folder that takes no new file (its mode, a read-only or immutable
    // file system) refuses here, before anything is written.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return FailErrno(errno, kCreating);
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return FailErrno(errno, kCreating);
    }
    exists = true;
    if (S_ISLNK(info.st_mode)) return Fail(Reason::IsSymlink, kNotFollowed);
    if (S_ISDIR(info.st_mode)) return Fail(Reason::IsDirectory);
    if (!S_ISREG(info.st_mode)) return Fail(Reason::NotRegularFile, kNotRegular);
    if (policy == Replace::MustNotExist) return Fail(Reason::Exists);
    // A file its owner made read-only is not replaced, as opening it for
    // writing would not be allowed either.
    if (::faccessat(folder, name.c_str(), W_OK, 0) != 0) return FailErrno(errno, kCreating);
    return {};
}

Outcome WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno(errno, kWriting);
        if (n == 0) return Fail(Reason::Io, std::string(kWriting) + ": nothing was written");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// The same file, unchanged: its identity, size and time of last change.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

UniqueFd::UniqueFd() noexcept : handle_(-1) {}
UniqueFd::operator bool() const noexcept { return handle_ >= 0; }
UniqueFd::Native UniqueFd::Release() noexcept { return std::exchange(handle_, -1); }
bool UniqueFd::Close() noexcept {
    if (handle_ < 0) return true;
    const int rc = ::close(std::exchange(handle_, -1));
    // After EINTR the descriptor is closed on Linux; the data may still have
    // been written, but the caller cannot know: report it.
    return rc == 0;
}

namespace {

// The rest of a read once `fd` is open and examined (`info`).
void ReadOpened(int fd, const struct stat& info, std::size_t limit, ReadResult& result) {
    if (S_ISDIR(info.st_mode)) {
        result.error = Fail(Reason::IsDirectory);
        return;
    }
    // A device other than a terminal (/dev/zero, a disk) holds no key text
    // and may never end; a terminal is read as standard input would be.
    if ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && ::isatty(fd) == 0) {
        result.error = Fail(Reason::NotRegularFile, "a device");
        return;
    }

    // One byte past the limit tells a file of exactly `limit` bytes from a
    // larger one.
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::size_t size = 0;
    const bool fifo = S_ISFIFO(info.st_mode);
    if (fifo) {
        // While still non-blocking, a read that finds no writer ends at once.
        result.bytes.resize(std::min(kFirstReadChunk, most));
        const ssize_t n = ::read(fd, result.bytes.data(), result.bytes.size());
        if (n == 0) {
            result.bytes.clear();
            result.error = Fail(Reason::NotRegularFile, "a FIFO without a writer");
            return;
        }
        if (n > 0) size = static_cast<std::size_t>(n);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
    std::size_t chunk = sized ? std::min(static_cast<std::size_t>(info.st_size) + 1, most) : kFirstReadChunk;
    for (;;) {
        if (size == result.bytes.size()) {
            if (size >= most) break;
            // Growth copies into a new buffer; the old one is wiped by the
            // allocator as it is released.
            result.bytes.resize(std::min(size + chunk, most));
            chunk = std::min(2 * chunk, most);
        }
        const ssize_t n = ::read(fd, result.bytes.data() + size, result.bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.bytes.resize(size);
            result.error = FailErrno(errno, kReading);
            return;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    if (size > limit) {
        result.bytes.resize(limit);
        result.error = Fail(Reason::LimitExceeded, "more than " + std::to_string(limit) + " bytes");
        return;
    }
    result.bytes.resize(size);
    if (size == 0) result.error = Fail(Reason::EmptyFile);
}

}  // namespace

ReadResult ReadFile(std::string_view name, std::size_t limit) {
    ReadResult result;
    if (!IsUsableName(name)) {
        result.error = Fail(Reason::NotFound, "no file name");
        return result;
    }
    const std::string path(name);
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for
    // one; the reads themselves block again.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        result.error = FailErrno(errno, kReading);
        return result;
    }
    result.opened = true;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = FailErrno(errno, kReading);
        return result;
    }
    ReadOpened(fd.get(), info, limit, result);
    return result;
}

namespace system {

struct Place {
    UniqueFd folder;
    std::string name;  // the target's last component, in `folder`
};

struct Temporary {
    int folder = -1;  // the place's, which outlives the temporary
    UniqueFd fd;
    std::string name;  // empty for a file without a name (O_TMPFILE)
    int slot = -1;     // the signal handler's record of `name`

    ~Temporary() {
        fd.Close();
        Forget(true);
    }
    void Forget(bool remove) noexcept {
        if (remove && !name.empty()) ::unlinkat(folder, name.c_str(), 0);
        Unregister(slot);
        slot = -1;
        name.clear();
    }
};

struct Original {
    UniqueFd fd;  // the file read, locked
    struct stat info {};
    bool owner_only = false;  // the new file 0600, whatever the old mode
};

void PlaceDeleter::operator()(Place* place) const noexcept { delete place; }
void TemporaryDeleter::operator()(Temporary* temporary) const noexcept { delete temporary; }
void OriginalDeleter::operator()(Original* original) const noexcept { delete original; }

SignalsHeld::SignalsHeld() noexcept {
    static_assert(sizeof(sigset_t) <= sizeof saved_, "room for the saved mask");
    sigset_t held;
    sigemptyset(&held);
    ForEachCleanupSignal([&](int signo) {
        if (!IsSynchronous(signo)) sigaddset(&held, signo);
    });
    ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

Result<PlacePtr> Locate(std::string_view target) {
    Result<PathParts> split = Split(target);
    if (!split) return std::move(split).error();
    Result<UniqueFd> folder = OpenFolder(split.value());
    if (!folder) return std::move(folder).error();
    PlacePtr place(new Place{std::move(folder.value()), std::move(split.value().name)});
    return place;
}

Outcome Examine(const Place& place, Replace policy, bool& exists) {
    return CheckAt(place.folder.get(), place.name, policy, exists);
}

namespace {

// A named temporary, 0600, made exclusively (never an existing file or a
// link) and known to the signal handler from the moment it exists.
Result<TemporaryPtr> NamedTemporary(int folder) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::string> name = RandomName(kTempSuffix);
        if (!name) return FailErrno(errno, kCreating);
        const SignalsHeld held;
        UniqueFd fd(::openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             kTemporaryMode));
        if (!fd) {
            if (errno == EEXIST) continue;
            return FailErrno(errno, kCreating);
        }
        TemporaryPtr temporary(new Temporary);
        temporary->folder = folder;
        temporary->fd = std::move(fd);
        temporary->name = *name;
        temporary->slot = Register(folder, temporary->name);
        return temporary;
    }
    return Fail(Reason::Exists, std::string(kCreating) + ": no free name for a temporary file");
}

// A file without a name gets one: `name` in `folder`, where nothing is
// (EEXIST otherwise). Through /proc (any user), else by descriptor (which
// needs a privilege).
int LinkUnnamed(const Temporary& temporary, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return errno;
#ifdef AT_EMPTY_PATH
    if (::linkat(temporary.fd.get(), "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
#endif
    return errno;
}

// The owner, group and mode of the file read (0600 when `owner_only`). A
// user may give a file any group they are in; only root another owner.
Outcome KeepOwnership(int fd, const struct stat& read, bool owner_only) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return FailErrno(errno, kWriting);
    if ((mine.st_uid != read.st_uid || mine.st_gid != read.st_gid) &&
        ::fchown(fd, read.st_uid, read.st_gid) != 0) {
        const int error = errno;
        return MakeError(error == EPERM ? Reason::PermissionDenied : ReasonOf(error),
                         "cannot give the new file the owner and group of the old one (user " +
                             std::to_string(read.st_uid) + ", group " + std::to_string(read.st_gid) +
                             "): " + SystemText(error));
    }
    if (::fchmod(fd, owner_only ? kTemporaryMode : read.st_mode & 07777) != 0)
        return FailErrno(errno, kWriting);
    return {};
}

}  // namespace

namespace {
std::atomic<bool> g_unnamed{true};
}  // namespace

void UseUnnamedTemporaries(bool use) noexcept { g_unnamed.store(use); }

Result<TemporaryPtr> CreateTemporary(const Place& place, FileMode /*mode: set at the finish*/) {
#ifdef O_TMPFILE
    if (g_unnamed.load()) {
        UniqueFd fd(::openat(place.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kTemporaryMode));
        if (fd) {
            TemporaryPtr temporary(new Temporary);
            temporary->folder = place.folder.get();
            temporary->fd = std::move(fd);
            return temporary;
        }
        // Only a file system (or kernel) without such files falls back to a
        // named one; any other refusal is the folder's.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            return FailErrno(errno, kCreating);
        }
    }
#endif
    return NamedTemporary(place.folder.get());
}

Outcome WriteTemporary(Temporary& temporary, std::span<const std::uint8_t> bytes) {
    return WriteAll(temporary.fd.get(), bytes);
}

void StartWriteback(Temporary& temporary) noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(temporary.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)temporary;
#endif
}

Outcome SetFinalMode(Temporary& temporary, FileMode mode, const Original* keep) {
    const int fd = temporary.fd.get();
    if (keep != nullptr) return KeepOwnership(fd, keep->info, keep->owner_only);
    if (mode == FileMode::Public && ::fchmod(fd, kPublicMode & ~CurrentUmask()) != 0) {
        return FailErrno(errno, kWriting);
    }
    return {};
}

// The data and what finds it (the size): a new file's name and mode reach
// the disk with its folder, synced after the rename.
Outcome SyncTemporary(Temporary& temporary) {
    if (::fdatasync(temporary.fd.get()) != 0) return FailErrno(errno, kWriting);
    return {};
}

Outcome PutTemporary(const Place& place, Temporary& temporary, Replace policy) {
    const int folder = place.folder.get();
    if (temporary.name.empty()) {
        if (policy == Replace::MustNotExist) {
            // Only where nothing is: a link fails on anything at the name.
            if (const int error = LinkUnnamed(temporary, folder, place.name); error != 0) {
                return FailErrno(error, kPlacing);
            }
            temporary.fd.Close();
            return {};
        }
        // A name of its own first (known to the signal handler), renamed
        // over the target.
        int error = EEXIST;
        for (int attempt = 0; attempt < kTempNameAttempts && error == EEXIST; ++attempt) {
            const std::optional<std::string> name = RandomName(kTempSuffix);
            if (!name) return FailErrno(errno, kPlacing);
            error = LinkUnnamed(temporary, folder, *name);
            if (error == 0) {
                temporary.name = *name;
                temporary.slot = Register(folder, temporary.name);
            }
        }
        if (error != 0) return FailErrno(error, kPlacing);
    }
    if (policy == Replace::MayReplace) {
        if (::renameat(folder, temporary.name.c_str(), folder, place.name.c_str()) != 0) {
            return FailErrno(errno, kPlacing);
        }
    } else if (::renameat2(folder, temporary.name.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) !=
               0) {
        // Only where nothing is; a hard link where the file system cannot
        // rename so.
        if (errno != EINVAL && errno != ENOSYS) return FailErrno(errno, kPlacing);
        if (::linkat(folder, temporary.name.c_str(), folder, place.name.c_str(), 0) != 0) {
            return FailErrno(errno, kPlacing);
        }
        ::unlinkat(folder, temporary.name.c_str(), 0);
    }
    temporary.Forget(false);
    temporary.fd.Close();
    return {};
}

Outcome LinkAside(const Place& place, std::string& aside) {
    int error = 0;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::string> backup = RandomName(kBackupSuffix);
        if (!backup) {
            error = errno;
            break;
        }
        if (::linkat(place.folder.get(), place.name.c_str(), place.folder.get(), backup->c_str(), 0) == 0) {
            aside = *backup;
            return {};
        }
        if ((error = errno) != EEXIST) break;
    }
    return MakeError(ReasonOf(error), SystemText(error));
}

bool PutBack(const Place& place, const std::string& aside) {
    return ::renameat(place.folder.get(), aside.c_str(), place.folder.get(), place.name.c_str()) == 0;
}

Outcome RenameAside(const Place& place, const std::string& aside, std::string_view suffix) {
    const std::string name = place.name + std::string(suffix);
    if (::renameat(place.folder.get(), aside.c_str(), place.folder.get(), name.c_str()) != 0) {
        return MakeError(ReasonOf(errno), SystemText(errno));
    }
    return {};
}

void RemoveAside(const Place& place, const std::string& aside) noexcept {
    ::unlinkat(place.folder.get(), aside.c_str(), 0);
}

bool RemoveTarget(const Place& place) noexcept {
    return ::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0;
}

std::string AsideName(const Place& /*place*/, const std::string& aside) { return aside + " beside it"; }

Outcome SyncFolders(std::span<const Place* const> places, std::size_t& which) {
    std::vector<std::pair<dev_t, ino_t>> synced;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const int folder = places[i]->folder.get();
        struct stat info {};
        if (::fstat(folder, &info) == 0) {
            const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
            if (std::find(synced.begin(), synced.end(), id) != synced.end()) continue;
            synced.push_back(id);
        }
        // A file system that cannot sync a folder says EINVAL; nothing more
        // can be done there.
        if (::fsync(folder) != 0 && errno != EINVAL) {
            const int error = errno;
            which = i;
            return MakeError(ReasonOf(error),
                             "the new file is in place, but its folder was not synced: " + SystemText(error));
        }
    }
    return {};
}

Result<OriginalPtr> OpenOriginal(const Place& place, std::size_t limit, const RewriteRules& rules,
                                 SecureBytes* content) {
    const int dir = place.folder.get();
    OriginalPtr original(new Original);
    original->owner_only = rules.owner_only;
    original->fd = UniqueFd(
        ::openat(dir, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!original->fd) {
        if (errno == ELOOP) return Fail(Reason::IsSymlink, kNotFollowed);
        return FailErrno(errno, kReading);
    }
    // The lock first, then what the name holds: a file replaced between the
    // open and the lock (by a rewrite that held it) is not the one locked.
    int locked = 0;
    while ((locked = ::flock(original->fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A file system without locks (some network ones) still has the check
    // of the file's identity at the replacement.
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
        if (errno == EWOULDBLOCK) return Fail(Reason::Changed, "another program is changing it now");
        return FailErrno(errno, kReading);
    }
    struct stat named {};
    if (::fstat(original->fd.get(), &original->info) != 0 ||
        ::fstatat(dir, place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return FailErrno(errno, kReading);
    }
    if (!S_ISREG(original->info.st_mode)) return Fail(Reason::NotRegularFile, kNotRegular);
    if (!SameFile(named, original->info)) return Fail(Reason::Changed, "replaced while it was being opened");
    if (original->info.st_nlink > 1 && !rules.break_hard_links) {
        return Fail(Reason::HardLinked, std::to_string(original->info.st_nlink) +
                                            " names: replacing it would leave the others the old content");
    }
    if (content == nullptr) return original;
    ReadResult read;
    ReadOpened(original->fd.get(), original->info, limit, read);
    if (read.error) return std::move(*read.error);
    *content = std::move(read.bytes);
    return original;
}

Result<std::size_t> ReadOriginal(Original& original, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(original.fd.get(), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return FailErrno(errno, kReading);
    }
}

Outcome StillAsRead(const Place& place, const Original& original) {
    struct stat now {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Fail(Reason::Changed, "removed since it was read; nothing was written");
        return FailErrno(errno, kPlacing);
    }
    if (!SameFile(now, original.info)) {
        return Fail(Reason::Changed,
                    "another file was put in its place, or it was written to, since it was read; nothing was "
                    "written");
    }
    return {};
}

void LetGo(Original& /*original: the lock is kept until the rewrite goes*/) noexcept {}

}  // namespace system

namespace {

void SetCleanupHandlers() noexcept {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ForEachCleanupSignal([&](int signo) { sigaddset(&action.sa_mask, signo); });
    ForEachCleanupSignal([&](int signo) {
        struct sigaction current {};
        // A signal the program was started to ignore (nohup, SIGPIPE ignored
        // by its parent) stays ignored; one that has a handler keeps it.
        if (::sigaction(signo, nullptr, &current) != 0) return;
        if (current.sa_handler != SIG_DFL) return;
        ::sigaction(signo, &action, nullptr);
    });
}

}  // namespace

void InstallSignalCleanup() { g_cleanup_asked.store(true); }

Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes) { return WriteAll(STDOUT_FILENO, bytes); }

bool StandardOutputIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace varnel::platform
