// ReadSshComPrivateKey on arbitrary text, with each fixture pass phrase, given both as
// a file's text and in place of a file name.
#include "formats/private/sshcom_key.hpp"
#include "fuzz/fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        for (const bool in_place : {false, true}) {
            auto key = varnel::ReadSshComPrivateKey(varnel::fuzz::TextOf(data, size, in_place), passphrase);
            // A reader that accepts holds one complete RSA or DSA key.
            if (!key) continue;
            const auto* rsa = key->get_if<varnel::RsaKey>();
            const auto* dsa = key->get_if<varnel::DsaKey>();
            if ((rsa == nullptr) == (dsa == nullptr) || (rsa && !rsa->IsComplete()) ||
                (dsa && !dsa->IsComplete()))
                __builtin_trap();
        }
    }
    return 0;
}
