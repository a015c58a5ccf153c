// The private key files the component writes, in memory: each format's text
// for one key, to be written to a file by the atomic writer or handed out.
#pragma once

#include <cstdint>
#include <string_view>

#include <varnel/keys.hpp>

#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty/ppk_writer.hpp"
#include "model/key.hpp"

namespace varnel {

// How an encrypted file is written, where its format leaves a choice. The
// defaults are what Keys::Save and SaveAs write.
struct KeyFileWriteOptions {
    PemCipher pem_cipher = PemCipher::DesEde3Cfb;  // traditional PEM
    // PuTTY version 3: Argon2 memory, passes (timed when
    // kPpkArgon2TimedPasses), lanes and the time target.
    std::uint32_t argon2_memory_kib = kPpkArgon2MemoryKib;
    std::uint32_t argon2_passes = kPpkArgon2TimedPasses;
    std::uint32_t argon2_parallelism = kPpkArgon2Parallelism;
    std::uint32_t argon2_target_milliseconds = kPpkArgon2TargetMilliseconds;
};

// The file text of `key` (a complete private key) in `format`, encrypted when
// `passphrase` is not empty. UnsupportedKeyType for a type the format cannot
// hold; UnsupportedFormat for an unknown format; InvalidArgument for Argon2
// parameters the KDF refuses.
Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase,
                                        const KeyFileWriteOptions& options = {});

}  // namespace varnel
