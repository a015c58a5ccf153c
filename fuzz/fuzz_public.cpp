// The public key readers on arbitrary text: ReadPublicKeyText (every single
// key form) and the key line reader fed in pieces whose size the first byte
// chooses, which must call back for the same lines as when fed whole.
#include <algorithm>
#include <vector>

#include "formats/public/key_list.hpp"
#include "formats/public/public_key_file.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "fuzz/fuzz_common.hpp"

namespace {

std::vector<std::size_t> LinesRead(std::span<const std::uint8_t> text, std::size_t piece) {
    std::vector<std::size_t> lines;
    varnel::KeyListReader reader([&lines](std::size_t line, varnel::Result<varnel::KeyLine>&& outcome) {
        // A key the reader gives is a public one.
        if (outcome && outcome->key.HasPrivate()) __builtin_trap();
        lines.push_back(outcome ? line : ~line);
    });
    for (std::size_t at = 0; at < text.size(); at += piece)
        reader.Feed(text.subspan(at, std::min(piece, text.size() - at)));
    reader.Finish();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0];
    const std::span<const std::uint8_t> text(data + 1, size - 1);
    if (const auto read = varnel::ReadPublicKeyText(text); read && read->key.HasPrivate()) __builtin_trap();
    (void)varnel::ReadSsh2PublicKeyFile(text);
    if (LinesRead(text, piece) != LinesRead(text, text.size() + 1)) __builtin_trap();
    return 0;
}
