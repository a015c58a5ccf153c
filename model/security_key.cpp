#include "model/security_key.hpp"

#include <array>
#include <cstring>

#include "ssh/base64.hpp"

namespace varnel {

Result<std::string> ReadApplication(ByteReader& in) {
    std::string_view application;
    if (!in.ReadString(application)) return MakeError(Reason::Damaged, "security key application");
    if (application.find('\0') != std::string_view::npos)
        return MakeError(Reason::InvalidKey, "security key application with a NUL byte");
    return std::string(application);
}

namespace {

// What the authenticator signed, SHA-256(application) || flags || counter ||
// extensions || SHA-256(hashed), and the plain signature as a blob of the
// inner key's algorithm.
Result<InnerSignature> AssembleInner(std::string_view inner_name, std::string_view application, Key inner,
                                     std::span<const std::uint8_t> plain, std::uint8_t flags,
                                     std::uint32_t counter, std::span<const std::uint8_t> extensions,
                                     std::span<const std::uint8_t> hashed) {
    std::array<std::uint8_t, 32> application_hash{};
    std::array<std::uint8_t, 32> message_hash{};
    if (!DigestInto(DigestKind::Sha256, {AsBytes(application)}, application_hash) ||
        !DigestInto(DigestKind::Sha256, {hashed}, message_hash))
        return MakeError(Reason::Failed, "SHA-256");

    SshBuffer signed_data;
    signed_data.Append(application_hash.data(), application_hash.size());
    signed_data.Append(&flags, 1);
    signed_data.WriteUint32(counter);
    signed_data.Append(extensions.data(), extensions.size());
    signed_data.Append(message_hash.data(), message_hash.size());

    SshBuffer blob;
    blob.WriteText(inner_name);
    blob.WriteString(plain.data(), plain.size());
    return InnerSignature{
        std::move(inner),
        Bytes(blob.Data(), blob.Data() + blob.Remaining()),
        Bytes(signed_data.Data(), signed_data.Data() + signed_data.Remaining()),
    };
}

}  // namespace

Result<InnerSignature> UnwrapSecurityKeySignature(std::string_view sk_name, std::string_view inner_name,
                                                  std::string_view application, Key inner,
                                                  std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    std::span<const std::uint8_t> plain;
    std::uint8_t flags = 0;
    std::uint32_t counter = 0;
    if (!in.ReadString(name)) return MakeError(Reason::Damaged, "signature blob");
    if (name != sk_name) return MakeError(Reason::WrongKeyType, std::string(name));
    if (!in.ReadString(plain) || !in.ReadU8(flags) || !in.ReadU32(counter) || !in.empty())
        return MakeError(Reason::Damaged, "security key signature");
    return AssembleInner(inner_name, application, std::move(inner), plain, flags, counter, {}, data);
}

// A WebAuthn assertion (an authenticator used through a browser) holds, after
// the counter, the origin, the clientData JSON the browser made and the
// authenticator's extensions. The challenge in clientData is the message,
// base64url without padding; the message hash the authenticator signs is
// SHA-256 of clientData, after the extensions.
Result<InnerSignature> UnwrapWebAuthnSignature(std::string_view inner_name, std::string_view application,
                                               Key inner, std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name, origin;
    std::span<const std::uint8_t> plain, client_data, extensions;
    std::uint8_t flags = 0;
    std::uint32_t counter = 0;
    if (!in.ReadString(name) || name != kWebAuthnEcdsaSignature)
        return MakeError(Reason::Damaged, "signature blob");
    if (!in.ReadString(plain) || !in.ReadU8(flags) || !in.ReadU32(counter) || !in.ReadString(origin) ||
        !in.ReadString(client_data) || !in.ReadString(extensions) || !in.empty())
        return MakeError(Reason::Damaged, "WebAuthn signature");
    // Flags: no attested data (0x40); extension data (0x80) exactly when
    // there are extensions.
    constexpr std::uint8_t kAttestedData = 0x40, kExtensionData = 0x80;
    if (origin.find('"') != std::string_view::npos || (flags & kAttestedData) != 0 ||
        ((flags & kExtensionData) == 0) != extensions.empty())
        return MakeError(Reason::Damaged, "WebAuthn signature flags or origin");

    std::string challenge = Base64EncodeToString(data);
    while (!challenge.empty() && challenge.back() == '=') challenge.pop_back();
    for (char& c : challenge) c = c == '+' ? '-' : c == '/' ? '_' : c;
    const std::string expected = R"({"type":"webauthn.get","challenge":")" + challenge + R"(","origin":")" +
                                 std::string(origin) + "\"";
    if (client_data.size() < expected.size() || AsText(client_data).substr(0, expected.size()) != expected)
        return MakeError(Reason::SignatureInvalid, "WebAuthn clientData is not of this message");
    return AssembleInner(inner_name, application, std::move(inner), plain, flags, counter, extensions,
                         client_data);
}

Outcome NoPrivateHalf(const Key&, SshBuffer&) { return MakeError(Reason::NoPrivateKey); }
Result<Key> NoPrivateFields(ByteReader&) {
    return MakeError(Reason::UnsupportedKeyType, "security keys keep their private half");
}
ossl::Pkey NoLibraryKey(const Key&, bool) { return nullptr; }
bool NeverPrivate(const Key&) { return false; }
Result<Key> NotGenerated(std::optional<int>) {
    return MakeError(Reason::UnsupportedKeyType, "security keys are made by their authenticator");
}
Result<Bytes> NotSigned(const Key&, std::span<const std::uint8_t>, RsaHash) {
    return MakeError(Reason::NoPrivateKey);
}
Result<LibrarySignature> NoPlainSignature(const Key&, std::string_view name, std::span<const std::uint8_t>) {
    return MakeError(Reason::WrongKeyType, std::string(name));
}

}  // namespace varnel
