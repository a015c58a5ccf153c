// SSH2 key blobs: the public blob ("ssh-rsa" e n / "ssh-dss" p q g y) and the
// component's private blob ("ssh-rsa" n e d p q dmp1 dmq1 iqmp /
// "ssh-dss" p q g y x).
#pragma once

#include <cstdint>
#include <optional>

#include <varnel/errors.hpp>

#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"

namespace varnel {

inline constexpr char kSshRsa[] = "ssh-rsa";
inline constexpr char kSshDss[] = "ssh-dss";

// Public blobs need the public numbers; callers check HasPublic().
void WritePublicBlob(const RsaKey& key, SshBuffer& out);
void WritePublicBlob(const DsaKey& key, SshBuffer& out);

// Private blobs: every number of the layout must be present (kErrPublicOnly
// when the private number is missing; kErrWriteKey is never used here: an RSA
// key with d but without its CRT numbers also gives kErrPublicOnly, since an
// absent number is never written).
Status WritePrivateBlob(const RsaKey& key, SshBuffer& out);
Status WritePrivateBlob(const DsaKey& key, SshBuffer& out);

// Reads a private blob: the type name, read as a NUL-terminated text, must be
// "ssh-rsa" / "ssh-dss" (else none). Numbers the blob lacks read as zero; bytes after the
// last number are ignored.
std::optional<RsaKey> ReadRsaPrivateBlob(SshBuffer& in);
std::optional<DsaKey> ReadDsaPrivateBlob(SshBuffer& in);

}  // namespace varnel
