// SSH2 public key blobs of the RSA and DSA numbers themselves, for the code
// that holds a key's numbers rather than a Key (the key classes, readers).
// The fields are written by the same functions as the key type rows'.
#pragma once

#include "crypto/key_numbers.hpp"
#include "ssh/buffer.hpp"

namespace varnel {

inline constexpr char kSshRsa[] = "ssh-rsa";
inline constexpr char kSshDss[] = "ssh-dss";

// "ssh-rsa" e n / "ssh-dss" p q g y; callers check HasPublic().
void WritePublicBlob(const RsaKey& key, SshBuffer& out);
void WritePublicBlob(const DsaKey& key, SshBuffer& out);

}  // namespace varnel
