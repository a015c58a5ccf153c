// Keys::Load with a pass phrase: the input passed as key text, and the same
// bytes written to a file and loaded by name, so that the binary stages
// (PKCS#12, DER, SSH1) see them unchanged.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <varnel/keys.hpp>

#include "fuzz/fuzz_common.hpp"

namespace {

// The statuses Load may return.
bool Expected(varnel::Status status) {
    return status == varnel::kOk || status == varnel::kOkForeignFormat || status == varnel::kErrOpenFile ||
           status == varnel::kErrImport || status == varnel::kErrUnknownFormat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One fixture pass phrase per input, chosen by its size, keeps a run short.
    const auto& passphrases = varnel::fuzz::Passphrases();
    const std::string& passphrase = passphrases[size % passphrases.size()];

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    varnel::Keys keys;
    // Text that names an existing file (a device, say) would be read as
    // that file; key text never does.
    std::error_code ec;
    const std::string name(text.substr(0, text.find('\0')));
    if (!std::filesystem::exists(name, ec) && !Expected(keys.Load(text, passphrase))) __builtin_trap();

    static varnel::fuzz::MemoryFile file;
    if (file.Write(data, size) && !Expected(keys.Load(file.Path(), passphrase))) __builtin_trap();
    return 0;
}
