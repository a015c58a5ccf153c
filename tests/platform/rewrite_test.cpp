// Rewriting a file in its place (varnel::FileRewrite): what the file was is
// kept (owner, group, mode, other names, the old content when asked), a
// second rewrite or any change made meanwhile is refused and kept, never
// overwritten. The tests run as root; the one that needs a user who may not
// give a file away runs in a child that drops to another user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <varnel/files.hpp>

#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr std::size_t kLimit = 1 << 20;
constexpr char kOld[] = "the content that was read\n";
constexpr char kNew[] = "the content written in its place\n";
constexpr char kTheirs[] = "what another program put there meanwhile\n";

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::size_t EntriesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

std::string Text(const SecureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

FileRewrite OpenOrFail(const std::string& path, RewriteOptions options = {}) {
    Result<FileRewrite> file = FileRewrite::Open(path, kLimit, options);
    if (!file) ADD_FAILURE() << file.error().Describe();
    return std::move(file.value());
}

TEST(FileRewrite, KeepsOwnerGroupAndModeAndOptionallyTheOldContent) {
    for (const bool keep_old : {false, true}) {
        SCOPED_TRACE(keep_old ? "keep_old" : "no backup");
        const TempDir dir;
        const std::string path = dir / "key";
        WriteFile(path, kOld);
        ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

        RewriteOptions options;
        options.keep_old = keep_old;
        FileRewrite file = OpenOrFail(path, options);
        EXPECT_EQ(Text(file.Content()), kOld);
        ASSERT_TRUE(file.Replace(std::string_view(kNew)));

        EXPECT_EQ(ReadFile(path), kNew);
        const struct stat info = StatOf(path);
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        if (keep_old) {
            EXPECT_EQ(ReadFile(path + ".old"), kOld);
            EXPECT_EQ(StatOf(path + ".old").st_uid, 1234u);
        }
        EXPECT_EQ(EntriesIn(dir.path()), keep_old ? 2u : 1u) << "no temporary left";
        EXPECT_FALSE(file.Replace(std::string_view(kNew))) << "a rewrite is done once";
    }
    // Owner-only: mode 0600 whatever the old mode, owner and group kept.
    const TempDir dir;
    const std::string path = dir / "key";
    WriteFile(path, kOld);
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    RewriteOptions options;
    options.owner_only = true;
    FileRewrite file = OpenOrFail(path, options);
    ASSERT_TRUE(file.Replace(std::string_view(kNew)));
    const struct stat info = StatOf(path);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
}

// Each change another program can make between the read and the
// replacement: refused, and what it left is what stays.
TEST(FileRewrite, AChangeMadeSinceTheReadIsRefusedAndKept) {
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
        const char* left;  // null: nothing at the name
    } kCases[] = {
        {"appended to", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more\n"; }, nullptr},
        {"written over in place, same size, later time",
         [](const std::string& p) {
             const std::string same(sizeof kOld - 1, 'x');
             WriteFile(p, same);
             const struct timespec later[2] = {{0, UTIME_OMIT}, {4102444800, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);
         },
         nullptr},
        {"another file moved into place",
         [](const std::string& p) {
             WriteFile(p + ".new", kTheirs);
             fs::rename(p + ".new", p);
         },
         kTheirs},
        {"removed", [](const std::string& p) { fs::remove(p); }, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const std::string path = dir / "key";
        WriteFile(path, kOld);
        FileRewrite file = OpenOrFail(path);
        c.change(path);
        const bool there = fs::exists(path);
        const std::string before = there ? ReadFile(path) : "";
        if (c.left != nullptr) {
            EXPECT_EQ(before, c.left);
        }

        const Outcome replaced = file.Replace(std::string_view(kNew));
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.reason(), Reason::Changed) << replaced.error().Describe();
        EXPECT_EQ(fs::exists(path), there);
        if (there) {
            EXPECT_EQ(ReadFile(path), before);
        }
        EXPECT_EQ(EntriesIn(dir.path()), there ? 1u : 0u) << "no temporary left";
    }
}

// Two rewrites of one file: the second is refused while the first holds it
// (one that read the file before the first replaced it finds it changed: the
// table above).
TEST(FileRewrite, ASecondRewriteIsRefusedNeverLost) {
    const TempDir dir;
    const std::string path = dir / "key";
    WriteFile(path, kOld);
    {
        FileRewrite first = OpenOrFail(path);
        const Result<FileRewrite> second = FileRewrite::Open(path, kLimit);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.reason(), Reason::Changed) << second.error().Describe();
        ASSERT_TRUE(first.Replace(std::string_view(kNew)));
    }
    {
        const FileRewrite third = OpenOrFail(path);
        EXPECT_EQ(Text(third.Content()), kNew) << "the first change is what the next one reads";
    }

    // Any program's flock on the file holds it.
    const int stale = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(::flock(stale, LOCK_EX | LOCK_NB), 0);
    const Result<FileRewrite> blocked = FileRewrite::Open(path, kLimit);
    ASSERT_FALSE(blocked) << "a lock taken by any program holds the file";
    EXPECT_EQ(blocked.reason(), Reason::Changed);
    ::close(stale);
}

TEST(FileRewrite, HardLinksAreKeptUnlessBroken) {
    const TempDir dir;
    const std::string path = dir / "key";
    const std::string other = dir / "other-name";
    WriteFile(path, kOld);
    fs::create_hard_link(path, other);

    const Result<FileRewrite> refused = FileRewrite::Open(path, kLimit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), Reason::HardLinked) << refused.error().Describe();

    RewriteOptions options;
    options.break_hard_links = true;
    FileRewrite file = OpenOrFail(path, options);
    ASSERT_TRUE(file.Replace(std::string_view(kNew)));
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_EQ(ReadFile(other), kOld);
    EXPECT_EQ(StatOf(path).st_nlink, 1u);
}

