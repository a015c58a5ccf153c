// platform/file.hpp on POSIX systems (Linux first: memfd names, /proc).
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
// The signals that end a program whose temporaries are then removed.
constexpr std::array<int, 3> kCleanupSignals{SIGINT, SIGTERM, SIGHUP};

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

// Signals that would end the program are held back while temporaries are
// created and files renamed: a signal in between would leave a temporary the
// handler does not know of, or one file of a pair replaced and not the other.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int signo : kCleanupSignals) sigaddset(&held, signo);
        ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_{};
};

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

int Register(int folder, const std::string& name) noexcept {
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
struct Place {
    std::string folder;
    std::string name;
};

Result<Place> Split(std::string_view target) {
    if (!IsUsableName(target)) return Fail(Reason::NotFound, "no file name");
    const std::size_t slash = target.rfind('/');
    Place place;
    place.name = std::string(target.substr(slash == std::string_view::npos ? 0 : slash + 1));
    place.folder = slash == std::string_view::npos ? "."
                   : slash == 0                    ? "/"
                                                   : std::string(target.substr(0, slash));
    if (place.name.empty() || place.name == "." || place.name == "..") {
        return Fail(Reason::IsDirectory);
    }
    return place;
}

Result<UniqueFd> OpenFolder(const Place& place) {
    UniqueFd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return FailErrno(errno, kCreating);
    return folder;
}

// What is at `name` in the folder, never through a link. Sets `exists`.
Outcome CheckAt(int folder, const std::string& name, Replace policy, bool& exists) {
    exists = false;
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

struct AtomicFile::State {
    std::string target;  // as the caller named it
    std::string name;    // its last component, in `folder`
    UniqueFd folder;
    UniqueFd fd;       // the temporary, until its content is synced
    std::string temp;  // the temporary's name in `folder`; empty once gone
    FileMode mode = FileMode::Private;
    Replace policy = Replace::MayReplace;
    int slot = -1;      // the signal handler's record of `temp`
    bool done = false;  // committed or failed: no more writes
    // A rewrite: the file read (its identity, owner, group and mode), which
    // must still be at the target when the new one replaces it.
    std::optional<struct stat> read;

    ~State() { Discard(); }

    void Discard() noexcept {
        fd.Close();
        if (!temp.empty()) ::unlinkat(folder.get(), temp.c_str(), 0);
        Unregister(slot);
        slot = -1;
        temp.clear();
        done = true;
    }

    // The content on the disk with its final mode, the descriptor closed.
    Outcome Finish() {
        if (read) {
            if (Outcome kept = KeepOwnership(); !kept) return kept;
        }
        if (::fsync(fd.get()) != 0) return FailErrno(errno, kWriting);
        if (mode == FileMode::Public && ::fchmod(fd.get(), kPublicMode & ~CurrentUmask()) != 0) {
            return FailErrno(errno, kWriting);
        }
        if (!fd.Close()) return FailErrno(errno, kWriting);
        return {};
    }

    // The owner, group and mode of the file read. The group first: a user may
    // give a file any group they are in, and only root another owner.
    Outcome KeepOwnership() {
        struct stat mine {};
        if (::fstat(fd.get(), &mine) != 0) return FailErrno(errno, kWriting);
        if ((mine.st_uid != read->st_uid || mine.st_gid != read->st_gid) &&
            ::fchown(fd.get(), read->st_uid, read->st_gid) != 0) {
            const int error = errno;
            return MakeError(error == EPERM ? Reason::PermissionDenied : ReasonOf(error),
                             "cannot give the new file the owner and group of the old one (user " +
                                 std::to_string(read->st_uid) + ", group " + std::to_string(read->st_gid) +
                                 "): " + SystemText(error));
        }
        if (::fchmod(fd.get(), read->st_mode & 07777) != 0) return FailErrno(errno, kWriting);
        return {};
    }

    // For a rewrite: the target still the file that was read, as it was.
    Outcome StillAsRead() const {
        struct stat now {};
        if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return Fail(Reason::Changed, "removed since it was read; nothing was written");
            return FailErrno(errno, kPlacing);
        }
        if (!SameFile(now, *read)) {
            return Fail(Reason::Changed,
                        "another file was put in its place, or it was written to, since it "
                        "was read; nothing was written");
        }
        return {};
    }

    // The temporary in the target's place.
    Outcome Put() {
        if (policy == Replace::MayReplace) {
            if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
                return FailErrno(errno, kPlacing);
            }
        } else {
            // Only where nothing is: no window in which a file that appeared
            // meanwhile is overwritten. A hard link where the file system
            // cannot rename so.
            if (::renameat2(folder.get(), temp.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno != EINVAL && errno != ENOSYS) return FailErrno(errno, kPlacing);
                if (::linkat(folder.get(), temp.c_str(), folder.get(), name.c_str(), 0) != 0) {
                    return FailErrno(errno, kPlacing);
                }
                ::unlinkat(folder.get(), temp.c_str(), 0);
            }
        }
        temp.clear();
        Unregister(slot);
        slot = -1;
        done = true;
        return {};
    }
};

