#include "formats/private/vandyke_key.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "model/key_blob.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"

// VanDyke SSH2 private key file (read in the clear only).
//
//   ---- BEGIN VAN DYKE SSH2 PRIVATE KEY ----   (rest of the line ignored)
//   <line 2>                                    not examined
//   <line 3>                                    not examined
//   Header: value | <Base64 line> | <empty>     each Base64 line decoded alone
//   ---- END VAN DYKE SSH2 PRIVATE KEY ----
//
// Decoded key data (SSH2 encodings):
//   uint32, uint32                 ignored
//   string key type                "ssh-rsa" | "ssh-dss"
//   mpints                         RSA: e n        DSA: p q g y
//   string cipher name             must be "none"
//   string private part:
//     string, string, string       ignored
//     mpints                       RSA: d p q dmp1 dmq1 iqmp    DSA: x
// Every number must be non-empty; bytes after the last one are ignored.
namespace varnel {
namespace {

constexpr char kBeginMarker[] = "---- BEGIN VAN DYKE SSH2 PRIVATE KEY ----";
constexpr char kEndLine[] = "---- END VAN DYKE SSH2 PRIVATE KEY ----";
constexpr char kClearCipher[] = "none";
// Decode area of one Base64 line; a longer line contributes nothing.
constexpr std::size_t kLineArea = 8192;
// Strings at the start of the private part that carry nothing we use.
constexpr int kIgnoredPrivateStrings = 3;

static_assert(sizeof kBeginMarker - 1 == 41);

enum class KeyKind { Rsa, Dsa };

// Appends the decoded Base64 lines between the armour lines to `data`.
bool ReadArmour(SshBuffer& text, SshBuffer& data) {
    const char* first = text.ReadLine();
    if (first == nullptr || std::strncmp(first, kBeginMarker, sizeof kBeginMarker - 1) != 0) return false;
    if (text.ReadLine() == nullptr || text.ReadLine() == nullptr) return false;

    std::array<std::uint8_t, kLineArea> area{};
    bool ended = false;
    for (;;) {
        const char* line = text.ReadLine();
        if (line == nullptr) break;
        if (std::strcmp(line, kEndLine) == 0) {
            ended = true;
            break;
        }
        if (std::strchr(line, ':') != nullptr) continue;
        area.fill(0);
        const int decoded = Base64DecodeLine(line, area.data(), area.size());
        if (decoded > 0) data.Append(area.data(), static_cast<std::size_t>(decoded));
    }
    OPENSSL_cleanse(area.data(), area.size());
    return ended;
}

std::optional<KeyKind> ReadKeyType(SshBuffer& data) {
    data.ReadUint32();
    data.ReadUint32();
    const auto type = data.ReadString();
    if (!type) return std::nullopt;
    const std::string_view name = SshBuffer::AsText(*type);
    if (name == kSshRsa) return KeyKind::Rsa;
    if (name == kSshDss) return KeyKind::Dsa;
    return std::nullopt;
}

// A number that reads as empty (the value zero) fails like a missing one.
bool ReadNumber(SshBuffer& data, ossl::Bignum& number) {
    number = ossl::NewBignum();
    return number && ReadMpint(data, number.get()) != 0;
}

// Checks the cipher name and moves the private part into `part`, its first
// three strings skipped.
bool ReadPrivatePart(SshBuffer& data, SshBuffer& part) {
    const auto cipher = data.ReadString();
    if (!cipher || SshBuffer::AsText(*cipher) != kClearCipher) return false;
    const auto contents = data.ReadString();
    if (!contents) return false;
    part.Append(contents->data(), contents->size());
    for (int i = 0; i < kIgnoredPrivateStrings; ++i) part.ReadString();
    return true;
}

std::optional<RsaKey> ReadRsa(SshBuffer& data) {
    RsaKey key;
    SshBuffer part;
    if (!ReadNumber(data, key.e) || !ReadNumber(data, key.n) || !ReadPrivatePart(data, part) ||
        !ReadNumber(part, key.d) || !ReadNumber(part, key.p) || !ReadNumber(part, key.q) ||
        !ReadNumber(part, key.dmp1) || !ReadNumber(part, key.dmq1) || !ReadNumber(part, key.iqmp))
        return std::nullopt;
    return key;
}

std::optional<DsaKey> ReadDsa(SshBuffer& data) {
    DsaKey key;
    SshBuffer part;
    if (!ReadNumber(data, key.p) || !ReadNumber(data, key.q) || !ReadNumber(data, key.g) ||
        !ReadNumber(data, key.pub_key) || !ReadPrivatePart(data, part) || !ReadNumber(part, key.priv_key))
        return std::nullopt;
    return key;
}

}  // namespace

bool ReadVanDykePrivateKey(SshBuffer& text, std::string_view /*passphrase*/, std::optional<RsaKey>& rsa,
                           std::optional<DsaKey>& dsa) {
    SshBuffer data;
    if (!ReadArmour(text, data)) return false;
    const auto kind = ReadKeyType(data);
    if (!kind) return false;
    if (*kind == KeyKind::Rsa) {
        rsa = ReadRsa(data);
        return rsa.has_value();
    }
    dsa = ReadDsa(data);
    return dsa.has_value();
}

}  // namespace varnel
