// Reading one key file the way every subcommand does: Load's cascade of
// readers, then a PEM public key, then (on a terminal) a second try with a
// pass phrase asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <varnel/keys.hpp>

namespace varnel::cli {

// The name of the stage that read a key, as the program prints it.
inline constexpr const char* kPublicPemFormat = "public-pem";
const char* KeySourceName(KeySource source) noexcept;

struct LoadedKey {
    Keys keys;
    Status status = kErrNotLoaded;  // Load's (or PublicKeyLoad's) status
    std::string format;             // the stage that read the key
    std::int32_t type = RSAkey;     // the slot the key went into

    bool ok() const noexcept { return Succeeded(status); }
};

struct LoadOptions {
    std::optional<SecureString> passphrase;  // from a file or the environment
    bool may_prompt = false;                 // ask on the terminal when needed
};

// Reads FILE, or standard input for "-". Standard input is read into an
// anonymous in-memory file, so every reader sees the same bytes as from a
// file on disk and the key text touches no disk.
LoadedKey LoadKeyFile(const std::string& file, const LoadOptions& options);

}  // namespace varnel::cli
