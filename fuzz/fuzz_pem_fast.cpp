// The quick PEM road against the crypto library's stage, differentially:
// whatever the quick road reads, the library reads too, as the same key
// (same public blob and private blob); the quick road never reads what the
// library refuses.
//
// An input that starts with '-' is the key text itself. Any other input is
// a label choice (its first byte) and DER (the rest), put into a PEM block
// of the writers' layout, so that the fuzzer works on the DER directly.
#include <array>
#include <string>
#include <string_view>

#include "formats/private/pem_fast.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "fuzz/fuzz_common.hpp"
#include "model/key.hpp"
#include "ssh/base64.hpp"

namespace {

constexpr std::array<std::string_view, 5> kLabels = {
    "RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
};

std::string Armoured(std::string_view label, const std::uint8_t* der, std::size_t size) {
    const std::string base64 = varnel::Base64EncodeToString({der, size});
    std::string text = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64) text.append(base64.substr(i, 64)).append("\n");
    return text + "-----END " + std::string(label) + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& passphrases = varnel::fuzz::Passphrases();
    const std::string& passphrase = passphrases[size % passphrases.size()];

    std::string text;
    if (data[0] == '-')
        text.assign(reinterpret_cast<const char*>(data), size);
    else
        text = Armoured(kLabels[data[0] % kLabels.size()], data + 1, size - 1);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());

    auto fast = varnel::ReadPemFast(bytes, passphrase);
    if (!fast) return 0;
    auto library = varnel::ReadPemPkcsPrivateKey(bytes, passphrase);
    // A key whose numbers disagree (a OneAsymmetricKey with another public
    // key) is refused by the library's stage as Load refuses it after the
    // quick road.
    if (!library && library.reason() == varnel::Reason::InvalidKey && !varnel::CheckKey(*fast)) return 0;
    // The quick road read a key the library refuses.
    if (!library || library->source != varnel::KeySource::Pem) __builtin_trap();
    auto key = varnel::FromPkey(library->key.get(), true);
    if (!key) __builtin_trap();
    if (varnel::PublicBlob(*fast) != varnel::PublicBlob(*key)) __builtin_trap();
    auto fast_blob = varnel::PrivateBlob(*fast);
    auto library_blob = varnel::PrivateBlob(*key);
    if (!fast_blob || !library_blob || *fast_blob != *library_blob) __builtin_trap();
    // The checks Load applies next must agree too.
    if (static_cast<bool>(varnel::CheckKey(*fast)) != static_cast<bool>(varnel::CheckKey(*key)))
        __builtin_trap();
    return 0;
}
