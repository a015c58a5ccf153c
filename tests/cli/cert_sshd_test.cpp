// A real sshd, started here on a free loopback port with its own config,
// host key and host certificate, trusts a user CA, lists principals and
// reads a KRL that varnel wrote. Each certificate varnel signs is tried with
// ssh and checked with `varnel cert verify`: the login succeeds exactly when
// the verdict is "accepted". ssh, in turn, takes varnel's host certificate
// through a @cert-authority line, and only that.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

// An absolute path is needed: execl does not search PATH, and sshd refuses to start under a
// relative name because it executes itself again.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr auto kStartWait = std::chrono::seconds(10);

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. Returns 0 when either call fails, which SetUp asserts against. The port is held
// only until the close, so it should be used soon afterwards.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// Makes a full TCP connection and drops it at once. While nothing listens on the port, loopback
// refuses straight away, so polling this is cheap. sshd sees each successful probe as a client
// that left without logging in.
bool Listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// ASSERT_EQ needs a function returning void and leaves only this function. A failed ssh-keygen
// marks the test as failed, but the caller carries on with its next line.
void Keygen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ssh-keygen", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunTool(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

// The path must not exist yet, since ssh-keygen asks before it overwrites a key. Only rsa gets a
// bit count; an ed25519 key has a fixed size.
void NewKey(const fs::path& path, const std::string& type) {
    std::vector<std::string> args = {"-N", "", "-f", path.string(), "-t", type};
    if (type == "rsa") args.insert(args.end(), {"-b", "2048"});
    Keygen(args);
}

