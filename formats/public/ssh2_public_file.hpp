// The SSH2 public key file text (RFC 4716 layout): written, and read with
// its header lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/key.hpp"

namespace varnel {

inline constexpr char kSsh2PublicBegin[] = "---- BEGIN SSH2 PUBLIC KEY ----";
inline constexpr char kSsh2PublicEnd[] = "---- END SSH2 PUBLIC KEY ----";

// The longest header line the reader joins from its continued lines: the
// layout allows 64 bytes of tag and 1024 of value; four times that leaves
// room for writers that do not wrap, and still bounds what one header costs.
inline constexpr std::size_t kMaxSsh2HeaderBytes = std::size_t{4} * 1024;
// The longest Base64 body: a 16384-bit RSA key, the largest any reader here
// takes, is under 3 KiB of Base64; 64 KiB is far beyond every real key.
inline constexpr std::size_t kMaxSsh2BodyBytes = std::size_t{64} * 1024;

// The text of a public key file around the SSH2 public key blob `blob`,
// with a quoted Comment header when `comment` is not empty.
std::string Ssh2PublicKeyFile(std::span<const std::uint8_t> blob, std::string_view comment = {});

// True when the first line that is not blank is the BEGIN line.
bool LooksLikeSsh2PublicKeyFile(std::span<const std::uint8_t> text) noexcept;

// The key of such a file, with its Comment header (quotes and escapes
// removed) in key.comment. NotKeyFile without the BEGIN line; Damaged for a
// missing END line, a header cut off by the end, Base64 that does not
// decode; LimitExceeded past the limits above.
Result<Key> ReadSsh2PublicKeyFile(std::span<const std::uint8_t> text);

}  // namespace varnel
