// The SSH signature object and its armor.
//
//   byte[6]  "SSHSIG"
//   uint32   version (1)
//   string   signer's public key blob
//   string   namespace
//   string   reserved (ignored)
//   string   hash algorithm ("sha256", "sha512")
//   string   SSH signature blob of the data below
//
// What the key signs is not the message but:
//
//   byte[6]  "SSHSIG"
//   string   namespace
//   string   reserved (empty)
//   string   hash algorithm
//   string   H(message)
//
// so a signature made for one namespace never passes for another.
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include <varnel/sshsig.hpp>

#include "crypto/digest.hpp"
#include "crypto/ossl.hpp"
#include "ssh/base64.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::uint32_t kVersion = 1;
// The type names of OpenSSH certificates end so.
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";
constexpr std::string_view kBegin = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view kEnd = "-----END SSH SIGNATURE-----";
// ssh-keygen wraps the armored Base64 at 70 columns.
constexpr std::size_t kArmorColumns = 70;
// Messages are hashed in pieces of this size, whatever their length.
constexpr std::size_t kPieceBytes = std::size_t{256} * 1024;
// The largest armored text decoded: a signature object of the largest key
// (RSA 16384 bits: 2 KiB of modulus and as much of signature) and of the
// longest security-key signature is a few KiB.
constexpr std::size_t kMaxArmorBytes = std::size_t{1} * 1024 * 1024;

DigestKind KindOf(SigHash hash) noexcept {
    return hash == SigHash::Sha256 ? DigestKind::Sha256 : DigestKind::Sha512;
}

void PutU32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutString(Bytes& out, std::span<const std::uint8_t> bytes) {
    PutU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutString(Bytes& out, std::string_view text) { PutString(out, AsBytes(text)); }

// The bytes the key signs for a message hash.
Bytes SignedData(std::string_view name_space, SigHash hash, std::span<const std::uint8_t> digest) {
    Bytes data(kMagic.begin(), kMagic.end());
    PutString(data, name_space);
    PutString(data, std::string_view{});
    PutString(data, SigHashName(hash));
    PutString(data, digest);
    return data;
}

Error Malformed(std::string what) { return MakeError(Reason::Damaged, "signature: " + std::move(what)); }

}  // namespace

// --- Hashes ---------------------------------------------------------------

std::string_view SigHashName(SigHash hash) noexcept { return hash == SigHash::Sha256 ? "sha256" : "sha512"; }

std::optional<SigHash> SigHashFromName(std::string_view name) noexcept {
    if (name == "sha256") return SigHash::Sha256;
    if (name == "sha512") return SigHash::Sha512;
    return std::nullopt;
}

struct MessageHasher::State {
    ossl::MdCtx ctx{EVP_MD_CTX_new()};
    bool ok = false;
};

MessageHasher::MessageHasher(SigHash hash) : hash_(hash), state_(std::make_unique<State>()) {
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), DigestOf(KindOf(hash)), nullptr) == 1;
}
MessageHasher::MessageHasher(MessageHasher&& other) noexcept = default;
MessageHasher& MessageHasher::operator=(MessageHasher&& other) noexcept = default;
MessageHasher::~MessageHasher() = default;

void MessageHasher::Update(std::span<const std::uint8_t> piece) {
    if (state_ && state_->ok && !piece.empty())
        state_->ok = EVP_DigestUpdate(state_->ctx.get(), piece.data(), piece.size()) == 1;
}

Result<Bytes> MessageHasher::Finish() {
    if (!state_ || !state_->ok) return MakeError(Reason::Failed, "message hash");
    Bytes digest(DigestLength(KindOf(hash_)));
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) == 1;
    state_.reset();
    if (!done || length != digest.size()) return MakeError(Reason::Failed, "message hash");
    return digest;
}

Result<Bytes> HashMessage(SigHash hash, const MessageReader& reader) {
    MessageHasher hasher(hash);
    std::vector<std::uint8_t> piece(kPieceBytes);
    for (;;) {
        auto n = reader(piece);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        hasher.Update(std::span(piece.data(), *n));
    }
    return hasher.Finish();
}

Result<Bytes> HashMessage(SigHash hash, std::span<const std::uint8_t> message) {
    MessageHasher hasher(hash);
    hasher.Update(message);
    return hasher.Finish();
}

// --- The object -----------------------------------------------------------

Bytes SshSignatureBlob(const SshSignature& signature) {
    Bytes blob(kMagic.begin(), kMagic.end());
    PutU32(blob, kVersion);
    PutString(blob, signature.certificate ? signature.certificate->Blob() : signature.key.PublicBlob());
    PutString(blob, signature.name_space);
    PutString(blob, std::string_view{});
    PutString(blob, signature.hash_algorithm);
    PutString(blob, signature.signature);
    return blob;
}