Outcome CheckTarget(std::string_view target, Replace policy) {
    Result<Place> place = Split(target);
    if (!place) return place.error();
    Result<UniqueFd> folder = OpenFolder(place.value());
    if (!folder) return folder.error();
    bool exists = false;
    return CheckAt(folder.value().get(), place.value().name, policy, exists);
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile::~AtomicFile() = default;

const std::string& AtomicFile::target() const noexcept {
    static const std::string kNone;
    return state_ ? state_->target : kNone;
}

Result<AtomicFile> AtomicFile::Create(std::string_view target, FileMode mode, Replace policy) {
    Result<Place> place = Split(target);
    if (!place) return place.error();
    Result<UniqueFd> folder = OpenFolder(place.value());
    if (!folder) return folder.error();
    bool exists = false;
    if (Outcome checked = CheckAt(folder.value().get(), place.value().name, policy, exists); !checked) {
        return checked.error();
    }

    auto state = std::make_unique<State>();
    state->target = std::string(target);
    state->name = std::move(place.value().name);
    state->folder = std::move(folder.value());
    state->mode = mode;
    state->policy = policy;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::string> temp = RandomName(kTempSuffix);
        if (!temp) return FailErrno(errno, kCreating);
        const SignalsHeld held;
        UniqueFd fd(::openat(state->folder.get(), temp->c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTemporaryMode));
        if (!fd) {
            if (errno == EEXIST) continue;
            return FailErrno(errno, kCreating);
        }
        state->fd = std::move(fd);
        state->temp = *temp;
        state->slot = Register(state->folder.get(), state->temp);
        return AtomicFile(std::move(state));
    }
    return Fail(Reason::Exists, std::string(kCreating) + ": no free name for a temporary file");
}

Outcome AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->done) return Fail(Reason::InvalidArgument, "the file is closed");
    Outcome written = WriteAll(state_->fd.get(), bytes);
    if (!written) state_->Discard();
    return written;
}

Outcome AtomicFile::Commit() { return CommitAll({this}); }

