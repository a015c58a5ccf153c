// What the two security-key rows share (PROTOCOL.u2f): the application
// string at the end of their public blobs, and their signature blob:
//   string  algorithm name (the key type's)
//   string  signature of the authenticator's key (its plain encoding)
//   byte    flags (user presence, verification)
//   uint32  counter
// The authenticator signs SHA-256(application) || flags || counter ||
// SHA-256(message), so a security key's signature is a plain signature of
// its inner key over those 69 bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "model/key_type.hpp"

namespace varnel {

// The application string that ends a security key's public fields; no NUL
// inside (OpenSSH reads it as a C string).
Result<std::string> ReadApplication(ByteReader& in);

// The plain signature inside a security key's blob, for `inner`, the key of
// the plain type that made it. `sk_name`: the security key's type name, which
// the blob must carry; `inner_name`: the algorithm of the plain signature.
Result<InnerSignature> UnwrapSecurityKeySignature(std::string_view sk_name, std::string_view inner_name,
                                                  std::string_view application, Key inner,
                                                  std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> signature);

// The signature algorithm of an sk-ecdsa key used through WebAuthn.
inline constexpr std::string_view kWebAuthnEcdsaSignature = "webauthn-sk-ecdsa-sha2-nistp256@openssh.com";

// The same for a WebAuthn assertion of an sk-ecdsa key (PROTOCOL.u2f).
Result<InnerSignature> UnwrapWebAuthnSignature(std::string_view inner_name, std::string_view application,
                                               Key inner, std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> signature);

// The public key rows have no private half, no library key and no
// generation; these fill those slots.
Outcome NoPrivateHalf(const Key& key, SshBuffer& out);
Result<Key> NoPrivateFields(ByteReader& fields);
ossl::Pkey NoLibraryKey(const Key& key, bool with_private);
bool NeverPrivate(const Key& key);
Result<Key> NotGenerated(std::optional<int> bits);
// Signing needs the private half, which stays in the authenticator.
Result<Bytes> NotSigned(const Key& key, std::span<const std::uint8_t> data, RsaHash hash);
// A security key's signatures wrap a plain one (inner_signature), checked
// by the plain row; none is taken as a plain signature of the wrapping type.
Result<LibrarySignature> NoPlainSignature(const Key& key, std::string_view name,
                                          std::span<const std::uint8_t> bytes);

}  // namespace varnel
