// Makes a key, signs a message with it, checks the signature with the public
// half alone, and prints the public key line and the signature's algorithm.
//
//   sign_and_verify [ed25519|ecdsa|rsa|dsa]
#include <cstdint>
#include <iostream>
#include <span>
#include <string_view>

#include <varnel/varnel.hpp>

int main(int argc, char** argv) {
    varnel::KeySpec spec;
    spec.comment = "example";
    const std::string_view type = argc > 1 ? argv[1] : "ed25519";
    if (type == "rsa")
        spec.algorithm = varnel::KeyAlgorithm::Rsa;
    else if (type == "dsa")
        spec.algorithm = varnel::KeyAlgorithm::Dsa;
    else if (type == "ecdsa")
        spec.algorithm = varnel::KeyAlgorithm::Ecdsa;
    else if (type != "ed25519")
        return 2;

    auto key = varnel::GenerateKey(spec);
    if (!key) {
        std::cerr << key.error().Describe() << '\n';
        return 1;
    }
    constexpr std::string_view message = "a message to sign";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());

    auto signature = varnel::SignData(*key, bytes);
    if (!signature) {
        std::cerr << signature.error().Describe() << '\n';
        return 1;
    }
    const varnel::SshKey public_key = key->PublicOnly();
    if (auto verified = varnel::VerifySignature(public_key, bytes, *signature); !verified) {
        std::cerr << verified.error().Describe() << '\n';
        return 1;
    }
    std::cout << varnel::OpenSshPublicLine(public_key) << '\n'
              << varnel::SignatureAlgorithm(*signature).value() << '\n';
}
