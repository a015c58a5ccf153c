// varnel known-hosts beside ssh-keygen -F, -R and -H, each run on its own
// copy of the same file: the same standard output, standard error and exit
// status (the copies' folders written as DIR), and the same file after.
// Hashed names carry random salts, so hashed files are compared by what
// ssh-keygen -F finds in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

// "type Base64" of a fixture key made by ssh-keygen.
std::string KeyOf(const std::string& name) {
    std::istringstream in(ReadFile(FixturesDir() / "openssh" / (name + ".pub")));
    std::string type, base64;
    in >> type >> base64;
    return type + " " + base64;
}

// Every form a known_hosts line takes. The hashed names were made with
// Python's hmac over known salts: "hashed.example.org" and
// "[hashed.example.org]:2200".
std::string Sample() {
    const std::string ed = KeyOf("ed25519"), p256 = KeyOf("p256"), rsa = KeyOf("rsa");
    return "# known hosts\n"
           "host1,host2 " +
           ed + "\n" + "[host3]:2222 " + ed + "\n" + "\n" + "   # an indented comment\n" + "*.example.com " +
           p256 + "\n" + "!bad.example.com,*.example.com " + ed + " wild comment\n" +
           "@cert-authority *.ca.org " + p256 + "\n" + "@revoked host1,revoked.example.net " + rsa + "\n" +
           "host4\t" + rsa + "  two  words \n" +
           "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|DPkbTevYrS7cjo0TX1/nRHznaGY= " + p256 + "\n" +
           "|1|KSorLC0uLzAxMjM0NTY3ODk6Ozw=|k+xYuVpRikiFYkdf072IJDHvKQQ= " + ed + "\n" + "crlf.example.com " +
           ed + "\r\n" + "Host5,h?st6 " + p256 + "\n";
}

struct Runs {
    RunResult ours, theirs;
    std::string our_file, their_file;  // the files after
};

std::string Normalized(std::string text, const fs::path& dir) {
    const std::string from = dir.string();
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "DIR");
    return text;
}

// Our command and ssh-keygen's on two copies of `content`, each named
// known_hosts in a folder of its own.
Runs RunBoth(const std::string& content, const std::vector<std::string>& ours,
             const std::vector<std::string>& theirs) {
    TempDir a, b;
    WriteFile(a / "known_hosts", content);
    WriteFile(b / "known_hosts", content);
    std::vector<std::string> our_args = ours;
    our_args.insert(our_args.end(), {"-f", (a / "known_hosts").string()});
    std::vector<std::string> their_args{"ssh-keygen"};
    their_args.insert(their_args.end(), theirs.begin(), theirs.end());
    their_args.insert(their_args.end(), {"-f", (b / "known_hosts").string()});
    Runs runs{Varnel(our_args), RunTool(their_args), {}, {}};
    runs.ours.out = Normalized(runs.ours.out, a.path());
    runs.ours.err = Normalized(runs.ours.err, a.path());
    runs.theirs.out = Normalized(runs.theirs.out, b.path());
    runs.theirs.err = Normalized(runs.theirs.err, b.path());
    runs.our_file = ReadFile(a / "known_hosts");
    runs.their_file = ReadFile(b / "known_hosts");
    if (fs::exists(a / "known_hosts.old")) {
        EXPECT_EQ(ReadFile(a / "known_hosts.old"), content);
    }
    EXPECT_EQ(fs::exists(a / "known_hosts.old"), fs::exists(b / "known_hosts.old"));
    return runs;
}

void ExpectSame(const Runs& runs) {
    EXPECT_EQ(runs.ours.out, runs.theirs.out);
    EXPECT_EQ(runs.ours.err, runs.theirs.err);
    EXPECT_EQ(runs.ours.exit_status, runs.theirs.exit_status);
}

std::string WithoutHashes(const std::string& text) {
    static const std::regex kHashed(R"(\|1\|[A-Za-z0-9+/=]+\|[A-Za-z0-9+/=]+)");
    return std::regex_replace(text, kHashed, "HASHED");
}

