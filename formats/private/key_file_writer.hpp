// The private key files the component writes, in memory: each format's text
// for one key, to be written to a file by the atomic writer or handed out.
#pragma once

#include <cstdint>
#include <string_view>

#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>

#include "model/key.hpp"

namespace varnel {

// The cost parameters of the formats' key derivations; 0 takes the format's
// default (PuTTY version 3: passes timed to argon2_target_milliseconds, 100
// ms by default). The cipher of traditional PEM: DES-EDE3-CFB, what
// Keys::Save writes, unless another is chosen.
struct PrivateWriteParams {
    std::uint32_t bcrypt_rounds = 0;      // OpenSSH
    std::uint32_t argon2_memory_kib = 0;  // PuTTY version 3
    std::uint32_t argon2_passes = 0;
    std::uint32_t argon2_parallelism = 0;
    std::uint32_t argon2_target_milliseconds = 0;
    PemCipher pem_cipher = PemCipher::DesEde3Cfb;
};

// The file text of `key` (a complete private key) in `format`, encrypted when
// `passphrase` is not empty. UnsupportedKeyType for a type the format cannot
// hold; UnsupportedFormat for a format that is only read; InvalidArgument
// for parameters the format refuses.
Result<SecureString> PrivateKeyFileText(const Key& key, PrivateFormat format, std::string_view passphrase,
                                        const PrivateWriteParams& params = {});

// The same for the formats of the automation interface's SaveAs.
Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase);

}  // namespace varnel