// Owns one sshd child process from fork to reaping. Copying is deleted because two destructors
// would signal and wait for the same pid.
class Sshd {
public:
    Sshd(const fs::path& config, const fs::path& log, int port) : port_(port) {
        // -D keeps sshd in the foreground, so pid_ is the daemon itself and not a parent that has
        // already ended. -e sends its log to stderr, which the child has pointed at the log file;
        // the tests print that file on failure. If execl fails, _exit ends the child without
        // running the test program's exit handlers a second time.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Sshd() {
        // The guard matters when fork failed: kill with pid -1 would signal every process that
        // root may signal. Waiting after SIGTERM makes sure that the daemon has ended before its
        // folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // True once it takes connections; false when it ended first or took
    // too long.
    bool WaitReady() const {
        const auto until = std::chrono::steady_clock::now() + kStartWait;
        while (std::chrono::steady_clock::now() < until) {
            // Looking for an ended child first makes a rejected configuration fail at once instead
            // of after the whole wait. It also keeps another program's listener on this port from
            // passing for an sshd that is already gone.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            if (Listening(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    int port_;
    pid_t pid_ = -1;
};

class SshdCertificates : public ::testing::Test {
protected:
    // The order counts: keys come first, then the host certificate and the KRL made from them,
    // then the configuration that names all these files, and sshd last. A skip or a failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        if (!fs::exists(kSshd)) GTEST_SKIP() << "no sshd at " << kSshd << " (Debian's openssh-server)";
        if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root to check logins";
        if (RunTool({"ssh", "-V"}).exit_status != 0) GTEST_SKIP() << "no ssh client";
        std::error_code ec;
        fs::create_directories("/run/sshd", ec);  // sshd's privilege-separation folder
        if (!fs::is_directory("/run/sshd")) GTEST_SKIP() << "cannot make /run/sshd";

        for (const char* name :
             {"host_key", "host_ca", "other_host_ca", "user_ca", "other_ca", "user", "revoked"})
            NewKey(dir_ / name, "ed25519");
        NewKey(dir_ / "rsa_ca", "rsa");
        ASSERT_EQ(Varnel({"-q", "cert", "sign", "--ca", (dir_ / "host_ca").string(), "--host", "-I",
                          "test host", "-n", "127.0.0.1", (dir_ / "host_key.pub").string()})
                      .exit_status,
                  0);
        // One CA per line; each .pub file ends in a newline, so joining them is enough. sshd and
        // Verify both read this file, so they judge by the same trust. other_ca is left out on
        // purpose for the "wrong CA" case.
        WriteFile(dir_ / "trusted_cas", ReadFile(dir_ / "user_ca.pub") + ReadFile(dir_ / "rsa_ca.pub"));
        // sshd expands %u in AuthorizedPrincipalsFile to the login name. Login connects as root,
        // so this file is the one consulted, and a certificate for "alice" opens the root account
        // while one for "bob" does not.
        WriteFile(dir_ / "principals_root", "alice\n");
        // Two separate ways to be revoked: by serial 666, which counts only for certificates of
        // the CA given with --ca, and by the key itself, whatever serial its certificate carries.
        WriteFile(dir_ / "spec", "serial: 666\nkey: " + ReadFile(dir_ / "revoked.pub"));
        const RunResult krl = Varnel({"-q", "krl", "create", "-o", (dir_ / "revoked.krl").string(), "--ca",
                                      (dir_ / "user_ca.pub").string(), (dir_ / "spec").string()});
        ASSERT_EQ(krl.exit_status, 0) << krl.err;
        WriteFile(dir_ / "known_hosts", "@cert-authority * " + ReadFile(dir_ / "host_ca.pub"));
        WriteFile(dir_ / "other_known_hosts", "@cert-authority * " + ReadFile(dir_ / "other_host_ca.pub"));

        port_ = FreePort();
        ASSERT_NE(port_, 0);
        // Plain keys and passwords are switched off, so a certificate is the only way in and a
        // refused login reflects on the certificate. PermitRootLogin is needed because Login
        // connects as root. StrictModes is off so that the modes of the temporary folders cannot
        // cause a refusal.
        WriteFile(dir_ / "sshd_config", "Port " + std::to_string(port_) +
                                            "\n"
                                            "ListenAddress 127.0.0.1\n"
                                            "HostKey " +
                                            (dir_ / "host_key").string() + "\n" + "HostCertificate " +
                                            (dir_ / "host_key-cert.pub").string() + "\n" + "PidFile " +
                                            (dir_ / "sshd.pid").string() + "\n" + "TrustedUserCAKeys " +
                                            (dir_ / "trusted_cas").string() + "\n" +
                                            "AuthorizedPrincipalsFile " + (dir_ / "principals_%u").string() +
                                            "\n" + "RevokedKeys " + (dir_ / "revoked.krl").string() + "\n" +
                                            "AuthorizedKeysFile none\n"
                                            "PubkeyAuthentication yes\n"
                                            "PasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\n"
                                            "PermitRootLogin yes\n"
                                            "UsePAM no\n"
                                            "StrictModes no\n"
                                            "LogLevel VERBOSE\n");
        sshd_ = std::make_unique<Sshd>(dir_ / "sshd_config", dir_ / "sshd.log", port_);
        if (!sshd_->WaitReady()) GTEST_SKIP() << "sshd did not start: " << ReadFile(dir_ / "sshd.log");
    }

    // A copy of `key` (private and public) in its own folder, its
    // certificate signed by varnel with `args`; the certificate's path.
    fs::path Sign(const std::string& name, const std::string& key, const std::vector<std::string>& args) {
        // ssh splits an -o value at blanks: the folder's name has none.
        std::string folder_name = name;
        // "revoked by serial" becomes the folder revoked_by_serial, while the key ID passed with
        // -I keeps its blanks.
        for (char& ch : folder_name)
            if (ch == ' ') ch = '_';
        const fs::path folder = dir_ / folder_name;
        fs::create_directories(folder);
        // The private key must be called id and lie beside the certificate, since Login finds it
        // through the certificate's parent folder.
        fs::copy_file(dir_ / key, folder / "id", fs::copy_options::overwrite_existing);
        // ssh ignores a private key that group or others can read.
        fs::permissions(folder / "id", fs::perms::owner_read | fs::perms::owner_write);
        fs::copy_file(dir_ / (key + ".pub"), folder / "id.pub", fs::copy_options::overwrite_existing);
        std::vector<std::string> sign = {"-q", "cert", "sign", "-I", name};
        sign.insert(sign.end(), args.begin(), args.end());
        sign.push_back((folder / "id.pub").string());
        const RunResult r = Varnel(sign);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return folder / "id-cert.pub";
    }

    // Runs ssh cut off from the machine's own setup: no configuration files, no global known
    // hosts, no extra agent keys. BatchMode turns any prompt into a failure instead of a hang, and
    // strict checking refuses an unknown host key rather than adding it.
    bool Login(const fs::path& certificate, const fs::path& known_hosts) {
        const fs::path key = certificate.parent_path() / "id";
        const RunResult r = RunTool({"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "IdentityFile=" + key.string(),
                                     "-o",
                                     "CertificateFile=" + certificate.string(),
                                     "-o",
                                     "UserKnownHostsFile=" + known_hosts.string(),
                                     "-o",
                                     "GlobalKnownHostsFile=/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-o",
                                     "PreferredAuthentications=publickey",
                                     "-o",
                                     "ConnectTimeout=10",
                                     "-p",
                                     std::to_string(port_),
                                     "root@127.0.0.1",
                                     "echo",
                                     "logged-in"});
        // The output is compared as well as the status, so the remote command must really have
        // run. The force-command case passes too, because its forced echo prints the same line.
        return r.exit_status == 0 && r.out == "logged-in\n";
    }

    // Gives varnel the same CA file, principal and KRL that sshd works from, so the two answers
    // can be compared. The verdict text serves only for failure messages.
    bool Verify(const fs::path& certificate, std::string& verdict) {
        const RunResult r =
            Varnel({"cert", "verify", certificate.string(), "--ca", (dir_ / "trusted_cas").string(),
                    "--principal", "alice", "--krl", (dir_ / "revoked.krl").string()});
        verdict = r.out + r.err;
        return r.exit_status == 0;
    }

    // Members are destroyed in reverse order, so sshd_ stops the daemon before dir_ goes away with
    // the files it uses. Keep sshd_ declared after dir_.
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<Sshd> sshd_;
};

TEST_F(SshdCertificates, LoginsSucceedExactlyWhenVerifyAccepts) {
    const std::string user_ca = (dir_ / "user_ca").string();
    struct Case {
        const char* name;
        const char* key;
        std::vector<std::string> args;
        bool accepted;
    };
    // Each refused case is meant to fail for one reason. "revoked by key" carries serial 3, so
    // only the key entry in the KRL can catch it. The two RSA cases share a trusted CA and differ
    // only in -t, so the signature algorithm alone decides between them.
    const std::vector<Case> cases = {
        {"valid", "user", {"--ca", user_ca, "-n", "alice", "-V", "-5m:+1h", "-z", "1"}, true},
        {"valid with a force-command",
         "user",
         {"--ca", user_ca, "-n", "alice", "-O", "force-command=echo logged-in", "-z", "2"},
         true},
        {"expired", "user", {"--ca", user_ca, "-n", "alice", "-V", "20200101:20210101"}, false},
        {"not yet valid", "user", {"--ca", user_ca, "-n", "alice", "-V", "+52w:+104w"}, false},
        {"wrong principal", "user", {"--ca", user_ca, "-n", "bob"}, false},
        {"revoked by serial", "user", {"--ca", user_ca, "-n", "alice", "-z", "666"}, false},
        {"revoked by key", "revoked", {"--ca", user_ca, "-n", "alice", "-z", "3"}, false},
        {"unknown critical option",
         "user",
         {"--ca", user_ca, "-n", "alice", "-O", "critical:unknown@example.com=x"},
         false},
        {"wrong CA", "user", {"--ca", (dir_ / "other_ca").string(), "-n", "alice"}, false},
        {"ssh-rsa CA signature",
         "user",
         {"--ca", (dir_ / "rsa_ca").string(), "-t", "ssh-rsa", "-n", "alice"},
         false},
        {"rsa-sha2-512 CA signature", "user", {"--ca", (dir_ / "rsa_ca").string(), "-n", "alice"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path certificate = Sign(c.name, c.key, c.args);
        std::string verdict;
        const bool verified = Verify(certificate, verdict);
        const bool logged_in = Login(certificate, dir_ / "known_hosts");
        EXPECT_EQ(verified, c.accepted) << verdict;
        // Compared with varnel's verdict and not with the table, so a failure here means that sshd
        // and varnel disagree, while a failure on the line before means that varnel departs from
        // the expected answer.
        EXPECT_EQ(logged_in, verified) << verdict << "\nsshd:\n" << ReadFile(dir_ / "sshd.log");
    }
}

// Both logins use the same user certificate and differ only in the known hosts file. The first
// shows that the certificate works, so the second can fail only over the host's CA.
TEST_F(SshdCertificates, SshTakesTheHostCertificateOnlyFromItsCa) {
    const fs::path certificate =
        Sign("host check", "user", {"--ca", (dir_ / "user_ca").string(), "-n", "alice"});
    EXPECT_TRUE(Login(certificate, dir_ / "known_hosts")) << ReadFile(dir_ / "sshd.log");
    EXPECT_FALSE(Login(certificate, dir_ / "other_known_hosts"));
    const std::string host_cert = (dir_ / "host_key-cert.pub").string();
    EXPECT_EQ(Varnel({"cert", "verify", host_cert, "--host", "--ca", (dir_ / "host_ca.pub").string(),
                      "--principal", "127.0.0.1"})
                  .exit_status,
              0);
    // Expects exactly 1, so a run that ends with some other non-zero status does not count as a
    // rejection.
    EXPECT_EQ(Varnel({"cert", "verify", host_cert, "--host", "--ca", (dir_ / "other_host_ca.pub").string(),
                      "--principal", "127.0.0.1"})
                  .exit_status,
              1);
}

}  // namespace
}  // namespace varnel::cli_test
