// ReadSsh1PrivateKey on arbitrary bytes, with each fixture pass phrase.
#include "formats/private/ssh1_key.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        varnel::SshBuffer text = varnel::fuzz::LoadedText(data, size);
        (void)varnel::ReadSsh1PrivateKey(text, passphrase);
    }
    return 0;
}
