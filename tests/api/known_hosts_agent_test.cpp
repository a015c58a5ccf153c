// The known_hosts and agent functions as a library user calls them: how a
// line reads, which names a host field matches (as ssh matches them), and
// what the agent client makes of replies an agent may send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <varnel/agent.hpp>
#include <varnel/certificate.hpp>
#include <varnel/key_files.hpp>
#include <varnel/known_hosts.hpp>
#include <varnel/sshsig.hpp>

namespace varnel {
namespace {

TEST(KnownHostsLines, KindsMarkersAndFields) {
    const std::string key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIN33SE0bFuP2wLzsRzit2xmJHnyW4erl/NQLsctVKdsE";
    struct Case {
        std::string text;
        KnownHostsLineKind kind;
        HostMarker marker;
        std::string hosts;
    };
    const Case cases[] = {
        {"", KnownHostsLineKind::Comment, HostMarker::None, ""},
        {"  \t# note", KnownHostsLineKind::Comment, HostMarker::None, ""},
        {"a,b " + key + " comment", KnownHostsLineKind::Entry, HostMarker::None, "a,b"},
        {"\t[h]:2222\t" + key, KnownHostsLineKind::Entry, HostMarker::None, "[h]:2222"},
        {"@cert-authority *.org " + key, KnownHostsLineKind::Entry, HostMarker::CertAuthority, "*.org"},
        {"@revoked\th " + key, KnownHostsLineKind::Entry, HostMarker::Revoked, "h"},
        {"h ED25519 AAAA", KnownHostsLineKind::Entry, HostMarker::None, "h"},  // short names, any case
        // Invalid, each for its own reason.
        {"@revoked @revoked h " + key, KnownHostsLineKind::Invalid, HostMarker::Revoked, ""},  // two markers
        {"@expired h " + key, KnownHostsLineKind::Invalid, HostMarker::None, ""},  // unknown marker
        {"h", KnownHostsLineKind::Invalid, HostMarker::None, "h"},                 // no key
        {"h # " + key, KnownHostsLineKind::Invalid, HostMarker::None, "h"},        // cut by #
        {"h ssh-ed25519", KnownHostsLineKind::Invalid, HostMarker::None, "h"},     // no Base64
        {"h ssh-ed25519   ", KnownHostsLineKind::Invalid, HostMarker::None, "h"},  // blanks only
        {"h 1024 35 1234", KnownHostsLineKind::Invalid, HostMarker::None, "h"},    // SSH1 numbers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KnownHostsLine line = ParseKnownHostsLine(c.text, 7);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.number, 7u);
        EXPECT_EQ(line.marker, c.marker);
        if (c.kind != KnownHostsLineKind::Comment && !c.hosts.empty()) {
            EXPECT_EQ(line.hosts, c.hosts);
        }
    }
    const std::string text = "h " + key + " my comment";  // the line's views point into it
    const KnownHostsLine line = ParseKnownHostsLine(text, 1);
    ASSERT_TRUE(line.Key());
    EXPECT_EQ(line.key_text, key + " my comment");
}

TEST(KnownHostsMatch, AsSshMatchesNames) {
    struct Case {
        std::string hosts, name;
        HostMatch expected;
    };
    const Case cases[] = {
        {"host1,host2", "host2", HostMatch::Match},
        {"Host1", "hOST1", HostMatch::Match},  // plain names without regard to case
        {"host1", "host10", HostMatch::None},
        {"*.example.com", "a.b.example.com", HostMatch::Match},
        {"*.example.com", "example.com", HostMatch::None},
        {"h?st", "host", HostMatch::Match},
        {"h?st", "hst", HostMatch::None},
        {"*", "anything", HostMatch::Match},
        {"!bad.example.com,*.example.com", "bad.example.com", HostMatch::Negated},
        {"!bad.example.com,*.example.com", "good.example.com", HostMatch::Match},
        {"!bad.example.com", "other", HostMatch::None},  // a negation alone matches nothing
        {"[h]:2222", KnownHostName("h", 2222), HostMatch::Match},
        {"h", KnownHostName("h", 2222), HostMatch::None},
        {"[h]:2222", KnownHostName("h"), HostMatch::None},
        {"[*.example.com]:*", KnownHostName("a.example.com", 22022), HostMatch::Match},
        // Hashed with known salts by Python's hmac: exact names only.
        {"|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|DPkbTevYrS7cjo0TX1/nRHznaGY=", "hashed.example.org",
         HostMatch::Match},
        {"|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|DPkbTevYrS7cjo0TX1/nRHznaGY=", "HASHED.example.org",
         HostMatch::None},
        {"|1|KSorLC0uLzAxMjM0NTY3ODk6Ozw=|k+xYuVpRikiFYkdf072IJDHvKQQ=", "[hashed.example.org]:2200",
         HostMatch::Match},
        {"|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|DPkbTevYrS7cjo0TX1/nRHznaGY=x", "hashed.example.org",
         HostMatch::None},
        {"|1|AQID|DPkbTevYrS7cjo0TX1/nRHznaGY=", "hashed.example.org", HostMatch::BadHash},  // short salt
        {"|2|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|DPkbTevYrS7cjo0TX1/nRHznaGY=", "x", HostMatch::BadHash},
        {"|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=", "x", HostMatch::BadHash},  // no MAC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts + " / " + c.name);
        EXPECT_EQ(MatchHostField(c.hosts, c.name), c.expected);
    }
    // A fresh hash matches its name and no other, and differs each time.
    auto once = HashHostName("fresh.example.com"), twice = HashHostName("fresh.example.com");
    ASSERT_TRUE(once && twice);
    EXPECT_NE(*once, *twice);
    EXPECT_EQ(MatchHostField(*once, "fresh.example.com"), HostMatch::Match);
    EXPECT_EQ(MatchHostField(*once, "fresh.example.co"), HostMatch::None);
}

// An agent that answers every request with `reply` (its framing included).
class FakeAgent {
public:
    explicit FakeAgent(std::string reply) : reply_(std::move(reply)) {
        path_ = (std::filesystem::temp_directory_path() / ("varnel-fake-agent-" + std::to_string(getpid())))
                    .string();
        unlink(path_.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char request[4096];
            (void)!read(fd, request, sizeof request);
            (void)!write(fd, reply_.data(), reply_.size());
            close(fd);
        });
    }
    ~FakeAgent() {
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string reply_, path_;
    int listener_ = -1;
    std::thread thread_;
};

std::string Frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
}

TEST(AgentClientReplies, RefusalsAndDamageAreErrors) {
    struct Case {
        const char* what;
        std::string reply;
        Reason reason;
    };
    const Case cases[] = {
        {"failure", Frame("\x05"), Reason::AgentRefused},
        {"a list where success was due", Frame(std::string("\x0c\0\0\0\0", 5)), Reason::Damaged},
        {"a length past the agent's bound", std::string("\x7f\xff\xff\xff\x06", 5), Reason::Damaged},
        {"a reply cut short", std::string("\0\0\0\x09\x06", 5), Reason::Io},
        {"no reply", "", Reason::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAgent fake(c.reply);
        auto agent = AgentClient::Connect(fake.path());
        ASSERT_TRUE(agent);
        const Outcome done = agent->RemoveAllIdentities();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.reason(), c.reason);
    }
    {
        // A list that claims more keys than it holds.
        FakeAgent fake(Frame(std::string("\x0c\0\0\0\x02\0\0\0\0\0\0\0\0", 13)));
        auto agent = AgentClient::Connect(fake.path());
        ASSERT_TRUE(agent);
        auto listed = agent->ListIdentities();
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.reason(), Reason::Damaged);
    }
    auto none = AgentClient::Connect("/nonexistent/agent.sock");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.reason(), Reason::NoAgent);
}

