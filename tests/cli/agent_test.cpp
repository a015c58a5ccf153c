// varnel agent against a real ssh-agent, started by each test on a socket
// of its own: keys of every type and format given by varnel are listed by
// ssh-add -l with the fingerprints ssh-keygen gives their .pub files, sign
// for ssh-add -T, and log in through ssh to a loopback sshd; lifetimes,
// confirmation, removal and locking are what ssh-add sees; and what
// ssh-add gives the agent, varnel lists as ssh-add does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const std::string kPass = "fixture pass phrase";

// A script that prints `answer` (an askpass program for ssh-add and the
// agent's confirmations).
fs::path AskpassScript(const TempDir& dir, const std::string& name, const std::string& answer,
                       int status = 0) {
    const fs::path path = dir / name;
    WriteFile(path, "#!/bin/sh\necho '" + answer + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The fingerprint ssh-keygen -l gives a public key file.
std::string KeygenFingerprint(const fs::path& pub) {
    std::istringstream in(RunTool({"ssh-keygen", "-l", "-f", pub.string()}).out);
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

struct KeyFile {
    std::string file;   // below the fixtures folder
    std::string pub;    // its public key, written by ssh-keygen
    bool login = true;  // sshd takes the type (it refuses DSA by default)
};

// Every type, in every format: OpenSSH (ssh-keygen), PPK (puttygen),
// traditional PEM, PKCS#8 and PKCS#12 (openssl); clear and encrypted.
const KeyFile kKeys[] = {
    {"openssh/rsa.key", "openssh/rsa.pub"},
    {"openssh/ed25519_enc.key", "openssh/ed25519.pub"},
    {"openssh/p256.key", "openssh/p256.pub"},
    {"openssh/p384_enc.key", "openssh/p384.pub"},
    {"openssh/p521.key", "openssh/p521.pub"},
    {"openssh/dsa.key", "openssh/dsa.pub", false},
    {"ppk3/rsa.ppk", "ppk3/rsa.pub"},
    {"ppk3/ed25519_enc.ppk", "ppk3/ed25519.pub"},
    {"ppk3/p384.ppk", "ppk3/p384.pub"},
    {"ppk3/dsa_enc.ppk", "ppk3/dsa.pub", false},
    {"ec/p256_pkcs8_enc.pem", "ec/p256.pub"},
    {"ec/ed25519_pkcs8.pem", "ec/ed25519.pub"},
    {"ec/p521_trad.pem", "ec/p521.pub"},
    {"ec/p256.p12", "ec/p256.pub"},
    {"openssl/rsa_trad_aes256.pem", "openssl/rsa.pub"},
    {"openssl/rsa_default.p12", "openssl/rsa.pub"},
    {"openssl/dsa.p12", "openssl/dsa.pub", false},
};

TEST(AgentCommand, KeysOfEveryFormatAreListedAndSign) {
    START_AGENT(agent);
    for (const KeyFile& key : kKeys) {
        SCOPED_TRACE(key.file);
        const fs::path pub = FixturesDir() / key.pub;
        const RunResult added =
            agent.Varnel({"add", (FixturesDir() / key.file).string()}, {{"VARNEL_PASSPHRASE", kPass}});
        ASSERT_EQ(added.exit_status, 0) << added.err;
        EXPECT_TRUE(added.err.starts_with("Identity added: " + (FixturesDir() / key.file).string() + " ("))
            << added.err;
        const RunResult listed = agent.SshAdd({"-l"});
        EXPECT_NE(listed.out.find(KeygenFingerprint(pub)), std::string::npos) << listed.out;
        const RunResult signed_ = agent.SshAdd({"-T", pub.string()});
        EXPECT_EQ(signed_.exit_status, 0) << signed_.err;
        ASSERT_EQ(agent.SshAdd({"-D"}).exit_status, 0);
    }
}

TEST(AgentCommand, WhatSshAddGaveIsListedAsSshAddLists) {
    START_AGENT(agent);
    // An empty agent, then one with keys of each type.
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-l"}, {"-L"}}) {
        const RunResult ours = agent.Varnel(flags[0] == "-l" ? std::vector<std::string>{"list"}
                                                             : std::vector<std::string>{"list", "-L"});
        const RunResult theirs = agent.SshAdd(flags);
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.exit_status, theirs.exit_status);
    }
    for (const std::string key : {"rsa", "ed25519", "p256", "p384", "p521", "dsa", "comment"}) {
        const fs::path file = agent.dir() / key;
        fs::copy_file(FixturesDir() / "openssh" / (key + ".key"), file);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(agent.SshAdd({file.string()}).exit_status, 0);
    }
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-l"}, {"-L"}}) {
        SCOPED_TRACE(flags[0]);
        const RunResult ours = agent.Varnel(flags[0] == "-l" ? std::vector<std::string>{"list"}
                                                             : std::vector<std::string>{"list", "-L"});
        const RunResult theirs = agent.SshAdd(flags);
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.exit_status, 0);
    }
    const std::vector<nlohmann::json> json = JsonLines(agent.Varnel({"list", "--json"}).out);
    ASSERT_EQ(json.size(), 7u);
    EXPECT_EQ(json[0]["type"], "ssh-rsa");
    EXPECT_EQ(json[0]["bits"], 2048);
    EXPECT_EQ(json[1]["fingerprint"], KeygenFingerprint(FixturesDir() / "openssh" / "ed25519.pub"));
}