TEST(KnownHostsCommand, FindAsSshKeygen) {
    const std::string sample = Sample();
    const std::vector<std::string> hosts = {"host1",
                                            "HOST1",
                                            "host2",
                                            "[host3]:2222",
                                            "host3",
                                            "x.example.com",
                                            "bad.example.com",
                                            "a.ca.org",
                                            "revoked.example.net",
                                            "host4",
                                            "hashed.example.org",
                                            "[hashed.example.org]:2200",
                                            "HASHED.example.org",
                                            "crlf.example.com",
                                            "host5",
                                            "hast6",
                                            "hst6",
                                            "nohost",
                                            "*.example.com"};
    for (const std::string& host : hosts) {
        for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"-l"}, {"-H"}}) {
            SCOPED_TRACE(host + (flags.empty() ? "" : " " + flags.back()));
            std::vector<std::string> ours{"known-hosts", "find", host};
            ours.insert(ours.end(), flags.begin(), flags.end());
            std::vector<std::string> theirs{"-F", host};
            theirs.insert(theirs.end(), flags.begin(), flags.end());
            Runs runs = RunBoth(sample, ours, theirs);
            runs.ours.out = WithoutHashes(runs.ours.out);
            runs.theirs.out = WithoutHashes(runs.theirs.out);
            ExpectSame(runs);
            EXPECT_EQ(runs.our_file, sample);
        }
    }
}

TEST(KnownHostsCommand, FingerprintsAndHashingTogetherAreRefused) {
    // ssh-keygen: "Cannot use -l with -H or -R."; here a usage error.
    TempDir dir;
    WriteFile(dir / "known_hosts", Sample());
    const RunResult both =
        Varnel({"known-hosts", "find", "host1", "-l", "-H", "-f", (dir / "known_hosts").string()});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
    EXPECT_EQ(both.out, "");
}

TEST(KnownHostsCommand, RemoveAsSshKeygen) {
    const std::string sample = Sample();
    // Each: a plain name (the whole line goes, its other name too), a port,
    // a wildcard line, names only on @cert-authority or @revoked lines
    // (kept: "not found"), hashed names, case, and no such host.
    const std::vector<std::string> hosts = {"host1",
                                            "host2",
                                            "[host3]:2222",
                                            "x.example.com",
                                            "bad.example.com",
                                            "a.ca.org",
                                            "revoked.example.net",
                                            "hashed.example.org",
                                            "[hashed.example.org]:2200",
                                            "HOST4",
                                            "crlf.example.com",
                                            "hst6",
                                            "nohost"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        const Runs runs = RunBoth(sample, {"known-hosts", "remove", host}, {"-R", host});
        ExpectSame(runs);
        EXPECT_EQ(runs.our_file, runs.their_file);
    }
}

TEST(KnownHostsCommand, InvalidFileIsNeverRewritten) {
    const std::string ed = KeyOf("ed25519");
    // Each file holds one line ssh-keygen calls invalid, and why.
    const std::vector<std::string> bad_lines = {
        "host9 " + ed.substr(0, ed.find(' ')),  // a key type and nothing after it
        "host9 ssh-foo AAAA",                   // no key type ssh knows
        "@other host9 " + ed,                   // an unknown marker
        "host9",                                // a host and nothing else
        "|1|bad|hash " + ed,                    // a hashed name that is no |1|salt|hash (-R)
    };
    for (const std::string& bad : bad_lines) {
        SCOPED_TRACE(bad);
        const std::string content = Sample() + bad + "\n";
        const Runs removed = RunBoth(content, {"known-hosts", "remove", "host1"}, {"-R", "host1"});
        ExpectSame(removed);
        EXPECT_EQ(removed.ours.exit_status, 1);
        EXPECT_EQ(removed.our_file, content);
        EXPECT_NE(removed.ours.err.find("is not a valid known_hosts file."), std::string::npos);
        if (bad.starts_with("|1|")) continue;  // -H does not look inside a hashed name
        const Runs hashed = RunBoth(content, {"known-hosts", "hash"}, {"-H"});
        ExpectSame(hashed);
        EXPECT_EQ(hashed.our_file, content);
    }
}

