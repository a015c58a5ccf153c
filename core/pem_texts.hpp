// The PEM texts that Save and PublicKeySave write, made in memory: for
// callers that put them somewhere other than a named file (the command line
// writes them through platform::AtomicFile or to standard output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <varnel/keys.hpp>
#include <varnel/secure.hpp>

namespace varnel {

// The traditional "RSA/DSA PRIVATE KEY" block, encrypted with DES-EDE3-CFB
// when `passphrase` is not empty. kErrPasswordTooShort, kErrInvalidKeyType,
// or kErrWriteKey when the object holds no full private key of that type.
Status PemPrivateKeyText(const Keys& keys, std::int32_t KeyType, std::string_view passphrase,
                         SecureString& text);

// The "PUBLIC KEY" block. kErrInvalidKeyType, or kErrWriteKey when the
// object holds no key of that type.
Status PemPublicKeyText(const Keys& keys, std::int32_t KeyType, std::string& text);

}  // namespace varnel
