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

// The private key file text of the held key in `format`, as SaveAs writes
// it. kErrPasswordTooShort; kErrInvalidKeyType for an invalid type, an
// unknown format or a type the format cannot hold; kErrWriteKey when the
// object holds no full private key of that type or the writer fails.
Status PrivateKeyText(const Keys& keys, std::int32_t KeyType, std::int32_t format,
                      std::string_view passphrase, SecureString& text);

// The traditional "RSA/DSA/EC PRIVATE KEY" block (PKCS#8 for Ed25519),
// encrypted with DES-EDE3-CFB when `passphrase` is not empty: what Save writes.
inline Status PemPrivateKeyText(const Keys& keys, std::int32_t KeyType, std::string_view passphrase,
                                SecureString& text) {
    return PrivateKeyText(keys, KeyType, PemFormat, passphrase, text);
}

// The "PUBLIC KEY" block. kErrInvalidKeyType, or kErrWriteKey when the
// object holds no key of that type.
Status PemPublicKeyText(const Keys& keys, std::int32_t KeyType, std::string& text);

}  // namespace varnel
