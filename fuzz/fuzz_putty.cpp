// ReadPuttyPrivateKey on arbitrary text, as a file and as a text given in
// place of a file name, with each fixture pass phrase.
#include "formats/private/putty_key.hpp"
#include "fuzz/fuzz_common.hpp"
#include "model/key_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> text(data, size);
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        for (const bool in_place_of_name : {false, true}) {
            const auto key = varnel::ReadPuttyPrivateKey(text, in_place_of_name, passphrase);
            // A key the reader accepts is complete.
            if (key && !key->type().is_complete(*key)) __builtin_trap();
        }
    }
    return 0;
}
