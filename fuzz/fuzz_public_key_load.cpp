// PublicKeyLoad on the input as a file's text (an in-memory file loaded by
// name). A file it accepts leaves a public key whose SSH2 blob and
// fingerprint can be read.
#include <cstdint>
#include <initializer_list>
#include <string>

#include <varnel/keys.hpp>

#include "fuzz/fuzz_common.hpp"

namespace {

// The statuses PublicKeyLoad may return for a file that opens.
bool Expected(varnel::Status status) {
    return status == varnel::kOk || status == varnel::kErrImport || status == varnel::kErrUnknownFormat ||
           status == varnel::kErrInvalidKeyType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static varnel::fuzz::MemoryFile file;
    if (!file.Write(data, size)) return 0;
    varnel::Keys keys;
    const varnel::Status status = keys.PublicKeyLoad(file.Path());
    if (!Expected(status)) __builtin_trap();
    if (status != varnel::kOk) return 0;

    bool held = false;
    for (const std::int32_t type : {varnel::RSAkey, varnel::DSAkey, varnel::ECDSAkey, varnel::Ed25519key}) {
        if (!keys.HasKey(type)) continue;
        held = true;
        varnel::Bytes blob;
        std::string fingerprint;
        if (keys.PublicKeyData(type, blob) != varnel::kOk || blob.empty() ||
            keys.FingerPrint(type, fingerprint) != varnel::kOk)
            __builtin_trap();
    }
    if (!held) __builtin_trap();
    return 0;
}
