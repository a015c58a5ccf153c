// Reading and writing the files keys live in, as the component's own
// formats do: bounded reads, and writes that replace a file atomically
// (readers see the old content or the whole new one, never a part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

// The whole of a file of at most `limit` bytes.
// EmptyFile for a file with no byte, LimitExceeded past the limit.
Result<SecureBytes> ReadWholeFile(std::string_view path, std::size_t limit);

enum class FilePermissions {
    OwnerOnly,  // 0600: private keys
    WorldRead,  // 0644: public keys, certificates, signatures
};

// Writes `bytes` to `path` through a temporary beside it, synced, then
// renamed into place. Refuses a symbolic link at the target, and an
// existing file unless `replace`.
Outcome WriteFileAtomically(std::string_view path, std::span<const std::uint8_t> bytes,
                            FilePermissions permissions, bool replace);

}  // namespace varnel
