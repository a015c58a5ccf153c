// Lists the keys of an authorized_keys file, tells what an encrypted private
// key file is before asking for its pass phrase, then writes that key as a
// PuTTY version 3 file under a new pass phrase.
//
//   inspect_and_convert AUTHORIZED_KEYS PRIVATE_KEY OUT.ppk
//
// Kept as written in the library's acceptance test, line for line.
// clang-format off
#include <varnel/varnel.hpp>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto keys = varnel::LoadPublicKeys(argv[1]);
    if (!keys) { std::cerr << keys.error().Describe() << '\n'; return 1; }
    for (const varnel::PublicKeyEntry& e : *keys)
        std::cout << e.line << ' ' << e.key.Bits() << ' '
                  << varnel::GetFingerprint(e.key, varnel::Digest::Sha256).ToString() << ' '
                  << e.comment << '\n';

    auto info = varnel::InspectKeyFile(argv[2]);
    if (!info) { std::cerr << info.error().Describe() << '\n'; return 1; }
    std::cout << varnel::FormatName(info->format) << ' ' << info->encrypted << ' ' << info->cipher << '\n';
    if (info->public_key)
        std::cout << varnel::GetFingerprint(*info->public_key, varnel::Digest::Sha256).ToString() << '\n';

    int asked = 0;
    auto key = varnel::LoadPrivateKey(argv[2], [&](const varnel::KeyFileInfo&) {
        ++asked;
        return std::optional<varnel::SecureString>(varnel::SecureString("correct horse"));
    });
    if (!key) { std::cerr << key.error().Describe() << '\n'; return 1; }

    varnel::WriteOptions options;
    options.format = varnel::PrivateFormat::Ppk3;
    options.passphrase = varnel::SecureString("battery staple");
    if (auto saved = varnel::SavePrivateKey(argv[3], *key, options); !saved) {
        std::cerr << saved.error().Describe() << '\n';
        return 1;
    }
    std::cout << asked << '\n';
}
// clang-format on
