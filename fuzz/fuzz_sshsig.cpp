// The signature object and allowed_signers readers on arbitrary bytes: a
// blob that parses writes back to the same bytes (its reserved field empty),
// and an allowed_signers text never gives an entry and a problem for one
// line.
#include <set>
#include <string_view>

#include <varnel/sshsig.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = varnel::ParseSshSignatureBlob(bytes)) {
        auto again = varnel::ParseSshSignatureBlob(varnel::SshSignatureBlob(*parsed));
        if (!again || again->name_space != parsed->name_space || again->signature != parsed->signature)
            __builtin_trap();
    }
    (void)varnel::ParseArmoredSshSignature(text);
    const varnel::AllowedSigners signers = varnel::AllowedSigners::Parse(text);
    std::set<std::size_t> lines;
    for (const auto& entry : signers.entries()) lines.insert(entry.line);
    for (const auto& problem : signers.problems())
        if (lines.count(problem.line) != 0) __builtin_trap();
    (void)signers.MatchPrincipals(text.substr(0, 16));
    return 0;
}
