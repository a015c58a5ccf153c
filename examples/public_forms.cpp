// Prints the public half of a key file (private or public) in every public
// form that can hold it, with its fingerprints. Never asks for a pass
// phrase: the public half of an encrypted OpenSSH or PuTTY file is in the
// clear.
//
//   public_forms KEY_FILE
#include <iostream>

#include <varnel/varnel.hpp>

namespace {

void Print(const varnel::SshKey& key) {
    std::cout << key.DisplayName() << ' ' << key.Bits() << '\n'
              << varnel::GetFingerprint(key).ToString() << '\n'
              << varnel::GetFingerprint(key, varnel::Digest::Md5).ToString() << '\n'
              << varnel::BubbleBabble(key) << '\n';
    for (const auto form :
         {varnel::PublicFormat::OpenSsh, varnel::PublicFormat::Rfc4716, varnel::PublicFormat::Pem,
          varnel::PublicFormat::Ssh1, varnel::PublicFormat::Xml}) {
        if (auto text = varnel::EncodePublicKey(key, form)) std::cout << *text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (auto info = varnel::InspectKeyFile(argv[1]); info && info->public_key) {
        std::cout << varnel::FormatName(info->format) << (info->encrypted ? " encrypted" : "") << '\n';
        Print(*info->public_key);
        return 0;
    }
    auto keys = varnel::LoadPublicKeys(argv[1]);
    if (!keys) {
        std::cerr << keys.error().Describe() << '\n';
        return 1;
    }
    for (const varnel::PublicKeyEntry& entry : *keys) Print(entry.key);
    for (const varnel::PublicKeyProblem& problem : keys->problems())
        std::cerr << "line " << problem.line << ": " << problem.error.Describe() << '\n';
}