TEST(AgentCommand, PassPhraseAskedOnTheTerminal) {
    START_AGENT(agent);
    // The terminal's child inherits this process's environment.
    ::setenv("SSH_AUTH_SOCK", agent.env()["SSH_AUTH_SOCK"]->c_str(), 1);
    const std::string key = (FixturesDir() / "ppk3" / "ed25519_enc.ppk").string();
    // A wrong answer is asked again, as elsewhere; the right one adds it.
    const PtyRun run = VarnelAnswering({"agent", "add", key}, "Enter pass phrase for", {"wrong", kPass});
    ::unsetenv("SSH_AUTH_SOCK");
    EXPECT_EQ(run.exit_status, 0) << run.transcript;
    EXPECT_EQ(run.prompts, 2) << run.transcript;
    EXPECT_NE(run.transcript.find("wrong pass phrase; try again"), std::string::npos);
    EXPECT_EQ(run.transcript.find(kPass), std::string::npos);  // never echoed
    EXPECT_NE(agent.SshAdd({"-l"}).out.find(KeygenFingerprint(FixturesDir() / "ppk3" / "ed25519.pub")),
              std::string::npos);
}

TEST(AgentCommand, NoAgentAsSshAdd) {
    TempDir dir;
    const std::vector<Environment> envs = {{{"SSH_AUTH_SOCK", std::nullopt}},
                                           {{"SSH_AUTH_SOCK", (dir / "none").string()}}};
    for (const Environment& env : envs) {
        const RunResult ours = Varnel({"agent", "list"}, Env(env));
        const RunResult theirs = RunTool({"ssh-add", "-l"}, Env(env));
        EXPECT_EQ(ours.err, theirs.err);
        EXPECT_EQ(ours.exit_status, theirs.exit_status);
        EXPECT_EQ(ours.exit_status, 2);
        const std::vector<nlohmann::json> json = JsonLines(Varnel({"agent", "list", "--json"}, Env(env)).out);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["error"], "no-agent");
    }
}

TEST(AgentCommand, RemoveAndRemoveAllAsSshAdd) {
    START_AGENT(agent);
    const std::string key = (FixturesDir() / "openssh" / "ed25519.key").string();
    const std::string pub = (FixturesDir() / "openssh" / "ed25519.pub").string();
    const std::string other = (FixturesDir() / "ppk3" / "p256.ppk").string();
    ASSERT_EQ(agent.Varnel({"add", key, other}).exit_status, 0);
    // By the public key file, then again (not held: refused), as ssh-add -d.
    RunResult ours = agent.Varnel({"remove", pub});
    EXPECT_EQ(ours.exit_status, 0) << ours.err;
    EXPECT_EQ(agent.SshAdd({"-l"}).out.find(KeygenFingerprint(pub)), std::string::npos);
    ours = agent.Varnel({"remove", pub});
    ASSERT_EQ(agent.SshAdd({"-d", pub}).exit_status, ours.exit_status);
    EXPECT_EQ(ours.err, "Could not remove identity \"" + pub + "\": agent refused operation\n");
    // By a PuTTY file, whose public key is read from it in the clear.
    ours = agent.Varnel({"remove", other});
    EXPECT_EQ(ours.exit_status, 0) << ours.err;
    EXPECT_EQ(agent.SshAdd({"-l"}).exit_status, 1);

    ASSERT_EQ(agent.Varnel({"add", key, other}).exit_status, 0);
    ours = agent.Varnel({"remove-all"});
    EXPECT_EQ(ours.err, "All identities removed.\n");
    EXPECT_EQ(ours.exit_status, 0);
    EXPECT_EQ(agent.SshAdd({"-l"}).out, "The agent has no identities.\n");
}