// The names of the sample's plain entries, and what ssh-keygen -F finds
// for each, hashes aside.
std::string Lookups(const fs::path& file) {
    std::string all;
    for (const std::string host : {"host1", "host2", "[host3]:2222", "x.example.com", "host4",
                                   "hashed.example.org", "crlf.example.com", "host5", "h?st6", "a.ca.org"}) {
        const RunResult found = RunTool({"ssh-keygen", "-F", host, "-f", file.string()});
        all += host + ": " + std::to_string(found.exit_status) + "\n" + WithoutHashes(found.out);
    }
    return all;
}

TEST(KnownHostsCommand, HashAsSshKeygen) {
    const std::string sample = Sample();
    TempDir a, b;
    WriteFile(a / "known_hosts", sample);
    WriteFile(b / "known_hosts", sample);
    RunResult ours = Varnel({"known-hosts", "hash", "-f", (a / "known_hosts").string()});
    RunResult theirs = RunTool({"ssh-keygen", "-H", "-f", (b / "known_hosts").string()});
    EXPECT_EQ(Normalized(ours.out, a.path()), Normalized(theirs.out, b.path()));
    EXPECT_EQ(Normalized(ours.err, a.path()), Normalized(theirs.err, b.path()));
    EXPECT_EQ(ours.exit_status, theirs.exit_status);
    EXPECT_EQ(ReadFile(a / "known_hosts.old"), sample);
    // The same lines in the same places, the salts aside; and ssh-keygen
    // finds every host in ours as it does in its own.
    EXPECT_EQ(WithoutHashes(ReadFile(a / "known_hosts")), WithoutHashes(ReadFile(b / "known_hosts")));
    EXPECT_EQ(Lookups(a / "known_hosts"), Lookups(b / "known_hosts"));
    EXPECT_EQ(ReadFile(a / "known_hosts").find("host1,host2"), std::string::npos);

    // A second time there is nothing to hash: the file and its .old stay.
    const std::string hashed = ReadFile(a / "known_hosts");
    ours = Varnel({"known-hosts", "hash", "-f", (a / "known_hosts").string()});
    EXPECT_EQ(ours.exit_status, 0);
    EXPECT_NE(ours.out.find("nothing was changed"), std::string::npos);
    EXPECT_EQ(ReadFile(a / "known_hosts"), hashed);
    EXPECT_EQ(ReadFile(a / "known_hosts.old"), sample);
}

TEST(KnownHostsCommand, MissingFileAsSshKeygen) {
    TempDir dir;
    for (const std::vector<std::string>& pair :
         {std::vector<std::string>{"find", "-F"}, {"remove", "-R"}, {"hash", "-H"}}) {
        SCOPED_TRACE(pair[0]);
        std::vector<std::string> ours{"known-hosts", pair[0]};
        std::vector<std::string> theirs{"ssh-keygen", pair[1]};
        if (pair[0] != "hash") {
            ours.push_back("host1");
            theirs.push_back("host1");
        }
        ours.insert(ours.end(), {"-f", (dir / "none").string()});
        theirs.insert(theirs.end(), {"-f", (dir / "none").string()});
        const RunResult a = Varnel(ours), b = RunTool(theirs);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.exit_status, b.exit_status);
    }
}

