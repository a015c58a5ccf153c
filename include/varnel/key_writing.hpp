// Writing private keys: the file text of a key in each format the component
// writes, with the choices those formats leave (the cipher of a traditional
// PEM block, the cost of a PuTTY file's key derivation). The text is handed
// out; WriteFileAtomically (varnel/files.hpp) puts it in a file.
#pragma once

#include <cstdint>
#include <string_view>

#include <varnel/key.hpp>
#include <varnel/keys.hpp>  // kMinPassphraseLength
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

enum class PrivateKeyFormat {
    OpenSsh,  // "OPENSSH PRIVATE KEY", as ssh-keygen writes it (bcrypt KDF, aes256-ctr)
    Pem,      // traditional PEM ("RSA PRIVATE KEY", "EC PRIVATE KEY", ...); PKCS#8 for Ed25519
    Pkcs8,    // "PRIVATE KEY", or "ENCRYPTED PRIVATE KEY" (PBES2, AES-256-CBC)
    Ppk3,     // PuTTY version 3 (Argon2id, aes256-cbc), puttygen's default since PuTTY 0.75
    Ppk2,     // PuTTY version 2, for PuTTY before 0.75
    Xml,      // RSAKeyValue / DSAKeyValue with the private numbers; never encrypted
};

// The cipher of an encrypted traditional PEM block. AES-128-CBC is what
// `ssh-keygen -m PEM` writes and what every SSH tool reads; DES-EDE3-CFB is
// what Keys::Save writes (puttygen, paramiko and Go read no CFB mode).
enum class PemCipher { Aes128Cbc, DesEde3Cfb };

// The Argon2id cost of an encrypted PuTTY version 3 file. With passes 0 the
// count is chosen by timing, as puttygen chooses it: the first of 1, 2, 3,
// 5, 8, ... whose derivation takes target_milliseconds on this machine.
struct Argon2Cost {
    std::uint32_t memory_kib = 8192;  // puttygen's default
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 1;
    std::uint32_t target_milliseconds = 100;  // puttygen's default
};

struct PrivateKeyWriteOptions {
    PrivateKeyFormat format = PrivateKeyFormat::OpenSsh;
    PemCipher pem_cipher = PemCipher::Aes128Cbc;
    Argon2Cost argon2 = {};
};

// The file text of `key` in the chosen format, encrypted when `passphrase`
// is not empty; the key's comment goes with it where the format keeps one.
// NoPrivateKey for a public key; UnsupportedKeyType for a type the format
// cannot hold (XML: RSA and DSA only); InvalidArgument for a pass phrase
// with XML, a pass phrase shorter than kMinPassphraseLength, or an Argon2
// cost past what the component's own reader takes (256 MiB, 1000 passes,
// 64 lanes, memory times passes 8 GiB).
Result<SecureString> EncodePrivateKey(const SshKey& key, std::string_view passphrase,
                                      const PrivateKeyWriteOptions& options = {});

}  // namespace varnel