std::string ArmorSshSignature(const SshSignature& signature) {
    const std::string base64 = Base64EncodeToString(SshSignatureBlob(signature));
    std::string text(kBegin);
    text += '\n';
    for (std::size_t at = 0; at < base64.size(); at += kArmorColumns) {
        text.append(base64, at, kArmorColumns);
        text += '\n';
    }
    text.append(kEnd).append("\n");
    return text;
}

Result<SshSignature> ParseSshSignatureBlob(std::span<const std::uint8_t> blob) {
    ByteReader in(blob);
    if (!in.SkipPrefix(kMagic)) return Malformed("no SSHSIG magic");
    std::uint32_t version = 0;
    if (!in.ReadU32(version)) return Malformed("truncated before the version");
    if (version != kVersion)
        return MakeError(Reason::UnsupportedFormat, "signature version " + std::to_string(version) +
                                                        " (this reads version " + std::to_string(kVersion) +
                                                        ")");
    std::span<const std::uint8_t> key_blob, reserved, signature;
    std::string_view name_space, hash_name;
    if (!in.ReadString(key_blob)) return Malformed("truncated in the public key");
    if (!in.ReadString(name_space)) return Malformed("truncated in the namespace");
    if (!in.ReadString(reserved)) return Malformed("truncated in the reserved field");
    if (!in.ReadString(hash_name)) return Malformed("truncated in the hash algorithm");
    if (!in.ReadString(signature)) return Malformed("truncated in the signature");
    if (!in.empty()) return Malformed(std::to_string(in.size()) + " bytes after the signature");
    if (!SigHashFromName(hash_name))
        return MakeError(Reason::UnsupportedFormat, "hash algorithm \"" + std::string(hash_name) + "\"");
    ByteReader type_reader(key_blob);
    std::string_view type_name;
    if (type_reader.ReadString(type_name) && type_name.ends_with(kCertificateSuffix)) {
        auto certificate = Certificate::FromBlob(key_blob);
        if (!certificate) return std::move(certificate).error();
        SshKey subject = certificate->Key();
        return SshSignature{std::move(subject), std::move(*certificate), std::string(name_space),
                            std::string(hash_name), Bytes(signature.begin(), signature.end())};
    }
    auto key = SshKey::FromPublicBlob(key_blob);
    if (!key) return std::move(key).error();
    return SshSignature{std::move(*key), std::nullopt, std::string(name_space), std::string(hash_name),
                        Bytes(signature.begin(), signature.end())};
}

