// A client of the SSH key agent (ssh-agent and the agents that speak its
// protocol): list the keys it holds, give it a key with a lifetime or a
// confirmation constraint, take keys away, lock and unlock it, and have it
// sign.
//
// The agent is found through SSH_AUTH_SOCK, a Unix socket. Windows: the
// OpenSSH agent's named pipe is not reached yet (Connect says so).
//
// A key given to the agent crosses the socket once: its private numbers are
// encoded into a buffer that is wiped when the request has been sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/certificate.hpp>
#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

// One key the agent holds.
struct AgentIdentity {
    Bytes blob;           // its public blob, as the agent sent it
    std::string comment;  // as the agent keeps it
    // The key, when it is of a type the component reads (a certificate or a
    // security-key key is listed by blob and type name only).
    std::optional<SshKey> key;

    // The type name the blob begins with: "ssh-ed25519", ...
    std::string TypeName() const;
    // "type Base64 comment", as ssh-add -L shows it.
    std::string PublicLine() const;
    // The digest of the blob, as ssh-add -l shows it.
    KeyFingerprint Fingerprint(Digest digest = Digest::Sha256) const;
};

struct AgentConstraints {
    std::optional<std::uint32_t> lifetime_seconds;  // forgotten after this long
    bool confirm = false;                           // each use asked of the user first
};

class AgentClient {
public:
    // The agent of SSH_AUTH_SOCK. NoAgent when it is not set (detail says
    // so) or nothing answers there (detail: the system's words).
    static Result<AgentClient> Connect();
    // The agent listening on `socket_path`.
    static Result<AgentClient> Connect(std::string_view socket_path);

    AgentClient(AgentClient&& other) noexcept;
    AgentClient& operator=(AgentClient&& other) noexcept;
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;
    ~AgentClient();

    Result<std::vector<AgentIdentity>> ListIdentities();
    // The key (which must hold its private half) under its comment.
    // NoPrivateKey for a public key; AgentRefused when the agent says no
    // (a constraint it does not take, a locked agent).
    Outcome AddIdentity(const SshKey& key, const AgentConstraints& constraints = {});
    // The key under an OpenSSH certificate of its public half
    // (InvalidArgument for a certificate of another key).
    Outcome AddCertificate(const SshKey& key, const Certificate& certificate,
                           const AgentConstraints& constraints = {});
    // AgentRefused when the agent does not hold it.
    Outcome RemoveIdentity(std::span<const std::uint8_t> public_blob);
    Outcome RemoveIdentity(const SshKey& key) { return RemoveIdentity(key.PublicBlob()); }
    Outcome RemoveAllIdentities();
    Outcome Lock(const SecureString& passphrase);
    Outcome Unlock(const SecureString& passphrase);
    // The identity the agent holds for `key`: the key itself, or else a
    // certificate of it. NotFound when it holds neither.
    Result<AgentIdentity> FindIdentity(const SshKey& key);
    // The agent's signature blob of `data` by the key with this public
    // blob, in the form SignData gives (RSA and RSA certificates: the hash
    // asked for).
    Result<Bytes> Sign(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                       RsaHash rsa_hash = RsaHash::Sha512);
    Result<Bytes> Sign(const SshKey& key, std::span<const std::uint8_t> data,
                       RsaHash rsa_hash = RsaHash::Sha512) {
        return Sign(key.PublicBlob(), data, rsa_hash);
    }

private:
    struct State;
    explicit AgentClient(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace varnel
