// ReadPuttyPrivateKey on arbitrary text, as a file and as a text given in
// place of a file name, with each fixture pass phrase.
#include "formats/private/putty_key.hpp"
#include "fuzz/fuzz_common.hpp"
#include "model/key_type.hpp"

namespace {

// Argon2 at most as costly as the cheapest version 3 fixture
// (ppk3/ed25519_small.ppk: 1024 KiB, 2 passes, 2 lanes), so that every
// input stays quick and that seed still reaches the decrypted stages.
constexpr varnel::PuttyLimits kFuzzLimits{
    .argon2_memory_kib = 1024,
    .argon2_passes = 2,
    .argon2_parallelism = 2,
    .argon2_work_kib = 2048,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> text(data, size);
    for (const auto& passphrase : varnel::fuzz::Passphrases()) {
        for (const bool in_place_of_name : {false, true}) {
            const auto key = varnel::ReadPuttyPrivateKey(text, in_place_of_name, passphrase, kFuzzLimits);
            // A key the reader accepts is complete.
            if (key && !key->type().is_complete(*key)) __builtin_trap();
        }
    }
    return 0;
}