TEST(KnownHostsCommand, RewriteKeepsModeLinksAndUnchangedBytes) {
    const std::string sample = Sample();
    TempDir dir;
    // The file's mode stays; a last line without a line end stays so.
    const fs::path file = dir / "known_hosts";
    WriteFile(file, sample + "last.example.com " + KeyOf("ed25519"));
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(Varnel({"known-hosts", "remove", "host4", "-f", file.string()}).exit_status, 0);
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    std::string expected = sample + "last.example.com " + KeyOf("ed25519");
    const std::size_t host4 = expected.find("host4\t");
    expected.erase(host4, expected.find('\n', host4) + 1 - host4);
    EXPECT_EQ(ReadFile(file), expected);

    // A symbolic link stays a link; the file it names is rewritten, its old
    // content beside it.
    const fs::path target = dir / "real_known_hosts";
    WriteFile(target, sample);
    const fs::path link = dir / "linked";
    fs::create_symlink(target, link);
    const RunResult removed = Varnel({"known-hosts", "remove", "host1", "-f", link.string()});
    ASSERT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(target).find("host1,host2"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "real_known_hosts.old"), sample);

    // A file with a second name is refused unless --force: the other name
    // would keep the old content.
    const fs::path linked = dir / "second_name";
    fs::create_hard_link(target, linked);
    const std::string before = ReadFile(target);
    const RunResult refused = Varnel({"known-hosts", "remove", "host4", "-f", target.string()});
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE(refused.err.find("hard links"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(Varnel({"known-hosts", "remove", "host4", "--force", "-f", target.string()}).exit_status, 0);
    EXPECT_EQ(ReadFile(linked), before);
}

TEST(KnownHostsCommand, NoWriterLosesItsWork) {
    const std::string sample = Sample();
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    WriteFile(file, sample);
    ::chmod(file.c_str(), 0640);
    // Another rewrite holds the file: this one is refused and writes nothing.
    const int held = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    RunResult removed = Varnel({"known-hosts", "remove", "host1", "-f", file.string()});
    EXPECT_EQ(removed.exit_status, 255);
    EXPECT_NE(removed.err.find("another program is rewriting it"), std::string::npos) << removed.err;
    EXPECT_EQ(ReadFile(file), sample);
    EXPECT_FALSE(fs::exists(dir / "known_hosts.old"));
    ::close(held);
    // Let go, the same command goes through and keeps the mode.
    removed = Varnel({"known-hosts", "remove", "host1", "-f", file.string()});
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A full disk: the rewrite fails, the file is as it was, no temporary
    // is left. A small file system of its own where the test may mount one.
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48k") != 0)
        GTEST_SKIP() << "no file system of 48 KiB could be mounted for the full disk (needs root)";
    std::string big;
    while (big.size() < 30 * 1024) big += sample;
    WriteFile(small / "known_hosts", big);
    removed = Varnel({"known-hosts", "hash", "-f", (small / "known_hosts").string()});
    EXPECT_NE(removed.exit_status, 0);
    EXPECT_EQ(ReadFile(small / "known_hosts"), big);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(small)) ++files;
    EXPECT_EQ(files, 1u);
    ::umount(small.c_str());
}

TEST(KnownHostsCommand, AddedHostsAreFoundBySshKeygen) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    const std::string pub = (FixturesDir() / "openssh" / "p256.pub").string();
    // A new file, then a plain entry, a hashed one and a port.
    RunResult added = Varnel({"known-hosts", "add", "plain.example.com,10.0.0.1", pub, "-f", file.string()});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_EQ(ReadFile(file), "plain.example.com,10.0.0.1 " + KeyOf("p256") + "\n");
    ASSERT_EQ(
        Varnel({"known-hosts", "add", "secret.example.com", pub, "--hash", "-f", file.string()}).exit_status,
        0);
    ASSERT_EQ(Varnel({"known-hosts", "add", "[port.example.com]:2222", pub, "-f", file.string()}).exit_status,
              0);
    EXPECT_EQ(ReadFile(file).find("secret.example.com"), std::string::npos);
    for (const std::string host :
         {"plain.example.com", "10.0.0.1", "secret.example.com", "[port.example.com]:2222"}) {
        SCOPED_TRACE(host);
        const RunResult found = RunTool({"ssh-keygen", "-F", host, "-f", file.string()});
        EXPECT_EQ(found.exit_status, 0);
        EXPECT_NE(found.out.find(KeyOf("p256")), std::string::npos);
    }
    // The same key for the same host is not written twice.
    const std::string before = ReadFile(file);
    added = Varnel({"known-hosts", "add", "secret.example.com", pub, "-f", file.string()});
    EXPECT_EQ(added.exit_status, 0);
    EXPECT_NE(added.err.find("already known"), std::string::npos);
    EXPECT_EQ(ReadFile(file), before);
    // A host field that would not read back as one is refused.
    added = Varnel({"known-hosts", "add", "two words", pub, "-f", file.string()});
    EXPECT_EQ(added.exit_status, 2);
    EXPECT_EQ(ReadFile(file), before);
}

}  // namespace
}  // namespace varnel::cli_test
