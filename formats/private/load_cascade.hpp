// The private key readers in the order Load offers them a text: the crypto
// library's stage (PEM, PKCS#12, DER PKCS#8), then the component's own
// readers. The first reader that recognises the text decides the outcome.
// Every reader is handed the same read-only view of the loaded text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/keys.hpp>

#include "model/key.hpp"

namespace varnel {

struct LoadedKey {
    Key key;
    KeySource source = KeySource::None;
};

// `text` is the content of a key file, or the key text itself when it was
// given in place of a file name (`in_place_of_name`). The pass phrase may be
// empty, never absent. A reader that does not recognise the text says
// NotKeyFile and the next is asked; the first other answer, a key or a
// reason, is Load's. When no reader recognises the text the reason is
// NotKeyFile, with what the text looks like when the library's stage could
// tell ("a public key", "a certificate"). `stage`, when given, receives the
// stage that decided (None when no reader recognised the text or the
// library's stage refused it).
Result<LoadedKey> LoadPrivateKey(std::span<const std::uint8_t> text, bool in_place_of_name,
                                 std::string_view passphrase, KeySource* stage = nullptr);

// Load's cascade, then what it leaves out: a clear DER PKCS#8 file
// (PrivateKeyInfo, or OneAsymmetricKey with its public key) of any key type,
// tried only when no stage of Load's took the text, so that nothing Load
// reads reads differently here (Load's stages read such a file of the newer
// key types only: ECDSA, Ed25519). For the value API and the command line.
Result<LoadedKey> ReadPrivateKeyFile(std::span<const std::uint8_t> text, bool in_place_of_name,
                                     std::string_view passphrase, KeySource* stage = nullptr);

// True for the formats Load reports with its second success status (1).
bool IsForeignFormat(KeySource source) noexcept;

}  // namespace varnel
