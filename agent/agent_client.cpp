// The client side of the SSH agent protocol (draft-miller-ssh-agent): each
// message is a uint32 length and that many bytes, the first a message
// number; every request gets one reply.
//
//   request identities  11                      -> 12 uint32 n, n x (string blob, string comment)
//   sign request        13 string blob, string data, uint32 flags -> 14 string signature
//   add identity        17 string type, private fields, string comment
//   add constrained     25 the same, then constraints: 1 uint32 seconds | 2
//   remove identity     18 string blob
//   remove all          19
//   lock / unlock       22 / 23 string passphrase
//   replies             6 success, 5 failure (also 28 and 30: failures of extensions)
//
// The private fields of an added key are those of the OpenSSH key file, by
// the same row of the key type table that writes that file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <varnel/agent.hpp>

#include "api/key_access.hpp"
#include "crypto/digest.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

// The underlying type is the one-byte message field of the protocol. Each request copies its
// number into a std::uint8_t local, because Append takes an address and a size.
enum Message : std::uint8_t {
    kFailure = 5,
    kSuccess = 6,
    kRequestIdentities = 11,
    kIdentitiesAnswer = 12,
    kSignRequest = 13,
    kSignResponse = 14,
    kAddIdentity = 17,
    kRemoveIdentity = 18,
    kRemoveAllIdentities = 19,
    kLock = 22,
    kUnlock = 23,
    kAddIdConstrained = 25,
    kExtensionFailure = 28,
};

enum Constraint : std::uint8_t { kConstrainLifetime = 1, kConstrainConfirm = 2 };

// Sign request flags: the RSA signature algorithm (RFC 8332).
constexpr std::uint32_t kRsaSha2_256 = 2;
constexpr std::uint32_t kRsaSha2_512 = 4;

// The longest reply read: ssh-agent's own bound on what it sends.
constexpr std::uint32_t kMaxReply = 256 * 1024;
// A list of more keys than this is no agent's answer.
constexpr std::uint32_t kMaxIdentities = 2048;

// Refused is for an agent that answered by the protocol and said no; BadReply is for bytes that do
// not fit the protocol. Callers can tell the two apart by the reason, AgentRefused or Damaged.
Error Refused(std::string_view what) { return MakeError(Reason::AgentRefused, std::string(what)); }
Error BadReply(std::string_view what) {
    return MakeError(Reason::Damaged, "agent reply: " + std::string(what));
}

}  // namespace

// Owns the one socket that the requests of a client share. Replies carry no request number, so a
// reply belongs to whichever request was sent last: each exchange must be read to its end before
// the next is sent. No lock enforces this, so calls on one client must not overlap.
struct AgentClient::State {
#ifndef _WIN32
    // Below zero means no socket. Zero is a valid descriptor, so the destructor tests for `>= 0`.
    int fd = -1;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
#endif