TEST(AgentCommand, LifetimeAndConfirmAsTheAgentKeepsThem) {
    TempDir scripts;
    const fs::path yes = AskpassScript(scripts, "yes", "yes");
    // The agent asks its askpass program before each use of a confirmed key.
    START_AGENT(
        agent,
        Environment{{"SSH_ASKPASS", yes.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}});
    const std::string key = (FixturesDir() / "ppk3" / "ed25519_enc.ppk").string();
    const std::string pub = (FixturesDir() / "ppk3" / "ed25519.pub").string();
    RunResult added = agent.Varnel({"add", "-c", key}, {{"VARNEL_PASSPHRASE", kPass}});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_NE(added.err.find("The user must confirm each use of the key"), std::string::npos);
    EXPECT_EQ(agent.SshAdd({"-T", pub}).exit_status, 0);
    ASSERT_EQ(agent.SshAdd({"-D"}).exit_status, 0);
    {
        // An agent whose user says no signs nothing with a confirmed key.
        const fs::path no = AskpassScript(scripts, "no", "no", 1);
        START_AGENT(
            refusing,
            Environment{{"SSH_ASKPASS", no.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}});
        ASSERT_EQ(refusing.Varnel({"add", "-c", key}, {{"VARNEL_PASSPHRASE", kPass}}).exit_status, 0);
        EXPECT_NE(refusing.SshAdd({"-T", pub}).exit_status, 0);
    }

    // A clear key, quick to read, so that the lifetime is not spent before
    // ssh-add looks.
    const std::string clear = (FixturesDir() / "openssh" / "p256.key").string();
    added = agent.Varnel({"add", "-t", "3", clear});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_NE(added.err.find("Lifetime set to 3 seconds"), std::string::npos);
    EXPECT_EQ(agent.SshAdd({"-l"}).exit_status, 0);
    // Waited out (the agent drops expired keys when it is next asked).
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(agent.SshAdd({"-l"}).out, "The agent has no identities.\n");
}

TEST(AgentCommand, LockAndUnlockAsSshAddSeesThem) {
    START_AGENT(agent);
    TempDir dir;
    WriteFile(dir / "password", "lock words\n");
    WriteFile(dir / "wrong", "other words\n");
    const fs::path askpass = AskpassScript(dir, "askpass", "lock words");
    const std::string key = (FixturesDir() / "openssh" / "p256.key").string();
    ASSERT_EQ(agent.Varnel({"add", key}).exit_status, 0);

    RunResult locked = agent.Varnel({"lock", "--passphrase-file", (dir / "password").string()});
    EXPECT_EQ(locked.err, "Agent locked.\n");
    EXPECT_EQ(agent.SshAdd({"-l"}).out, "The agent has no identities.\n");
    // A locked agent takes no key, and a wrong password does not open it.
    EXPECT_EQ(agent.Varnel({"add", (FixturesDir() / "openssh" / "rsa.key").string()}).exit_status, 1);
    RunResult wrong = agent.Varnel({"unlock", "--passphrase-file", (dir / "wrong").string()});
    EXPECT_EQ(wrong.err, "Failed to unlock agent: agent refused operation\n");
    EXPECT_EQ(wrong.exit_status, 1);
    // ssh-add opens what varnel locked, and the other way round.
    const RunResult opened =
        agent.SshAdd({"-X"}, {{"SSH_ASKPASS", askpass.string()}, {"SSH_ASKPASS_REQUIRE", "force"}});
    EXPECT_EQ(opened.exit_status, 0) << opened.err;
    EXPECT_EQ(agent.SshAdd({"-l"}).exit_status, 0);
    ASSERT_EQ(agent.SshAdd({"-x"}, {{"SSH_ASKPASS", askpass.string()}, {"SSH_ASKPASS_REQUIRE", "force"}})
                  .exit_status,
              0);
    RunResult unlocked = agent.Varnel({"unlock", "--passphrase-file", (dir / "password").string()});
    EXPECT_EQ(unlocked.err, "Agent unlocked.\n");
    EXPECT_EQ(agent.SshAdd({"-l"}).exit_status, 0);
}

