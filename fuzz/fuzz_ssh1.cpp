// ReadSsh1PrivateKey on arbitrary bytes, with each fixture pass phrase.
#include "formats/private/ssh1_key.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        // A key that is read is an RSA key with every number.
        auto key = varnel::ReadSsh1PrivateKey(varnel::fuzz::TextOf(data, size), passphrase);
        if (key && !key->get<varnel::RsaKey>().IsComplete()) __builtin_trap();
    }
    return 0;
}
