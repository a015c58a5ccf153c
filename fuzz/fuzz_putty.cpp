// ReadPuttyPrivateKey on arbitrary text, with each fixture pass phrase.
#include "formats/private/putty_key.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        varnel::SshBuffer text = varnel::fuzz::LoadedText(data, size);
        std::optional<varnel::RsaKey> rsa;
        std::optional<varnel::DsaKey> dsa;
        const bool ok = varnel::ReadPuttyPrivateKey(text, passphrase, rsa, dsa);
        // A reader that accepts holds exactly one complete key.
        if (ok && (rsa.has_value() == dsa.has_value() || (rsa && !rsa->IsComplete()) ||
                   (dsa && !dsa->IsComplete())))
            __builtin_trap();
    }
    return 0;
}
