// The SSH2 public key file text (RFC 4716 layout).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnel {

inline constexpr char kSsh2PublicBegin[] = "---- BEGIN SSH2 PUBLIC KEY ----";
inline constexpr char kSsh2PublicEnd[] = "---- END SSH2 PUBLIC KEY ----";

// The text of a public key file around the SSH2 public key blob `blob`.
std::string Ssh2PublicKeyFile(std::span<const std::uint8_t> blob);

}  // namespace varnel