Result<SshSignature> ParseArmoredSshSignature(std::string_view text) {
    if (text.size() > kMaxArmorBytes)
        return MakeError(Reason::LimitExceeded, "a signature file larger than 1 MiB");
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text.substr(first, kBegin.size()) != kBegin)
        return Malformed("no \"" + std::string(kBegin) + "\" line");
    std::string_view body = text.substr(first + kBegin.size());
    if (body.empty() || (body[0] != '\n' && body[0] != '\r'))
        return Malformed("text after \"" + std::string(kBegin) + "\"");
    const std::size_t end = body.find(kEnd);
    if (end == std::string_view::npos || (end > 0 && body[end - 1] != '\n'))
        return Malformed("no \"" + std::string(kEnd) + "\" line");
    const std::string_view after = body.substr(end + kEnd.size());
    if (after.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return Malformed("text after the END line");
    const std::string base64(body.substr(0, end));
    if (base64.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n \t") != std::string::npos)
        return Malformed("a character that is no Base64");
    Bytes blob(base64.size() + 1);
    const int n = Base64Decode(base64.c_str(), blob.data(), blob.size());
    if (n <= 0) return Malformed("broken Base64");
    blob.resize(static_cast<std::size_t>(n));
    return ParseSshSignatureBlob(blob);
}

// --- Signers --------------------------------------------------------------

SshSigner::SshSigner(const SshKey& key) : key_(key) {}

SshSigner::SshSigner(const SshKey& public_key, SignFunction sign)
    : key_(public_key.PublicOnly()), sign_(std::move(sign)) {}

Result<Bytes> SshSigner::Sign(std::span<const std::uint8_t> data) const {
    if (!sign_) {
        if (!key_.HasPrivate()) return MakeError(Reason::NoPrivateKey);
        return SignData(key_, data, RsaHash::Sha512);
    }
    auto blob = sign_(data);
    if (!blob) return blob;
    // What comes from elsewhere is checked before a signature carries it:
    // another key's signature, or an old agent's ssh-rsa (SHA-1) that
    // ignored the request for rsa-sha2-512, would make a signature no
    // verifier takes. The hash is the signer's choice for RSA keys only.
    if (key_.Type().signs_with_chosen_hash) {
        const auto algorithm = SignatureAlgorithm(*blob);
        if (!algorithm || *algorithm != "rsa-sha2-512")
            return MakeError(Reason::SignatureInvalid,
                             "the signer gave " + (algorithm ? *algorithm : std::string("an unreadable")) +
                                 " signature, not rsa-sha2-512");
    }
    if (Outcome checked = VerifySignature(key_, data, *blob); !checked)
        return MakeError(Reason::SignatureInvalid, "the signer's signature is not one of its key");
    return blob;
}

Result<SshSigner> AgentSigner(AgentClient agent, const SshKey& key) {
    auto identity = agent.FindIdentity(key);
    if (!identity) return std::move(identity).error();
    // The connection goes with the signer, shared by its copies.
    auto connection = std::make_shared<AgentClient>(std::move(agent));
    SignFunction sign = [connection, blob = std::move(identity->blob)](std::span<const std::uint8_t> data) {
        return connection->Sign(blob, data, RsaHash::Sha512);
    };
    return SshSigner(key, std::move(sign));
}

// --- Signing and checking -------------------------------------------------

Result<SshSignature> SignMessageHash(const SshSigner& signer, std::string_view name_space, SigHash hash,
                                     std::span<const std::uint8_t> digest) {
    if (name_space.empty()) return MakeError(Reason::InvalidArgument, "an empty namespace");
    if (digest.size() != DigestLength(KindOf(hash)))
        return MakeError(Reason::InvalidArgument, "a message hash of the wrong length");
    if (!signer.CanSign()) return MakeError(Reason::NoPrivateKey);
    auto blob = signer.Sign(SignedData(name_space, hash, digest));
    if (!blob) return std::move(blob).error();
    return SshSignature{signer.key().PublicOnly(), std::nullopt, std::string(name_space),
                        std::string(SigHashName(hash)), std::move(*blob)};
}

Result<SshSignature> SignMessage(const SshSigner& signer, std::string_view name_space,
                                 std::span<const std::uint8_t> message, SigHash hash) {
    auto digest = HashMessage(hash, message);
    if (!digest) return std::move(digest).error();
    return SignMessageHash(signer, name_space, hash, *digest);
}

Result<SshSignature> SignStream(const SshSigner& signer, std::string_view name_space,
                                const MessageReader& reader, SigHash hash) {
    // The signer is checked before the message is read through.
    if (name_space.empty()) return MakeError(Reason::InvalidArgument, "an empty namespace");
    if (!signer.CanSign()) return MakeError(Reason::NoPrivateKey);
    auto digest = HashMessage(hash, reader);
    if (!digest) return std::move(digest).error();
    return SignMessageHash(signer, name_space, hash, *digest);
}

Outcome VerifyMessageHash(const SshSignature& signature, std::string_view name_space,
                          std::span<const std::uint8_t> digest) {
    const auto hash = SigHashFromName(signature.hash_algorithm);
    if (!hash)
        return MakeError(Reason::InvalidArgument, "hash algorithm \"" + signature.hash_algorithm + "\"");
    if (digest.size() != DigestLength(KindOf(*hash)))
        return MakeError(Reason::InvalidArgument, "a message hash of the wrong length");
    if (signature.name_space != name_space)
        return MakeError(Reason::SignatureInvalid,
                         "namespace does not match: the signature is for \"" + signature.name_space + "\"");
    if (signature.key.Type().signs_with_chosen_hash) {
        // RSA over SHA-1 is refused, as ssh-keygen refuses it.
        auto algorithm = SignatureAlgorithm(signature.signature);
        if (!algorithm) return MakeError(Reason::SignatureInvalid, "unreadable RSA signature");
        if (*algorithm != "rsa-sha2-512" && *algorithm != "rsa-sha2-256")
            return MakeError(Reason::SignatureInvalid, "unsupported RSA signature algorithm " + *algorithm);
    }
    Outcome verified =
        VerifySignature(signature.key, SignedData(name_space, *hash, digest), signature.signature);
    if (!verified) {
        if (verified.reason() == Reason::SignatureInvalid) return MakeError(Reason::SignatureInvalid);
        return MakeError(Reason::SignatureInvalid, verified.error().Describe());
    }
    return {};
}

Outcome VerifyMessage(const SshSignature& signature, std::string_view name_space,
                      std::span<const std::uint8_t> message) {
    const auto hash = SigHashFromName(signature.hash_algorithm);
    if (!hash)
        return MakeError(Reason::InvalidArgument, "hash algorithm \"" + signature.hash_algorithm + "\"");
    auto digest = HashMessage(*hash, message);
    if (!digest) return std::move(digest).error();
    return VerifyMessageHash(signature, name_space, *digest);
}

Outcome VerifyStream(const SshSignature& signature, std::string_view name_space,
                     const MessageReader& reader) {
    const auto hash = SigHashFromName(signature.hash_algorithm);
    if (!hash)
        return MakeError(Reason::InvalidArgument, "hash algorithm \"" + signature.hash_algorithm + "\"");
    auto digest = HashMessage(*hash, reader);
    if (!digest) return std::move(digest).error();
    return VerifyMessageHash(signature, name_space, *digest);
}

}  // namespace varnel
