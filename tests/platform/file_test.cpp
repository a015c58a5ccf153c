// The file seam: bounded reads of a named file, and the atomic writer's
// promises (no link followed, no temporary left, nothing half replaced).
// The tests run as root: where a rule needs a folder that refuses new files,
// the folder is made immutable, and the test is skipped where that fails.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "support/process.hpp"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

constexpr char kPrecious[] = "an existing key file that a failed write must leave as it was\n";
constexpr char kNewText[] = "-----BEGIN NEW-----\nnew content\n-----END NEW-----\n";

std::size_t EntriesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string Text(const SecureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A folder in which no new file can be made, not even by root: the
// immutable attribute where the file system and the process allow it, else
// mode 0555 (which stops anyone but root). Lock() is false when neither
// stops a file being created; the caller then skips.
class LockedFolder {
public:
    explicit LockedFolder(std::string path) : path_(std::move(path)) {}
    ~LockedFolder() {
        SetImmutable(false);
        ::chmod(path_.c_str(), 0755);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool Lock() {
        if (!SetImmutable(true)) ::chmod(path_.c_str(), 0555);
        const std::string probe = path_ + "/probe";
        const UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!fd) return true;
        ::unlink(probe.c_str());
        return false;
    }

private:
    bool SetImmutable(bool on) {
        const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    std::string path_;
};

#define VARNEL_LOCK_OR_SKIP(folder)                                                                  \
    if (!(folder).Lock()) {                                                                          \
        GTEST_SKIP() << "no folder here refuses new files to this process (no immutable attribute)"; \
    }

// Runs `body` in a child process; its exit status, or -1 when it did not exit.
template <class Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

AtomicFile CreateOrFail(const std::string& target, FileMode mode = FileMode::Private,
                        Replace policy = Replace::MayReplace) {
    Result<AtomicFile> file = AtomicFile::Create(target, mode, policy);
    if (!file) ADD_FAILURE() << file.error().Describe();
    return std::move(file.value());
}

TEST(ReadFile, WhatEachKindOfNameGives) {
    TempDir dir;
    WriteFile(dir / "key", "abc");
    WriteFile(dir / "empty", "");
    WriteFile(dir / "eleven", "0123456789X");
    WriteFile(dir / "ten", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const UniqueFd memory(::memfd_create("test", MFD_CLOEXEC));
    ASSERT_TRUE(memory);
    ASSERT_EQ(::write(memory.get(), "in memory", 9), 9);

    const struct {
        const char* why;
        std::string name;
        std::optional<Reason> reason;  // none: read whole
        bool opened;
        const char* bytes;
    } kCases[] = {
        {"a regular file", dir / "key", std::nullopt, true, "abc"},
        {"a file of exactly the limit", dir / "ten", std::nullopt, true, "0123456789"},
        // Past the limit: the first `limit` bytes come with the reason, as
        // Load has always read such a file up to what it takes.
        {"a file past the limit", dir / "eleven", Reason::LimitExceeded, true, "0123456789"},
        {"an empty file is told apart", dir / "empty", Reason::EmptyFile, true, ""},
        {"a missing file", dir / "missing", Reason::NotFound, false, ""},
        {"no name", "", Reason::NotFound, false, ""},
        {"a name with a NUL byte names no file", std::string("key\0x", 5), Reason::NotFound, false, ""},
        {"key text in place of a name", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n", Reason::NotFound, false,
         ""},
        {"a directory", dir.path().string(), Reason::IsDirectory, true, ""},
        // Neither may hang the reader: nobody will ever write to the FIFO,
        // and /dev/zero never ends.
        {"a FIFO without a writer", dir / "fifo", Reason::NotRegularFile, true, ""},
        {"an endless device", "/dev/zero", Reason::NotRegularFile, true, ""},
        {"a device", "/dev/null", Reason::NotRegularFile, true, ""},
        {"an in-memory file by its /proc name", "/proc/self/fd/" + std::to_string(memory.get()), std::nullopt,
         true, "in memory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const ReadResult result = platform::ReadFile(c.name, 10);
        EXPECT_EQ(result.opened, c.opened);
        ASSERT_EQ(result.error.has_value(), c.reason.has_value())
            << (result.error ? result.error->Describe() : "");
        if (c.reason) {
            EXPECT_EQ(result.error->reason, *c.reason) << result.error->Describe();
        }
        EXPECT_EQ(Text(result.bytes), c.bytes);
    }
}

TEST(ReadFile, AFileTheProcessMayNotRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir dir;
    WriteFile(dir / "secret", "x");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
    const ReadResult result = platform::ReadFile(dir / "secret", 10);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->reason, Reason::PermissionDenied);
    EXPECT_FALSE(result.opened);
}

TEST(ReadFile, AFifoWithAWriterIsReadToItsEnd) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader of our own keeps the data in the pipe once the writer is gone.
    const UniqueFd keep(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(keep);
    {
        const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(writer);
        ASSERT_EQ(::write(writer.get(), "through a pipe", 14), 14);
    }
    const ReadResult result = platform::ReadFile(fifo, 1024);
    EXPECT_FALSE(result.error) << result.error->Describe();
    EXPECT_EQ(Text(result.bytes), "through a pipe");
}

TEST(AtomicFile, NewFilesGetTheirModeAndContent) {
    TempDir dir;
    const mode_t saved = ::umask(027);
    const struct {
        FileMode mode;
        mode_t expected;
    } kCases[] = {{FileMode::Private, 0600}, {FileMode::Public, 0640}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        const std::string target = dir / "key";
        fs::remove(target);
        AtomicFile file = CreateOrFail(target, c.mode);
        ASSERT_TRUE(file.Write(kNewText));
        EXPECT_FALSE(fs::exists(target)) << "nothing at the target before the commit";
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(test::ReadFile(target), kNewText);
        EXPECT_EQ(ModeOf(target), c.expected);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
        EXPECT_FALSE(file.Commit()) << "a committed file is done";
    }
    ::umask(saved);
}

TEST(AtomicFile, ReplacesOnlyWhenAllowed) {
    TempDir dir;
    const std::string target = dir / "key";
    WriteFile(target, kPrecious);

    const Result<AtomicFile> refused = AtomicFile::Create(target, FileMode::Private, Replace::MustNotExist);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, Reason::Exists);
    EXPECT_EQ(refused.error().Describe(), "already exists");

    // Something appearing at the target after Create is not overwritten.
    fs::remove(target);
    AtomicFile late = CreateOrFail(target, FileMode::Private, Replace::MustNotExist);
    ASSERT_TRUE(late.Write(kNewText));
    WriteFile(target, kPrecious);
    const Outcome committed = late.Commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().reason, Reason::Exists);
    EXPECT_EQ(test::ReadFile(target), kPrecious);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);

    AtomicFile replacing = CreateOrFail(target);
    ASSERT_TRUE(replacing.Write(kNewText));
    ASSERT_TRUE(replacing.Commit());
    EXPECT_EQ(test::ReadFile(target), kNewText);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFile, TargetsThatAreRefused) {
    TempDir dir;
    const std::string pointed = dir / "pointed-to";
    WriteFile(pointed, kPrecious);
    // A world-writable sticky folder such as /tmp, where another user could
    // plant the link: it must never be followed.
    const std::string shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::symlink(pointed.c_str(), (shared + "/id_rsa").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    const struct {
        const char* why;
        std::string target;
        Reason reason;
        const char* message;  // the error in words
    } kCases[] = {
        {"a link in a shared folder", shared + "/id_rsa", Reason::IsSymlink,
         "is a symbolic link (not followed: name the file it points to)"},
        {"a link to nothing", dir / "dangling", Reason::IsSymlink,
         "is a symbolic link (not followed: name the file it points to)"},
        {"a directory", dir / "folder", Reason::IsDirectory, "is a directory"},
        {"a name ending in a slash", dir / "new/", Reason::IsDirectory, "is a directory"},
        {"a FIFO", dir / "fifo", Reason::NotRegularFile,
         "not a regular file (a device, a FIFO without a writer or a socket)"},
        {"a device that is always full", "/dev/full", Reason::NotRegularFile,
         "not a regular file (a device, a FIFO without a writer or a socket)"},
        {"a missing folder", dir / "no/such/key", Reason::NotFound,
         "no such file (cannot create a file in its folder: No such file or directory)"},
        {"no name", "", Reason::NotFound, "no such file (no file name)"},
    };
    const std::size_t entries = EntriesIn(dir.path());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        for (const Replace policy : {Replace::MayReplace, Replace::MustNotExist}) {
            const Result<AtomicFile> file = AtomicFile::Create(c.target, FileMode::Private, policy);
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().reason, c.reason);
            EXPECT_EQ(file.error().Describe(), c.message);
            const Outcome checked = CheckTarget(c.target, policy);
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().reason, c.reason);
        }
    }
    EXPECT_EQ(test::ReadFile(pointed), kPrecious);
    EXPECT_EQ(EntriesIn(dir.path()), entries);
    EXPECT_EQ(EntriesIn(shared), 1u);
    struct stat full {};
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    EXPECT_TRUE(S_ISCHR(full.st_mode)) << "/dev/full is still the device";
}

