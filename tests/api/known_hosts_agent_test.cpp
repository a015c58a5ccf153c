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

#include <varnel/agent.hpp>
#include <varnel/known_hosts.hpp>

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

}  // namespace
}  // namespace varnel