    // Sends one framed request, wiped afterwards by its owner, and reads the
    // reply into `reply`.
    Outcome Exchange(const SshBuffer& request, SecureBytes& reply) {
#ifdef _WIN32
        (void)request;
        (void)reply;
        return MakeError(Reason::NoAgent, "not supported on Windows yet");
#else
        SshBuffer frame;
        // The length counts the request alone, not these four bytes. The one-byte request for the
        // list goes out as 00 00 00 01 0b.
        frame.WriteUint32(request.Remaining());
        frame.Append(request.Data(), request.Remaining());
        // A frame of another size would disagree with its own length field and leave the agent
        // waiting for bytes or reading them as the next message, so it is given up before a byte
        // is sent.
        if (frame.Remaining() != 4 + request.Remaining())
            return MakeError(Reason::LimitExceeded, "request size");
        if (auto sent = SendAll(frame.Data(), frame.Remaining()); !sent) return sent;

        std::uint8_t head[4];
        if (auto got = ReceiveAll(head, sizeof head); !got) return got;
        // The length is big-endian: 00 00 01 02 gives 256 + 2 = 258. Each byte is widened before
        // its shift so that the top one cannot run into the sign bit of an int.
        const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                     (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
        // Checked before the buffer is sized, so that a wrong length cannot ask for up to 4 GiB.
        // Zero is refused because a reply has at least its message number; exactly 262144 is still
        // taken.
        if (length == 0 || length > kMaxReply) return BadReply("length out of bounds");
        reply.assign(length, 0);
        // If this fails, `reply` already has its full length but holds zeros where bytes are
        // missing, so callers test the outcome before they parse it.
        return ReceiveAll(reply.data(), reply.size());
#endif
    }

#ifndef _WIN32
    // A stream socket may take fewer bytes than offered, so the loop goes on from where the last
    // call stopped: of 10 bytes with 6 taken, the next round sends the other 4.
    Outcome SendAll(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // MSG_NOSIGNAL turns a write to an agent that has gone into an EPIPE error; without it
            // SIGPIPE would by default end the whole process.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            // A signal arrived before any byte was moved, so the same call is simply made again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return MakeError(Reason::Io, std::string("writing to the agent: ") + std::strerror(errno));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }
    // Fills `data` completely or fails, since a reply can arrive in several pieces.
    Outcome ReceiveAll(std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero from recv is an orderly close by the other side and sets no errno, so it gets
            // its own words instead of strerror's.
            if (n == 0) return MakeError(Reason::Io, "the agent closed the connection");
            if (n < 0)
                return MakeError(Reason::Io, std::string("reading from the agent: ") + std::strerror(errno));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }
#endif

    // A request whose reply is success or failure.
    Outcome Simple(const SshBuffer& request, std::string_view refused) {
        SecureBytes reply;
        if (auto done = Exchange(request, reply); !done) return done;
        // Success has no body, so a longer reply that begins with 6 is not taken for one. For a
        // failure the first byte alone decides.
        if (reply.size() == 1 && reply[0] == kSuccess) return {};
        if (!reply.empty() && (reply[0] == kFailure || reply[0] == kExtensionFailure))
            return Refused(refused);
        return BadReply("neither success nor failure");
    }
};

// State is complete only in this source file, so the constructor, the moves and the destructor are
// defined here, where unique_ptr can delete it.
AgentClient::AgentClient(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// The source is left with a null state_, which the request methods dereference untested. A
// moved-from client may only be destroyed or assigned to.
AgentClient::AgentClient(AgentClient&& other) noexcept = default;
AgentClient& AgentClient::operator=(AgentClient&& other) noexcept = default;
AgentClient::~AgentClient() = default;

Result<AgentClient> AgentClient::Connect() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    // An empty variable counts as unset, so both give the same NoAgent message.
    if (path == nullptr || *path == '\0') return MakeError(Reason::NoAgent, "SSH_AUTH_SOCK is not set");
    return Connect(path);
}

Result<AgentClient> AgentClient::Connect(std::string_view socket_path) {
#ifdef _WIN32
    (void)socket_path;
    return MakeError(Reason::NoAgent, "the Windows agent's named pipe is not supported yet");
#else
    // Zeroed first, so the name copied in below is followed by a NUL without one being written.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for that NUL: with the 108-byte sun_path of Linux, 107 bytes fit
    // and 108 are refused. A NUL inside the name would make the system see a shorter path than the
    // caller gave.
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path ||
        socket_path.find('\0') != std::string_view::npos)
        return MakeError(Reason::NoAgent, "not a socket name the system takes");
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    // State takes the descriptor before connect is tried, so a failed connect closes it on return.
    // The error text is built from errno before that close can change it.
    auto state = std::make_unique<State>();
    // SOCK_CLOEXEC keeps the agent connection from being inherited by programs this process
    // starts.
    state->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->fd < 0) return MakeError(Reason::NoAgent, std::strerror(errno));
    if (::connect(state->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return MakeError(Reason::NoAgent, std::strerror(errno));
    return AgentClient(std::move(state));
#endif
}

std::string AgentIdentity::TypeName() const {
    // A public blob begins with its type name as a string, so the name is known even for a key
    // that could not be parsed. A blob too short for it gives an empty name.
    ByteReader in(std::span<const std::uint8_t>(blob.data(), blob.size()));
    std::string_view name;
    if (!in.ReadString(name)) return {};
    return std::string(name);
}

std::string AgentIdentity::PublicLine() const {
    std::string line = TypeName() + " " + Base64EncodeToString(blob);
    if (!comment.empty()) line += " " + comment;
    return line;
}

KeyFingerprint AgentIdentity::Fingerprint(Digest digest) const {
    const DigestKind kind = digest == Digest::Md5    ? DigestKind::Md5
                            : digest == Digest::Sha1 ? DigestKind::Sha1
                                                     : DigestKind::Sha256;
    // The digest is taken over the blob as the agent sent it, so it works when `key` is empty.
    return KeyFingerprint{digest, DigestBytes(kind, blob)};
}

Result<std::vector<AgentIdentity>> AgentClient::ListIdentities() {
    SshBuffer request;
    const std::uint8_t type = kRequestIdentities;
    request.Append(&type, 1);
    SecureBytes reply;
    if (auto done = state_->Exchange(request, reply); !done) return std::move(done).error();

    ByteReader in(std::span<const std::uint8_t>(reply.data(), reply.size()));
    std::uint8_t answer = 0;
    std::uint32_t count = 0;
    // The order matters: the message number is judged before the count is read, because a failure
    // reply has no count.
    if (!in.ReadU8(answer)) return BadReply("empty");
    if (answer == kFailure) return Refused("listing the keys");
    if (answer != kIdentitiesAnswer || !in.ReadU32(count)) return BadReply("not a list of keys");
    // The count comes from the agent and sizes the reserve below, so it is bounded first.
    if (count > kMaxIdentities) return BadReply("too many keys");
    std::vector<AgentIdentity> identities;
    identities.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::span<const std::uint8_t> blob;
        std::string_view comment;
        if (!in.ReadString(blob) || !in.ReadString(comment)) return BadReply("a key cut short");
        AgentIdentity identity;
        // The spans do not own their bytes, and `reply` goes away on return, so the identity takes
        // copies.
        identity.blob.assign(blob.begin(), blob.end());
        identity.comment = std::string(comment);
        // A blob that does not parse as a plain key is no error: the entry is listed with `key`
        // empty, and FindIdentity then tries it as a certificate.
        if (auto key = SshKey::FromPublicBlob(blob)) {
            key->SetComment(identity.comment);
            identity.key = std::move(*key);
        }
        identities.push_back(std::move(identity));
    }
    return identities;
}

namespace {

// These go at the very end of the request, after the comment. A lifetime of 60 seconds with
// confirmation is 01 00 00 00 3c 02. The test is for presence, so a lifetime of 0 is sent too;
// with neither set nothing is written, which fits the plain message 17.
void WriteConstraints(SshBuffer& request, const AgentConstraints& constraints) {
    if (constraints.lifetime_seconds) {
        const std::uint8_t lifetime = kConstrainLifetime;
        request.Append(&lifetime, 1);
        request.WriteUint32(*constraints.lifetime_seconds);
    }
    if (constraints.confirm) {
        const std::uint8_t confirm = kConstrainConfirm;
        request.Append(&confirm, 1);
    }
}

}  // namespace

// Sends the certificate in place of the key's public fields: type name, certificate blob,
// remaining private fields, comment, constraints. All checks are made before anything is sent, so
// a local error leaves the agent unchanged.
Outcome AgentClient::AddCertificate(const SshKey& key, const Certificate& certificate,
                                    const AgentConstraints& constraints) {
    if (!key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    const Key& model = KeyAccess::Model(key);
    if (!model.type().is_complete(model))
        return MakeError(Reason::NoPrivateKey, "a number of the key is missing");
    // The agent would otherwise hold a certificate whose signatures are made by an unrelated
    // private key.
    if (!certificate.Key().SamePublicKey(key))
        return MakeError(Reason::InvalidArgument, "the certificate is of another key");

    // The private layout written once, in a wiped buffer; its public fields
    // are then left out.
    SshBuffer fields;
    if (auto written = model.type().write_openssh_private(model, fields); !written) return written;
    ByteReader private_fields(std::span<const std::uint8_t>(fields.Data(), fields.Remaining()));
    // The row says how many leading strings of the private layout the certificate already carries.
    // Reading them moves the reader forward, so rest() below begins at the first field still to be
    // sent; a count of zero skips none.
    for (std::size_t i = 0; i < model.type().certificate_public_fields; ++i) {
        std::span<const std::uint8_t> skipped;
        if (!private_fields.ReadString(skipped)) return MakeError(Reason::InvalidKey, "the key's layout");
    }
    // Must agree with what WriteConstraints writes: message 17 has no place for constraints, so
    // either one being set calls for message 25.
    const bool constrained = constraints.lifetime_seconds.has_value() || constraints.confirm;
    SshBuffer request;
    const std::uint8_t type = constrained ? kAddIdConstrained : kAddIdentity;
    request.Append(&type, 1);
    request.WriteText(certificate.TypeName());
    request.WriteString(certificate.Blob().data(), certificate.Blob().size());
    request.Append(private_fields.rest().data(), private_fields.rest().size());
    request.WriteText(key.Comment());
    WriteConstraints(request, constraints);
    return state_->Simple(request, "adding the certificate");
}

Outcome AgentClient::AddIdentity(const SshKey& key, const AgentConstraints& constraints) {
    if (!key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    const Key& model = KeyAccess::Model(key);
    if (!model.type().is_complete(model))
        return MakeError(Reason::NoPrivateKey, "a number of the key is missing");

    const bool constrained = constraints.lifetime_seconds.has_value() || constraints.confirm;
    // Every byte of the request is in this buffer, wiped when it goes.
    SshBuffer request;
    const std::uint8_t type = constrained ? kAddIdConstrained : kAddIdentity;
    request.Append(&type, 1);
    // The type name comes first because the agent needs it to know which fields follow. The writer
    // then appends them straight to the request, so no second buffer holds the private numbers.
    request.WriteText(model.type().name);
    if (auto written = model.type().write_openssh_private(model, request); !written) return written;
    request.WriteText(key.Comment());
    WriteConstraints(request, constraints);
    return state_->Simple(request, "adding the key");
}

// The key is named by its blob alone, so pass the bytes as ListIdentities gave them; an entry that
// is a certificate has a blob of its own.
Outcome AgentClient::RemoveIdentity(std::span<const std::uint8_t> public_blob) {
    SshBuffer request;
    const std::uint8_t type = kRemoveIdentity;
    request.Append(&type, 1);
    request.WriteString(public_blob.data(), public_blob.size());
    return state_->Simple(request, "removing the key");
}

Outcome AgentClient::RemoveAllIdentities() {
    SshBuffer request;
    const std::uint8_t type = kRemoveAllIdentities;
    request.Append(&type, 1);
    return state_->Simple(request, "removing all keys");
}

Outcome AgentClient::Lock(const SecureString& passphrase) {
    SshBuffer request;
    const std::uint8_t type = kLock;
    request.Append(&type, 1);
    // Written with its length in front, so an empty passphrase still sends a string, of four zero
    // bytes.
    request.WriteString(passphrase.data(), passphrase.size());
    return state_->Simple(request, "locking");
}

Outcome AgentClient::Unlock(const SecureString& passphrase) {
    SshBuffer request;
    const std::uint8_t type = kUnlock;
    request.Append(&type, 1);
    request.WriteString(passphrase.data(), passphrase.size());
    return state_->Simple(request, "unlocking");
}

// Prefers the plain key and falls back to a certificate of it. For a list of [certificate of K, K]
// the first round only notes index 0 and the second returns K; for [certificate of K] alone the
// loop ends and index 0 is returned. NotFound means that the list was read and held neither.
Result<AgentIdentity> AgentClient::FindIdentity(const SshKey& key) {
    auto listed = ListIdentities();
    if (!listed) return std::move(listed).error();
    const Bytes blob = key.PublicBlob();
    std::optional<std::size_t> certified;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        AgentIdentity& identity = (*listed)[i];
        // Equal blobs match even when the entry did not parse; the second test compares the parsed
        // public keys. Moving the entry out is fine because the list is local and not used again.
        if (identity.blob == blob || (identity.key && identity.key->SamePublicKey(key)))
            return std::move(identity);
        // Once one certificate is noted the others are not parsed, so the first in the agent's
        // order is the one returned.
        if (!certified && !identity.key) {
            const auto certificate = Certificate::FromBlob(identity.blob);
            if (certificate && certificate->Key().SamePublicKey(key)) certified = i;
        }
    }
    if (certified) return std::move((*listed)[*certified]);
    return MakeError(Reason::NotFound, "the agent does not hold the key");
}

Result<Bytes> AgentClient::Sign(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                                RsaHash rsa_hash) {
    // Refused before the data is copied into a request. Exactly 262144 bytes still pass.
    if (data.size() > kMaxReply) return MakeError(Reason::LimitExceeded, "data to sign past 256 KiB");
    SshBuffer request;
    const std::uint8_t type = kSignRequest;
    request.Append(&type, 1);
    request.WriteString(public_blob.data(), public_blob.size());
    request.WriteString(data.data(), data.size());
    // Zero asks for the key type's default signature, which for ssh-rsa is the SHA-1 one. An RSA
    // blob with Sha512 sends 4; an Ed25519 blob sends 0 whatever `rsa_hash` says, as the flags
    // have a meaning for RSA alone. A blob whose type cannot be read also sends 0.
    std::uint32_t flags = 0;
    ByteReader blob(public_blob);
    std::string_view blob_type;
    // A certificate of an RSA key signs as the key does.
    const bool rsa =
        blob.ReadString(blob_type) && (blob_type == "ssh-rsa" || blob_type == "ssh-rsa-cert-v01@openssh.com");
    if (rsa && rsa_hash == RsaHash::Sha256) flags = kRsaSha2_256;
    if (rsa && rsa_hash == RsaHash::Sha512) flags = kRsaSha2_512;
    request.WriteUint32(flags);
    SecureBytes reply;
    if (auto done = state_->Exchange(request, reply); !done) return std::move(done).error();

    ByteReader in(std::span<const std::uint8_t>(reply.data(), reply.size()));
    std::uint8_t answer = 0;
    std::span<const std::uint8_t> signature;
    if (!in.ReadU8(answer)) return BadReply("empty");
    if (answer == kFailure || answer == kExtensionFailure) return Refused("signing");
    if (answer != kSignResponse || !in.ReadString(signature)) return BadReply("not a signature");
    // These are the contents of the reply's string without its outer length. By the protocol they
    // are themselves an SSH signature: the algorithm's name, then the signature bytes.
    return Bytes(signature.begin(), signature.end());
}

}  // namespace varnel