// --- Logins through a loopback sshd ----------------------------------------

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// sshd on a free loopback port with a configuration of its own, taking the
// keys of `authorized`; stopped at the end.
class LoopbackSshd {
public:
    explicit LoopbackSshd(const std::string& authorized, const std::string& extra_config = "") {
        if (::geteuid() != 0) {
            why_ = "sshd needs root to start here";
            return;
        }
        if (!fs::exists("/usr/sbin/sshd")) {
            why_ = "no /usr/sbin/sshd (openssh-server)";
            return;
        }
        std::error_code ec;
        fs::create_directories("/run/sshd", ec);  // its privilege separation folder
        const fs::path host = dir_ / "host_key";
        RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host.string()});
        WriteFile(dir_ / "authorized_keys", authorized);
        port_ = FreePort();
        WriteFile(dir_ / "sshd_config",
                  "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + host.string() +
                      "\nAuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\nPidFile " +
                      (dir_ / "sshd.pid").string() +
                      "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n" +
                      extra_config);
        const RunResult started = RunTool({"/usr/sbin/sshd", "-f", (dir_ / "sshd_config").string()});
        if (started.exit_status != 0) {
            why_ = "sshd did not start: " + started.err;
            return;
        }
        for (int i = 0; i < 50 && !fs::exists(dir_ / "sshd.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!fs::exists(dir_ / "sshd.pid")) {
            why_ = "sshd wrote no pid file";
            return;
        }
        pid_ = std::stoi(ReadFile(dir_ / "sshd.pid"));
    }
    ~LoopbackSshd() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    const std::string& why_not() const { return why_; }
    int port() const { return port_; }
    fs::path host_pub() const { return dir_ / "host_key.pub"; }

private:
    TempDir dir_;
    std::string why_;
    int port_ = -1;
    int pid_ = -1;
};

std::vector<std::string> SshCommand(const fs::path& known, int port) {
    return {"ssh",
            "-F",
            "/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "UserKnownHostsFile=" + known.string(),
            "-o",
            "IdentityFile=/dev/null",
            "-p",
            std::to_string(port),
            "root@127.0.0.1",
            "echo logged-in"};
}

TEST(AgentCommand, SshLogsInWithTheKeysVarnelGave) {
    std::string authorized;
    for (const KeyFile& key : kKeys) {
        if (key.login) authorized += ReadFile(FixturesDir() / key.pub) + "\n";
    }
    LoopbackSshd sshd(authorized);
    if (!sshd.why_not().empty()) GTEST_SKIP() << sshd.why_not();
    START_AGENT(agent);
    // The host added by name, then the file hashed: ssh, checking strictly,
    // still finds it.
    const fs::path known = agent.dir() / "known_hosts";
    const std::string host = "[127.0.0.1]:" + std::to_string(sshd.port());
    ASSERT_EQ(
        Varnel({"known-hosts", "add", host, sshd.host_pub().string(), "-f", known.string()}).exit_status, 0);
    ASSERT_EQ(Varnel({"known-hosts", "hash", "-f", known.string()}).exit_status, 0);
    ASSERT_EQ(ReadFile(known).find("127.0.0.1"), std::string::npos);
    const std::vector<std::string> ssh = SshCommand(known, sshd.port());
    // No key in the agent: no login.
    EXPECT_NE(RunTool(ssh, Env(agent.env())).exit_status, 0);
    for (const KeyFile& key : kKeys) {
        if (!key.login) continue;
        SCOPED_TRACE(key.file);
        ASSERT_EQ(agent.Varnel({"add", (FixturesDir() / key.file).string()}, {{"VARNEL_PASSPHRASE", kPass}})
                      .exit_status,
                  0);
        const RunResult login = RunTool(ssh, Env(agent.env()));
        EXPECT_EQ(login.out, "logged-in\n") << login.err;
        ASSERT_EQ(agent.Varnel({"remove-all"}).exit_status, 0);
    }
}

