// Options and checks that several subcommands share.
#include <cstdio>
#include <string>

#include <varnel/errors.hpp>
#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/passphrase.hpp"
#include "core/pem_texts.hpp"
#ifdef _WIN32
#include "platform/file_windows.hpp"
#endif

namespace varnel::cli {

namespace {

#ifdef _WIN32
// CLI11's ExistingFile reads the name in the ANSI code page; the program's
// arguments are UTF-8 on Windows.
const CLI::Validator kExistingFile(
    [](std::string& name) -> std::string {
        const auto wide = platform::WideName(name);
        const DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES) return "File does not exist: " + name;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "File is actually a directory: " + name;
        return {};
    },
    "FILE");
#else
const CLI::Validator& kExistingFile = CLI::ExistingFile;
#endif

}  // namespace

CLI::Option* AddPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--passphrase-file", path,
                    "Read the key's pass phrase from the first line of this file "
                    "(default: $VARNEL_PASSPHRASE, else ask on the terminal)")
        ->check(kExistingFile);
}

CLI::Option* AddNewPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--new-passphrase-file", path,
                    "Encrypt the written key with the pass phrase on the first line of this file "
                    "(default: $VARNEL_NEW_PASSPHRASE, else unencrypted)")
        ->check(kExistingFile);
}

const std::map<std::string, KeyFileFormat>& WritableFormats() {
    static const std::map<std::string, KeyFileFormat> kFormats = {
        {"pem", PemFormat},  {"pkcs8", Pkcs8Format}, {"openssh", OpenSshFormat},
        {"ppk", Ppk3Format}, {"ppk2", Ppk2Format},
    };
    return kFormats;
}

std::string FormatName(KeyFileFormat format) {
    for (const auto& [name, value] : WritableFormats()) {
        if (value == format) return name;
    }
    return "unknown";
}

bool KeyFileText(std::string_view subject, const Keys& keys, std::int32_t type, KeyFileFormat format,
                 std::string_view passphrase, SecureString& text) {
    const Status status = PrivateKeyText(keys, type, format, passphrase, text);
    if (status == kOk) return true;
    if (status == kErrInvalidKeyType) {
        Complain(subject, "this key cannot be written in the " + FormatName(format) + " format");
    } else {
        Complain(subject, ErrorMessage(status));
    }
    return false;
}

bool ChooseNewPassphrase(const std::string& file, const Context& context,
                         std::optional<SecureString>& result) {
    std::string error;
    if (!ChoosePassphrase(file, context.env.write, result, error)) {
        Complain("", error);
        return false;
    }
    if (result && result->size() < varnel::kMinPassphraseLength) {
        Complain("", ErrorMessage(kErrPasswordTooShort));
        return false;
    }
    return true;
}

}  // namespace varnel::cli