Outcome AtomicFile::CommitAll(std::span<AtomicFile* const> files, std::size_t* which) {
    std::vector<State*> states;
    std::size_t failed = 0;
    auto stop = [&](std::size_t index, Error error) -> Outcome {
        for (AtomicFile* file : files) {
            if (file != nullptr && file->state_) file->state_->Discard();
        }
        if (which != nullptr) *which = index;
        return error;
    };
    for (AtomicFile* file : files) {
        if (file == nullptr || !file->state_ || file->state_->done) {
            return stop(states.size(), Fail(Reason::InvalidArgument, "the file is closed"));
        }
        states.push_back(file->state_.get());
    }
    for (State* s : states) {
        if (Outcome finished = s->Finish(); !finished) return stop(failed, std::move(finished).error());
        ++failed;
    }

    const SignalsHeld held;
    // Every target is checked again (something may have appeared there since
    // Create). With several files, each existing target is also kept under a
    // second name, a hard link beside it: the old file stays whole in its
    // folder while the new ones go in, and goes back with one rename when a
    // later one fails. Links are dropped once all are in. The signals held
    // here cannot interrupt this; a crash of the machine may leave such a
    // link (.varnel-*.old, the old file), never a half-written key.
    std::vector<std::string> backups(states.size());
    auto drop_backups = [&](std::size_t from) {
        for (std::size_t i = from; i < states.size(); ++i) {
            if (!backups[i].empty()) ::unlinkat(states[i]->folder.get(), backups[i].c_str(), 0);
            backups[i].clear();
        }
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        State& s = *states[i];
        bool exists = false;
        if (Outcome checked = CheckAt(s.folder.get(), s.name, s.policy, exists); !checked) {
            drop_backups(0);
            return stop(i, std::move(checked).error());
        }
        if (s.read) {
            if (Outcome same = s.StillAsRead(); !same) {
                drop_backups(0);
                return stop(i, std::move(same).error());
            }
        }
        if (!exists || states.size() == 1) continue;
        int error = 0;
        for (int attempt = 0; attempt < kTempNameAttempts && backups[i].empty(); ++attempt) {
            const std::optional<std::string> backup = RandomName(kBackupSuffix);
            if (!backup) {
                error = errno;
                break;
            }
            if (::linkat(s.folder.get(), s.name.c_str(), s.folder.get(), backup->c_str(), 0) == 0) {
                backups[i] = *backup;
            } else if ((error = errno) != EEXIST) {
                break;
            }
        }
        if (backups[i].empty()) {
            drop_backups(0);
            return stop(
                i, MakeError(ReasonOf(error),
                             "cannot keep the old file while the others are replaced: " + SystemText(error)));
        }
    }

    for (std::size_t i = 0; i < states.size(); ++i) {
        Outcome put = states[i]->Put();
        if (put) continue;
        Error error = std::move(put).error();
        // The files already in place make way for the old ones again: the
        // kept link renamed back, or the new file removed where none was.
        for (std::size_t j = 0; j < i; ++j) {
            State& s = *states[j];
            const bool restored = backups[j].empty() ? ::unlinkat(s.folder.get(), s.name.c_str(), 0) == 0
                                                     : ::renameat(s.folder.get(), backups[j].c_str(),
                                                                  s.folder.get(), s.name.c_str()) == 0;
            if (!restored) {
                error.detail += "; " + s.target + " was replaced and could not be put back" +
                                (backups[j].empty() ? "" : " (the old file is " + backups[j] + " beside it)");
            }
            backups[j].clear();  // restored, or kept for the user
        }
        drop_backups(i);
        return stop(i, std::move(error));
    }
    drop_backups(0);
    // The renames themselves on the disk. A file system that cannot sync a
    // folder says EINVAL; nothing more can be done there.
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (::fsync(states[i]->folder.get()) != 0 && errno != EINVAL) {
            const int error = errno;
            if (which != nullptr) *which = i;
            return MakeError(ReasonOf(error),
                             "the new file is in place, but its folder was not synced: " + SystemText(error));
        }
    }
    return {};
}

struct Rewrite::State {
    std::string target;
    RewriteRules rules;
    UniqueFd fd;  // the file read, locked
    struct stat info {};
    SecureBytes content;
    bool done = false;
};

