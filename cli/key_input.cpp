#include "cli/key_input.hpp"

#include <string_view>

#include <sys/stat.h>

#include "cli/memory_file.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

namespace {

// No key file is larger than the loaded text may grow (10 MiB).
constexpr std::size_t kMaxInputBytes = 10'485'760;
constexpr std::string_view kStandardInput = "-";

bool IsRegularFileOrStream(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void RecordSlot(LoadedKey& key) {
    for (const std::int32_t type : {RSAkey, DSAkey, ECDSAkey, Ed25519key}) {
        if (key.keys.HasKey(type)) {
            key.type = type;
            return;
        }
    }
}

Status TryLoad(LoadedKey& key, const std::string& path, const std::optional<SecureString>& passphrase) {
    KeySource source = KeySource::None;
    std::optional<std::string_view> password;
    if (passphrase) {
        password = std::string_view(*passphrase);
    }
    const Status status = key.keys.Load(path, password, &source);
    if (Succeeded(status)) {
        key.format = KeySourceName(source);
        RecordSlot(key);
    }
    return status;
}

// A PEM "PUBLIC KEY" file. Its own failure status when it read a key of a
// type that has no SSH form (30007), which says more than Load's.
bool TryPublicPem(LoadedKey& key, const std::string& path) {
    const Status status = key.keys.PublicKeyLoad(path);
    if (status == kErrUnknownFormat) {
        key.status = status;
    }
    if (status != kOk) {
        return false;
    }
    key.status = status;
    key.format = kPublicPemFormat;
    RecordSlot(key);
    return true;
}

}  // namespace

const char* KeySourceName(KeySource source) noexcept {
    switch (source) {
        case KeySource::Pem:
            return "pem";
        case KeySource::Pkcs12:
            return "pkcs12";
        case KeySource::Pkcs8Der:
            return "pkcs8-der";
        case KeySource::OpenSsh:
            return "openssh";
        case KeySource::Ssh1:
            return "ssh1";
        case KeySource::Putty:
            return "putty";
        case KeySource::VanDyke:
            return "vandyke";
        case KeySource::SshCom:
            return "sshcom";
        case KeySource::None:
            break;
    }
    return "unknown";
}

LoadedKey LoadKeyFile(const std::string& file, const LoadOptions& options) {
    LoadedKey key;
    const bool from_stdin = file == kStandardInput;
    const std::optional<MemoryFile> input =
        from_stdin ? MemoryFile::FromStandardInput(kMaxInputBytes) : std::nullopt;
    if (from_stdin && !input) {
        key.status = kErrOpenFile;
        return key;
    }
    const std::string path = from_stdin ? input->Path() : file;

    key.status = TryLoad(key, path, options.passphrase);
    if (key.ok()) {
        return key;
    }
    if (TryPublicPem(key, path)) {
        return key;
    }
    const Status first_status = key.status;
    // Load cannot tell a missing pass phrase from a file it does not know, so
    // a terminal user is asked once for any existing file that did not load.
    if (options.may_prompt && !options.passphrase && CanPrompt() && IsRegularFileOrStream(path)) {
        const std::optional<SecureString> asked = PromptPassphrase("Enter pass phrase for " + file + ": ");
        if (asked) {
            key.status = TryLoad(key, path, asked);
            return key;
        }
    }
    key.status = first_status;
    return key;
}

}  // namespace varnel::cli