TEST(AtomicFile, ALinkPlantedBeforeTheCommitIsNotFollowed) {
    TempDir dir;
    const std::string pointed = dir / "pointed-to";
    const std::string target = dir / "key";
    WriteFile(pointed, kPrecious);
    AtomicFile file = CreateOrFail(target);
    ASSERT_TRUE(file.Write(kNewText));
    ASSERT_EQ(::symlink(pointed.c_str(), target.c_str()), 0);
    const Outcome committed = file.Commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().reason, Reason::IsSymlink);
    EXPECT_EQ(test::ReadFile(pointed), kPrecious);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(EntriesIn(dir.path()), 2u) << "the temporary is gone";
}

TEST(AtomicFile, AFolderThatTakesNoNewFileLeavesTheKeyAsItWas) {
    TempDir dir;
    const std::string folder = dir / "locked";
    fs::create_directory(folder);
    const std::string key = folder + "/id_rsa";
    WriteFile(key, kPrecious);
    LockedFolder locked(folder);
    VARNEL_LOCK_OR_SKIP(locked);

    const Result<AtomicFile> file = AtomicFile::Create(key, FileMode::Private, Replace::MayReplace);
    ASSERT_FALSE(file) << "refused before anything is written";
    EXPECT_EQ(file.error().reason, Reason::PermissionDenied);
    EXPECT_EQ(file.error().detail.rfind("cannot create a file in its folder: ", 0), 0u)
        << file.error().Describe();
    EXPECT_GT(file.error().detail.size(), std::string("cannot create a file in its folder: ").size())
        << "the system's reason is given";
    EXPECT_EQ(test::ReadFile(key), kPrecious);
    EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(AtomicFile, AWriteThatFailsLeavesTheTargetAndNoTemporary) {
    TempDir dir;
    const std::string target = dir / "key";
    WriteFile(target, kPrecious);
    // A file size limit makes the write fail as a full disk would (EFBIG in
    // place of ENOSPC), in a child so that the limit stays there.
    constexpr rlim_t kLimit = 64;
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        Result<AtomicFile> file = AtomicFile::Create(target, FileMode::Private, Replace::MayReplace);
        if (!file) return 11;
        const Outcome written = file.value().Write(std::string(4096, 'k'));
        if (written) return 12;
        if (written.error().reason != Reason::Io ||
            written.error().detail != "cannot write: File too large") {
            return 13;
        }
        if (file.value().Write("more") || file.value().Commit()) return 14;  // a failed file is done
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::ReadFile(target), kPrecious);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFile, DiscardedUnlessCommitted) {
    TempDir dir;
    const std::string target = dir / "key";
    WriteFile(target, kPrecious);
    {
        AtomicFile file = CreateOrFail(target);
        ASSERT_TRUE(file.Write(kNewText));
        EXPECT_EQ(EntriesIn(dir.path()), 1u) << "the temporary has no name until the commit";
        AtomicFile moved = std::move(file);
        EXPECT_FALSE(file.Write(kNewText)) << "a moved-from file takes nothing";
    }
    EXPECT_EQ(test::ReadFile(target), kPrecious);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // The library installs no signal handler of its own.
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// A child writes half a key and waits; the signal ends it. With the named
// temporary of a file system without unnamed files, every signal whose
// default action ends the process removes it (SIGKILL cannot be handled);
// the unnamed temporary (Linux, O_TMPFILE) is left by none, SIGKILL
// included.
TEST(AtomicFile, ASignalDuringTheWriteLeavesNoTemporary) {
    struct Case {
        int signo;
        bool named;
    };
    std::vector<Case> cases;
    for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ,
                            SIGABRT, SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMAX}) {
        cases.push_back({signo, true});
    }
    cases.push_back({SIGKILL, false});
    cases.push_back({SIGTERM, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named ? "named, " : "unnamed, ") + ::strsignal(c.signo));
        TempDir dir;
        const std::string target = dir / "key";
        WriteFile(target, kPrecious);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        UniqueFd wait_for(ready[0]);
        UniqueFd tell(ready[1]);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            wait_for.Close();
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            system::UseUnnamedTemporaries(!c.named);
            InstallSignalCleanup();
            Result<AtomicFile> file = AtomicFile::Create(target, FileMode::Private, Replace::MayReplace);
            if (!file || !file.value().Write("half a ke")) ::_exit(1);
            if (::write(tell.get(), "w", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        tell.Close();
        char byte = 0;
        ASSERT_EQ(::read(wait_for.get(), &byte, 1), 1);
        EXPECT_EQ(EntriesIn(dir.path()), c.named ? 2u : 1u) << "the child's temporary";
        ASSERT_EQ(::kill(pid, c.signo), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << "ended by the signal itself";
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
        EXPECT_EQ(test::ReadFile(target), kPrecious);
    }
}

// The handlers are set when the first temporary gets a name, not when they
// are asked for: a run that writes no file changes no signal's action.
TEST(AtomicFile, CleanupHandlersAreSetByTheFirstNamedTemporary) {
    TempDir dir;
    const std::string target = dir / "key";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto handled = [] {
            struct sigaction action {};
            return ::sigaction(SIGTERM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL;
        };
        system::UseUnnamedTemporaries(false);
        InstallSignalCleanup();
        if (handled()) ::_exit(2);
        Result<AtomicFile> file = AtomicFile::Create(target, FileMode::Private, Replace::MayReplace);
        if (!file || !file.value().Write("half a ke")) ::_exit(3);
        ::_exit(handled() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: set when asked for; 4: not set by the temporary";
}

TEST(AtomicFile, CommitAllReplacesBothOrNeither) {
    TempDir dir;
    const std::string key = dir / "id";
    const std::string pub = dir / "id.pub";
    WriteFile(key, kPrecious);
    WriteFile(pub, kPrecious);

    {  // Both go in.
        AtomicFile a = CreateOrFail(key);
        AtomicFile b = CreateOrFail(pub, FileMode::Public);
        ASSERT_TRUE(a.Write("new key\n"));
        ASSERT_TRUE(b.Write("new pub\n"));
        ASSERT_TRUE(AtomicFile::CommitAll({&a, &b}));
        EXPECT_EQ(test::ReadFile(key), "new key\n");
        EXPECT_EQ(test::ReadFile(pub), "new pub\n");
        EXPECT_EQ(EntriesIn(dir.path()), 2u) << "no temporary, no old copy left";
    }
    {  // The second target turned into a folder: neither is replaced.
        AtomicFile a = CreateOrFail(key);
        AtomicFile b = CreateOrFail(pub);
        ASSERT_TRUE(a.Write("newer key\n"));
        ASSERT_TRUE(b.Write("newer pub\n"));
        fs::remove(pub);
        fs::create_directory(pub);
        std::size_t which = 0;
        const Outcome committed = AtomicFile::CommitAll({&a, &b}, &which);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, Reason::IsDirectory);
        EXPECT_EQ(which, 1u);
        EXPECT_EQ(test::ReadFile(key), "new key\n");
        EXPECT_EQ(EntriesIn(dir.path()), 2u);
        fs::remove(pub);
    }
    {  // New files only: one that appeared meanwhile stops both.
        fs::remove(key);
        AtomicFile a = CreateOrFail(key, FileMode::Private, Replace::MustNotExist);
        AtomicFile b = CreateOrFail(pub, FileMode::Public, Replace::MustNotExist);
        ASSERT_TRUE(a.Write("k"));
        ASSERT_TRUE(b.Write("p"));
        WriteFile(pub, kPrecious);
        const Outcome committed = AtomicFile::CommitAll({&a, &b});
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, Reason::Exists);
        EXPECT_FALSE(fs::exists(key));
        EXPECT_EQ(test::ReadFile(pub), kPrecious);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

// The second file's folder stops taking files after both were written: the
// commit refuses the pair when it checks the targets again, before the first
// is replaced (the put-back of a first file already in place is reached only
// when the folder changes between that check and the rename).
TEST(AtomicFile, CommitAllLeavesTheFirstWhenTheSecondFolderRefuses) {
    TempDir dir;
    const std::string first_dir = dir / "a";
    const std::string second_dir = dir / "b";
    fs::create_directory(first_dir);
    fs::create_directory(second_dir);
    const std::string key = first_dir + "/id";
    const std::string pub = second_dir + "/id.pub";
    WriteFile(key, kPrecious);

    AtomicFile a = CreateOrFail(key);
    AtomicFile b = CreateOrFail(pub, FileMode::Public);
    ASSERT_TRUE(a.Write("new key\n"));
    ASSERT_TRUE(b.Write("new pub\n"));
    {
        LockedFolder locked(second_dir);
        VARNEL_LOCK_OR_SKIP(locked);
        std::size_t which = 0;
        const Outcome committed = AtomicFile::CommitAll({&a, &b}, &which);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, Reason::PermissionDenied) << committed.error().Describe();
        EXPECT_EQ(which, 1u);
    }
    EXPECT_EQ(test::ReadFile(key), kPrecious);
    EXPECT_EQ(EntriesIn(first_dir), 1u) << "neither the new file nor the old copy is left";
    EXPECT_FALSE(fs::exists(pub));
}

TEST(StandardOutput, AFullDeviceIsReported) {
    const int status = InChild([] {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) return 10;
        const Outcome written = WriteStandardOutput("-----BEGIN RSA PRIVATE KEY-----\n");
        if (written) return 11;
        return written.error().Describe() == "input/output error (cannot write: No space left on device)"
                   ? 0
                   : 12;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace varnel::platform