TEST(FileRewrite, NamesThatAreRefused) {
    const TempDir dir;
    WriteFile(dir / "real", kOld);
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_directory(dir / "folder");
    WriteFile(dir / "big", std::string(kLimit + 1, 'a'));
    const struct {
        const char* name;
        Reason reason;
    } kCases[] = {
        {"link", Reason::IsSymlink},
        {"folder", Reason::IsDirectory},
        {"missing", Reason::NotFound},
        {"big", Reason::LimitExceeded},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Result<FileRewrite> file = FileRewrite::Open(dir / c.name, kLimit);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.reason(), c.reason) << file.error().Describe();
    }
    EXPECT_EQ(ReadFile(dir / "real"), kOld);
}

// A user who may not give a file away (not root) cannot keep another user's
// ownership: the rewrite is refused and the file stays theirs, unchanged.
TEST(FileRewrite, AnOwnerThatCannotBeKeptRefusesTheReplacement) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string path = dir / "key";
    WriteFile(path, kOld);
    ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(4321) != 0 || ::setuid(4321) != 0) ::_exit(100);
        Result<FileRewrite> file = FileRewrite::Open(path, kLimit);
        if (!file) ::_exit(101);
        const Outcome replaced = file->Replace(std::string_view(kNew));
        ::_exit(replaced ? 102 : replaced.reason() == Reason::PermissionDenied ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_EQ(StatOf(path).st_uid, 1234u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// The streaming form: the file read and its replacement written in pieces,
// through a symbolic link that stays one, under the same rules as Replace.
TEST(FileRewrite, AStreamRewritesInPiecesThroughALink) {
    const TempDir dir;
    const std::string target = dir / "real";
    std::string old_content;
    while (old_content.size() < 100 * 1024) old_content += kOld;
    WriteFile(target, old_content);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, dir / "link");

    RewriteOptions options;
    options.keep_old = true;
    options.follow_symlink = true;
    Result<FileRewrite> file = FileRewrite::OpenStream(dir / "link", kLimit, options);
    ASSERT_TRUE(file) << file.error().Describe();
    EXPECT_TRUE(file->Content().empty());
    EXPECT_EQ(fs::path(file->Path()), fs::canonical(target));
    std::string seen, written;
    std::uint8_t piece[4096];
    for (;;) {
        Result<std::size_t> got = file->Read(piece);
        ASSERT_TRUE(got) << got.error().Describe();
        if (got.value() == 0) break;
        seen.append(reinterpret_cast<const char*>(piece), got.value());
        std::string upper(reinterpret_cast<const char*>(piece), got.value());
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(file->Write(upper));
        written += upper;
        EXPECT_EQ(ReadFile(target), old_content);  // nothing in place before the commit
    }
    EXPECT_EQ(seen, old_content);
    ASSERT_TRUE(file->Commit());
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(target), written);
    EXPECT_EQ(ReadFile(target + ".old"), old_content);
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 3u);  // the file, its .old, the link
}

// A stream that ends without a commit, reads past its limit or finds the
// file changed at its commit leaves the file as it is and nothing beside.
TEST(FileRewrite, AStreamThatDoesNotCommitLeavesTheFile) {
    struct Case {
        const char* name;
        std::size_t limit;
        std::function<Outcome(FileRewrite&, const std::string& path)> act;
        Reason expected;  // Reason::Failed: the stream is dropped, no error asked of it
        const char* left;
    };
    const Case cases[] = {
        {"dropped after a write", kLimit,
         [](FileRewrite& file, const std::string&) -> Outcome {
             if (Outcome written = file.Write(std::string_view(kNew)); !written) return written;
             return MakeError(Reason::Failed);
         },
         Reason::Failed, kOld},
        // A read past the limit is refused, not cut short.
        {"past the limit", sizeof kOld - 2,
         [](FileRewrite& file, const std::string&) -> Outcome {
             std::uint8_t piece[64];
             for (;;) {
                 Result<std::size_t> got = file.Read(piece);
                 if (!got) return std::move(got).error();
                 if (got.value() == 0) return {};
             }
         },
         Reason::LimitExceeded, kOld},
        {"changed before the commit", kLimit,
         [](FileRewrite& file, const std::string& path) -> Outcome {
             if (Outcome written = file.Write(std::string_view(kNew)); !written) return written;
             WriteFile(path, kTheirs);
             return file.Commit();
         },
         Reason::Changed, kTheirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir / "known_hosts";
        WriteFile(path, kOld);
        RewriteOptions options;
        options.keep_old = true;
        {
            Result<FileRewrite> file = FileRewrite::OpenStream(path, c.limit, options);
            ASSERT_TRUE(file) << file.error().Describe();
            const Outcome done = c.act(*file, path);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.reason(), c.expected) << done.error().Describe();
        }
        EXPECT_EQ(ReadFile(path), c.left);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

}  // namespace
}  // namespace varnel