// A certificate beside a key (KEY-cert.pub, or key-cert.pub beside
// key.ppk) goes to the agent with it, as ssh-add gives it; sshd, which
// trusts only the CA, lets it in.
TEST(AgentCommand, CertificatesBesideKeysLogIn) {
    TempDir dir;
    RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test ca", "-f", (dir / "ca").string()});
    struct Certified {
        std::string fixture, name, pub;
        bool login = true;  // ssh and sshd take the type (not DSA by default)
    };
    const Certified keys[] = {
        {"ppk3/rsa.ppk", "rsa.ppk", "ppk3/rsa.pub"},
        {"openssh/ed25519.key", "ed25519", "openssh/ed25519.pub"},
        {"ec/p256_pkcs8.pem", "p256.pem", "ec/p256.pub"},
        {"openssl/dsa.p12", "dsa.p12", "openssl/dsa.pub", false},
    };
    for (const Certified& key : keys) {
        fs::copy_file(FixturesDir() / key.fixture, dir / key.name);
        const std::string stem = key.name.substr(0, key.name.find('.'));
        fs::copy_file(FixturesDir() / key.pub, dir / (stem + ".pub"));
        ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-s", (dir / "ca").string(), "-I", "id-" + stem, "-n", "root",
                           (dir / (stem + ".pub")).string()})
                      .exit_status,
                  0);
    }
    LoopbackSshd sshd(
        "", "TrustedUserCAKeys " + (dir / "ca.pub").string() + "\nPubkeyAcceptedAlgorithms +ssh-dss*\n");
    START_AGENT(agent);
    for (const Certified& key : keys) {
        SCOPED_TRACE(key.name);
        const std::string stem = key.name.substr(0, key.name.find('.'));
        const RunResult added =
            agent.Varnel({"add", (dir / key.name).string()}, {{"VARNEL_PASSPHRASE", kPass}});
        ASSERT_EQ(added.exit_status, 0) << added.err;
        EXPECT_NE(added.err.find("Certificate added: " + (dir / (stem + "-cert.pub")).string() + " (id-" +
                                 stem + ")"),
                  std::string::npos)
            << added.err;
        const RunResult listed = agent.SshAdd({"-l"});
        EXPECT_NE(listed.out.find("-CERT)"), std::string::npos) << listed.out;
        if (sshd.why_not().empty() && key.login) {
            const fs::path known = agent.dir() / "known_hosts";
            const std::string host = "[127.0.0.1]:" + std::to_string(sshd.port());
            Varnel({"known-hosts", "add", host, sshd.host_pub().string(), "-f", known.string()});
            const RunResult login = RunTool(SshCommand(known, sshd.port()), Env(agent.env()));
            EXPECT_EQ(login.out, "logged-in\n") << login.err;
        }
        ASSERT_EQ(agent.Varnel({"remove-all"}).exit_status, 0);
    }
    // A certificate of another key beside one is refused with the reason.
    fs::copy_file(FixturesDir() / "ppk3/p384.ppk", dir / "other.ppk");
    fs::copy_file(dir / "ed25519-cert.pub", dir / "other-cert.pub");
    const RunResult mismatched = agent.Varnel({"add", (dir / "other.ppk").string()});
    EXPECT_EQ(mismatched.exit_status, 1);
    EXPECT_NE(mismatched.err.find("the certificate is of another key"), std::string::npos) << mismatched.err;
    EXPECT_EQ(agent.SshAdd({"-l"}).out.find("-CERT"), std::string::npos);
    if (!sshd.why_not().empty()) GTEST_SKIP() << "the logins: " << sshd.why_not();
}

}  // namespace
}  // namespace varnel::cli_test