// ssh-agent in the foreground on a socket of its own, stopped at the end.
class RealAgent {
public:
    RealAgent() {
        folder_ = std::filesystem::temp_directory_path() / ("varnel-agent-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        socket_ = (folder_ / "agent.sock").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i) usleep(20000);
    }
    ~RealAgent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    RealAgent(const RealAgent&) = delete;
    RealAgent& operator=(const RealAgent&) = delete;
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    const std::string& socket() const { return socket_; }

private:
    std::filesystem::path folder_;
    std::string socket_;
    pid_t pid_ = -1;
};

// What the signature engineer's -Y sign -f KEY.pub calls: the agent signs
// with a key it holds, known by its public half; the signature verifies.
TEST(AgentClientSign, SignaturesVerifyForEveryType) {
    RealAgent agent;
    if (!agent.running()) GTEST_SKIP() << "ssh-agent could not be started";
    auto client = AgentClient::Connect(agent.socket());
    ASSERT_TRUE(client);
    struct Case {
        const char* file;
        RsaHash hash;
        const char* algorithm;
    };
    const Case cases[] = {
        {"openssh/rsa.key", RsaHash::Sha512, "rsa-sha2-512"},
        {"openssh/rsa.key", RsaHash::Sha256, "rsa-sha2-256"},
        {"openssh/ed25519.key", RsaHash::Sha512, "ssh-ed25519"},
        {"openssh/p384.key", RsaHash::Sha512, "ecdsa-sha2-nistp384"},
        {"ppk3/dsa.ppk", RsaHash::Sha512, "ssh-dss"},
    };
    const std::vector<std::uint8_t> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.algorithm);
        auto key = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/" + c.file);
        ASSERT_TRUE(key);
        const SshKey public_key = key->PublicOnly();
        // Not held yet: the agent refuses.
        auto refused = client->Sign(public_key, data, c.hash);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.reason(), Reason::AgentRefused);

        ASSERT_TRUE(client->AddIdentity(*key));
        auto listed = client->ListIdentities();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].blob, public_key.PublicBlob());
        EXPECT_EQ((*listed)[0].comment, key->Comment());
        auto signature = client->Sign(public_key, data, c.hash);
        ASSERT_TRUE(signature) << signature.error().Describe();
        EXPECT_TRUE(VerifySignature(public_key, data, *signature));
        auto algorithm = SignatureAlgorithm(*signature);
        ASSERT_TRUE(algorithm);
        EXPECT_EQ(*algorithm, c.algorithm);
        EXPECT_FALSE(
            VerifySignature(public_key, std::vector<std::uint8_t>{'o', 't', 'h', 'e', 'r'}, *signature));
        ASSERT_TRUE(client->RemoveIdentity(public_key));
        EXPECT_EQ(client->RemoveIdentity(public_key).reason(), Reason::AgentRefused);
    }
    // Locked, it lists nothing and signs nothing; the wrong password keeps it so.
    auto key = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/openssh/p256.key");
    ASSERT_TRUE(key && client->AddIdentity(*key, AgentConstraints{3600, false}));
    ASSERT_TRUE(client->Lock(SecureString("words")));
    EXPECT_TRUE(client->ListIdentities()->empty());
    EXPECT_FALSE(client->Sign(*key, data));
    EXPECT_EQ(client->Unlock(SecureString("other")).reason(), Reason::AgentRefused);
    ASSERT_TRUE(client->Unlock(SecureString("words")));
    EXPECT_TRUE(client->Sign(*key, data));
    ASSERT_TRUE(client->RemoveAllIdentities());
    EXPECT_TRUE(client->ListIdentities()->empty());
    // A public key cannot be given.
    EXPECT_EQ(client->AddIdentity(key->PublicOnly()).reason(), Reason::NoPrivateKey);
}

