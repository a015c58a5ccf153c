// ReadOpenSshPrivateKey on arbitrary text (as a file's text and in place of
// a file name), and on arbitrary bytes put in the armour as Base64 so that
// mutations reach the binary fields directly; each with no pass phrase and
// one fixture pass phrase chosen by the input's size.
// More than one bcrypt round is refused: in the fuzz build (unoptimised,
// sanitized) a round costs about a tenth of a second, and the fixture with
// one round (kdf ed25519_rounds1) still reaches the decrypted stages. A key
// read is written back and must read back the same.
#include <string>

#include "formats/private/openssh_key.hpp"
#include "fuzz/fuzz_common.hpp"
#include "ssh/base64.hpp"

namespace {

constexpr std::uint32_t kFuzzMaxRounds = 1;

void ReadOne(const varnel::KeyText& text, std::string_view passphrase) {
    varnel::OpenSshReadOptions options;
    options.max_rounds = kFuzzMaxRounds;
    auto key = varnel::ReadOpenSshPrivateKey(text, passphrase, options);
    if (!key) return;
    // A key that was read has its private half and survives a round trip.
    auto written = varnel::WriteOpenSshPrivateKey(*key, "");
    if (!written) __builtin_trap();
    auto again = varnel::ReadOpenSshPrivateKey(varnel::KeyText{varnel::AsBytes(*written)}, "");
    if (!again || !varnel::SamePublicKey(*again, *key) || again->comment != key->comment) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& passphrases = varnel::fuzz::Passphrases();
    const std::string_view chosen = passphrases[size % passphrases.size()];

    const std::string armoured = "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                                 varnel::WrapBase64ToString(std::span<const std::uint8_t>(data, size)) +
                                 "-----END OPENSSH PRIVATE KEY-----\n";
    for (const std::string_view passphrase : {std::string_view(), chosen}) {
        ReadOne(varnel::fuzz::TextOf(data, size), passphrase);
        ReadOne(varnel::fuzz::TextOf(data, size, true), passphrase);
        ReadOne(varnel::KeyText{varnel::AsBytes(armoured)}, passphrase);
    }
    return 0;
}
