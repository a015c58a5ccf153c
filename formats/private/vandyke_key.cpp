#include "formats/private/vandyke_key.hpp"

#include <openssl/crypto.h>

#include "model/key_type.hpp"
#include "model/number_fields.hpp"
#include "ssh/base64.hpp"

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
//   mpints                         the type's public fields, as in its public
//                                  blob: RSA: e n        DSA: p q g y
//   string cipher name             must be "none"
//   string private part:
//     string, string, string       ignored
//     mpints                       RSA: d p q dmp1 dmq1 iqmp    DSA: x
// Every number must be non-empty; bytes after the last one are ignored.
namespace varnel {
namespace {

constexpr std::string_view kBeginMarker = "---- BEGIN VAN DYKE SSH2 PRIVATE KEY ----";
constexpr std::string_view kEndLine = "---- END VAN DYKE SSH2 PRIVATE KEY ----";
constexpr std::string_view kClearCipher = "none";
// Decode area of one Base64 line; a longer line contributes nothing.
constexpr std::size_t kLineArea = 8192;
// Strings at the start of the private part that carry nothing we use.
constexpr int kIgnoredPrivateStrings = 3;

static_assert(kBeginMarker.size() == 41);

// The decoded Base64 lines between the armour lines.
Result<SecureBytes> ReadArmour(const KeyText& text) {
    ByteReader in = text.Reader();
    std::string_view line;
    if (!text.ReadLine(in, line) || !line.starts_with(kBeginMarker)) return MakeError(Reason::NotKeyFile);
    if (!text.ReadLine(in, line) || !text.ReadLine(in, line))
        return MakeError(Reason::Damaged, "VanDyke armour");

    SecureBytes data;
    SecureBytes area(kLineArea);
    while (text.ReadLine(in, line)) {
        if (line == kEndLine) return data;
        if (line.find(':') != std::string_view::npos) continue;
        const int decoded = Base64DecodeLine(line, area.data(), area.size());
        if (decoded > 0) data.insert(data.end(), area.begin(), area.begin() + decoded);
    }
    return MakeError(Reason::Damaged, "VanDyke armour without its END line");
}

// Every string from `from` up to where `to` stands is non-empty: the
// format's rule for its numbers.
bool NoEmptyString(ByteReader from, const ByteReader& to) {
    std::span<const std::uint8_t> bytes;
    while (from.size() > to.size()) {
        if (!from.ReadString(bytes) || bytes.empty()) return false;
    }
    return true;
}

// One mpint into each field; an empty one fails like a missing one.
Outcome ReadNonEmptyNumbers(ByteReader& in, std::initializer_list<ossl::Bignum*> fields) {
    const ByteReader start = in;
    if (auto read = ReadNumbers(in, fields); !read) return read;
    if (!NoEmptyString(start, in)) return MakeError(Reason::Damaged, "VanDyke key numbers");
    return {};
}

// The cipher name, then the private part with its first strings skipped.
Result<ByteReader> ReadPrivatePart(ByteReader& data) {
    std::string_view cipher;
    if (!data.ReadString(cipher)) return MakeError(Reason::Damaged, "VanDyke cipher name");
    if (cipher != kClearCipher) return MakeError(Reason::UnsupportedCipher, std::string(cipher));
    ByteReader part;
    if (!data.ReadString(part)) return MakeError(Reason::Damaged, "VanDyke private part");
    std::span<const std::uint8_t> ignored;
    for (int i = 0; i < kIgnoredPrivateStrings; ++i) {
        if (!part.ReadString(ignored)) return MakeError(Reason::Damaged, "VanDyke private part");
    }
    return part;
}

Outcome ReadPrivateNumbers(Key& key, ByteReader& part) {
    if (key.kind() == KeyKind::Rsa) {
        RsaKey& k = key.get<RsaKey>();
        return ReadNonEmptyNumbers(part, {&k.d, &k.p, &k.q, &k.dmp1, &k.dmq1, &k.iqmp});
    }
    DsaKey& k = key.get<DsaKey>();
    return ReadNonEmptyNumbers(part, {&k.priv_key});
}

}  // namespace

Result<Key> ReadVanDykePrivateKey(const KeyText& text, std::string_view /*passphrase*/) {
    auto data = ReadArmour(text);
    if (!data) return std::move(data).error();
    ByteReader in(*data);

    std::uint32_t ignored = 0;
    std::string_view name;
    if (!in.ReadU32(ignored) || !in.ReadU32(ignored) || !in.ReadString(name) || name.empty())
        return MakeError(Reason::Damaged, "VanDyke key type");
    const KeyType* row = FindKeyType(name);
    if (row == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(name));
    if (row->kind != KeyKind::Rsa && row->kind != KeyKind::Dsa)
        return MakeError(Reason::UnsupportedFormat, "VanDyke " + std::string(name) + " key");

    // The public fields are those of the type's public blob.
    const ByteReader public_start = in;
    auto key = row->read_public(in);
    if (!key) return key;
    if (!NoEmptyString(public_start, in)) return MakeError(Reason::Damaged, "VanDyke key numbers");

    auto part = ReadPrivatePart(in);
    if (!part) return std::move(part).error();
    if (auto read = ReadPrivateNumbers(*key, *part); !read) return std::move(read).error();
    return key;
}

}  // namespace varnel