// A library user signs SSH signatures through the agent: with the key it
// holds, and with only a certificate of it held, where an RSA certificate
// must ask for rsa-sha2-512 as the key does (SHA-1 would be refused); the
// signatures are those of the key here. A key not held is NotFound.
TEST(AgentClientSign, SshSignaturesThroughTheAgent) {
    RealAgent agent;
    if (!agent.running()) GTEST_SKIP() << "ssh-agent could not be started";
    auto rsa = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/openssh/rsa.key");
    auto ca = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/openssh/ed25519.key");
    ASSERT_TRUE(rsa && ca);
    CertificateFields fields;
    fields.key_id = "dev";
    fields.principals = {"dev@example.com"};
    auto certificate = SignCertificate(*rsa, fields, *ca);
    ASSERT_TRUE(certificate) << certificate.error().Describe();
    const std::vector<std::uint8_t> message = {'a', ' ', 't', 'a', 'g'};
    auto here = SignMessage(*rsa, "git", message);
    ASSERT_TRUE(here);

    for (const bool as_certificate : {false, true}) {
        SCOPED_TRACE(as_certificate ? "a certificate of the key" : "the key");
        auto client = AgentClient::Connect(agent.socket());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->RemoveAllIdentities());
        ASSERT_TRUE(as_certificate ? client->AddCertificate(*rsa, *certificate) : client->AddIdentity(*rsa));
        auto signer = AgentSigner(std::move(*client), rsa->PublicOnly());
        ASSERT_TRUE(signer) << signer.error().Describe();
        auto signature = SignMessage(*signer, "git", message);
        ASSERT_TRUE(signature) << signature.error().Describe();
        EXPECT_TRUE(VerifyMessage(*signature, "git", message));
        EXPECT_EQ(signature->signature, here->signature);
    }
    auto client = AgentClient::Connect(agent.socket());
    ASSERT_TRUE(client && client->RemoveAllIdentities());
    EXPECT_EQ(AgentSigner(std::move(*client), rsa->PublicOnly()).reason(), Reason::NotFound);
}

// A certificate of a key of each type goes to the agent with the rest of the
// key's private layout (the certificate holds its public fields); the agent
// takes it only when the fields left out are exactly those, and then signs as
// the key does.
TEST(AgentClientSign, CertificatesOfEveryTypeAreTakenAndSignAsTheirKey) {
    RealAgent agent;
    if (!agent.running()) GTEST_SKIP() << "ssh-agent could not be started";
    auto ca = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/openssh/ed25519.key");
    ASSERT_TRUE(ca);
    CertificateFields fields;
    fields.key_id = "each type";
    fields.principals = {"dev"};
    const std::vector<std::uint8_t> message = {'t', 'y', 'p', 'e', 's'};
    for (const char* stem : {"rsa", "dsa", "p256", "p384", "p521", "ed25519"}) {
        SCOPED_TRACE(stem);
        auto key = LoadPrivateKey(std::string(VARNEL_FIXTURES_DIR) + "/openssh/" + stem + ".key");
        ASSERT_TRUE(key);
        auto certificate = SignCertificate(*key, fields, *ca);
        ASSERT_TRUE(certificate) << certificate.error().Describe();
        auto client = AgentClient::Connect(agent.socket());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->RemoveAllIdentities());
        const Outcome added = client->AddCertificate(*key, *certificate);
        ASSERT_TRUE(added) << added.error().Describe();
        auto signer = AgentSigner(std::move(*client), key->PublicOnly());
        ASSERT_TRUE(signer) << signer.error().Describe();
        auto signature = SignMessage(*signer, "file", message);
        ASSERT_TRUE(signature) << signature.error().Describe();
        EXPECT_TRUE(VerifyMessage(*signature, "file", message));
    }
}

}  // namespace
}  // namespace varnel