Rewrite::Rewrite(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Rewrite::Rewrite(Rewrite&& other) noexcept = default;
Rewrite::~Rewrite() = default;

const SecureBytes& Rewrite::content() const noexcept {
    static const SecureBytes kNone;
    return state_ ? state_->content : kNone;
}

const std::string& Rewrite::target() const noexcept {
    static const std::string kNone;
    return state_ ? state_->target : kNone;
}

Result<Rewrite> Rewrite::Open(std::string_view target, std::size_t limit, RewriteRules rules) {
    Result<Place> place = Split(target);
    if (!place) return place.error();
    Result<UniqueFd> folder = OpenFolder(place.value());
    if (!folder) return folder.error();
    const int dir = folder.value().get();
    const std::string& name = place.value().name;
    bool exists = false;
    if (Outcome checked = CheckAt(dir, name, Replace::MayReplace, exists); !checked) return checked.error();
    if (!exists) return Fail(Reason::NotFound);

    auto state = std::make_unique<State>();
    state->target = std::string(target);
    state->rules = rules;
    state->fd =
        UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!state->fd) {
        if (errno == ELOOP) return Fail(Reason::IsSymlink, kNotFollowed);
        return FailErrno(errno, kReading);
    }
    // The lock first, then what the name holds: a file replaced between the
    // open and the lock (by a rewrite that held it) is not the one locked.
    int locked = 0;
    while ((locked = ::flock(state->fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A file system without locks (some network ones) still has the check
    // of the file's identity at the replacement.
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
        if (errno == EWOULDBLOCK) return Fail(Reason::Changed, "another program is changing it now");
        return FailErrno(errno, kReading);
    }
    struct stat named {};
    if (::fstat(state->fd.get(), &state->info) != 0 ||
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return FailErrno(errno, kReading);
    }
    if (!S_ISREG(state->info.st_mode)) return Fail(Reason::NotRegularFile, kNotRegular);
    if (!SameFile(named, state->info)) return Fail(Reason::Changed, "replaced while it was being opened");
    if (state->info.st_nlink > 1 && !rules.break_hard_links) {
        return Fail(Reason::HardLinked, std::to_string(state->info.st_nlink) +
                                            " names: replacing it would leave the others the old content");
    }
    ReadResult read;
    ReadOpened(state->fd.get(), state->info, limit, read);
    if (read.error) return std::move(*read.error);
    state->content = std::move(read.bytes);
    return Rewrite(std::move(state));
}

Outcome Rewrite::Replace(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->done) return Fail(Reason::InvalidArgument, "the file is closed");
    state_->done = true;
    Result<AtomicFile> file = AtomicFile::Create(state_->target, FileMode::Private, Replace::MayReplace);
    if (!file) return file.error();
    AtomicFile::State& s = *file.value().state_;
    s.read = state_->info;
    if (Outcome written = file.value().Write(bytes); !written) return written;

    // The old file kept under a second name beside it before the new one
    // goes in, renamed to TARGET.old only once it has.
    std::string kept;
    if (state_->rules.keep_old) {
        for (int attempt = 0; attempt < kTempNameAttempts && kept.empty(); ++attempt) {
            const std::optional<std::string> backup = RandomName(kBackupSuffix);
            if (!backup) return FailErrno(errno, kCreating);
            if (::linkat(s.folder.get(), s.name.c_str(), s.folder.get(), backup->c_str(), 0) == 0) {
                kept = *backup;
            } else if (errno != EEXIST) {
                return FailErrno(errno, "cannot keep the old file");
            }
        }
        if (kept.empty()) return Fail(Reason::Exists, "cannot keep the old file: no free name");
    }
    const int folder_kept = s.folder.get();  // open while `file` lives
    const std::string old_name = s.name + kBackupSuffix;
    Outcome committed = file.value().Commit();
    if (!kept.empty()) {
        if (!committed) {
            ::unlinkat(folder_kept, kept.c_str(), 0);
        } else if (::renameat(folder_kept, kept.c_str(), folder_kept, old_name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(folder_kept, kept.c_str(), 0);
            return MakeError(ReasonOf(error),
                             "the new file is in place, but the old one could not be kept as " + old_name +
                                 ": " + SystemText(error));
        } else {
            ::fsync(folder_kept);
        }
    }
    state_->fd.Close();
    return committed;
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signo : kCleanupSignals) sigaddset(&action.sa_mask, signo);
    for (const int signo : kCleanupSignals) {
        struct sigaction current {};
        // A signal the program was started to ignore (nohup) stays ignored.
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &action, nullptr);
    }
}

Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes) { return WriteAll(STDOUT_FILENO, bytes); }

bool StandardOutputIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace varnel::platform
