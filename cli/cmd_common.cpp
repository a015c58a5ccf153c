// Options and checks that several subcommands share.
#include <cstdio>
#include <string>

#include <varnel/errors.hpp>
#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {

CLI::Option* AddPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--passphrase-file", path,
                    "Read the key's pass phrase from the first line of this file "
                    "(default: $VARNEL_PASSPHRASE, else ask on the terminal)")
        ->check(CLI::ExistingFile);
}

CLI::Option* AddNewPassphraseFileOption(CLI::App& command, std::string& path) {
    return command
        .add_option("--new-passphrase-file", path,
                    "Encrypt the written key with the pass phrase on the first line of this file "
                    "(default: $VARNEL_NEW_PASSPHRASE, else unencrypted)")
        ->check(CLI::ExistingFile);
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
