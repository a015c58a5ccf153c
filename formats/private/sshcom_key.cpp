#include "formats/private/sshcom_key.hpp"
#include "crypto/digest.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/ossl.hpp"
#include "crypto/rsa_crt.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"

// SSH.com encrypted private key file.
//
//   ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----   (rest of the line ignored)
//   Comment: "..."                   header: any line with a colon; a line
//   Other: ...\                      ending in a backslash hides the next one
//   <Base64 lines, joined>           an empty line anywhere fails
//   ---- END SSH2 ENCRYPTED PRIVATE KEY ----
//
// Decoded key data (big-endian):
//   uint32 magic 0x3F6FF9EB, uint32 total length (ignored)
//   string key type    first 16 characters "if-modn{sign{rsa" or "dl-modp{sign{dsa"
//   string cipher      "3des-cbc": the key part is encrypted; anything else: clear
//   uint32 L (>= 8)    then L bytes of key part
// Key part (3DES-CBC, zero IV, keys MD5(pp) | MD5(pp | MD5(pp))[0..7]):
//   uint32 M (4 <= M <= L)
//   RSA: e d n u p' q'       DSA: word (<= 4) p g q y x
// Numbers are a uint32 bit count (more than 4) and (bits + 7) / 8 bytes. The
// file's p' and q' come with u = p'^-1 mod q'; in the library's naming, where
// iqmp = q^-1 mod p, p' is q and q' is p.
//
// The Base64 text is decoded into a zero-filled area one byte longer than the
// text, and the whole area is the key data: reads may run on into the zeros
// after the decoded bytes.
namespace varnel {
namespace {

constexpr std::string_view kBeginMarker = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----";
constexpr std::string_view kEndLine = "---- END SSH2 ENCRYPTED PRIVATE KEY ----";
constexpr std::uint32_t kMagic = 0x3F6FF9EB;
constexpr std::string_view kRsaPrefix = "if-modn{sign{rsa";
constexpr std::string_view kDsaPrefix = "dl-modp{sign{dsa";
// Only this many leading characters of the key type are compared.
constexpr std::size_t kKeyTypePrefixLength = 16;
constexpr std::string_view kEncryptedCipher = kSshComCipher;
constexpr std::int32_t kMinKeyPartLength = 8;
constexpr std::int32_t kMinInnerLength = 4;
constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kDes3KeyLength = 24;
constexpr std::size_t kMd5Length = 16;
// The decode area (the Base64 text and one byte) is at most 1 MiB, the
// largest single reservation of the component's buffer, which this reader
// has always decoded into: a 16384-bit RSA key's data is under 12 KiB of
// Base64, so no real file comes near it.
constexpr std::size_t kMaxDecodeArea = 0x100000;

static_assert(kBeginMarker.size() == 42);
static_assert(kRsaPrefix.size() == kKeyTypePrefixLength && kDsaPrefix.size() == kKeyTypePrefixLength);

struct KeyDataHeader {
    KeyKind kind;
    bool encrypted;
    std::int32_t key_part_length;
};

// The Base64 text between the armour lines, joined.
Result<SecureString> ReadArmour(const KeyText& text) {
    ByteReader in = text.Reader();
    std::string_view line;
    if (!text.ReadLine(in, line) || !line.starts_with(kBeginMarker)) return MakeError(Reason::NotKeyFile);
    SecureString base64;
    bool too_long = false;
    for (;;) {
        if (!text.ReadLine(in, line))
            return MakeError(Reason::Damaged, "SSH.com armour without its END line");
        if (line.empty()) return MakeError(Reason::Damaged, "SSH.com armour with an empty line");
        if (line == kEndLine) break;
        if (line.back() == '\\') {
            text.ReadLine(in, line);  // a continued header: the next line is part of it
            continue;
        }
        if (line.find(':') != std::string_view::npos) continue;
        if (base64.size() + line.size() >= kMaxDecodeArea)
            too_long = true;
        else
            base64.append(line);
    }
    if (too_long) return MakeError(Reason::LimitExceeded, "SSH.com key data of at most 1 MiB");
    return base64;
}

// The zero-filled decode area of the text's length and one byte.
Result<SecureBytes> DecodeKeyData(std::string_view base64) {
    SecureBytes data(base64.size() + 1, 0);
    if (Base64DecodeLine(base64, data.data(), data.size()) < 1)
        return MakeError(Reason::Damaged, "SSH.com key data is no Base64");
    return data;
}

Result<KeyDataHeader> ReadKeyDataHeader(ByteReader& data) {
    std::uint32_t magic = 0;
    std::uint32_t total = 0;
    if (!data.ReadU32(magic) || magic != kMagic || !data.ReadU32(total))
        return MakeError(Reason::Damaged, "SSH.com key data magic");

    std::string_view type;
    if (!data.ReadString(type)) return MakeError(Reason::Damaged, "SSH.com key type");
    const std::string_view type_prefix = type.substr(0, kKeyTypePrefixLength);
    KeyKind kind;
    if (type_prefix == kRsaPrefix)
        kind = KeyKind::Rsa;
    else if (type_prefix == kDsaPrefix)
        kind = KeyKind::Dsa;
    else
        return MakeError(Reason::UnsupportedKeyType, std::string(type));

    std::string_view cipher;
    std::uint32_t length_word = 0;
    if (!data.ReadString(cipher) || !data.ReadU32(length_word))
        return MakeError(Reason::Damaged, "SSH.com key part");
    const bool encrypted = cipher == kEncryptedCipher;
    const auto length = static_cast<std::int32_t>(length_word);
    if (length < kMinKeyPartLength || (encrypted && length_word > data.size()))
        return MakeError(Reason::Damaged, "SSH.com key part length");
    return KeyDataHeader{kind, encrypted, length};
}

bool Md5(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint8_t* out) {
    return DigestInto(DigestKind::Md5, {a, b}, {out, DigestLength(DigestKind::Md5)});
}

// K1 = MD5(pass phrase), K2 = MD5(pass phrase | K1); the 3DES key is K1 and
// the first half of K2.
bool DeriveDes3Key(std::string_view passphrase, SecureBytes& key) {
    SecureBytes digests(2 * kMd5Length);
    const auto pass = AsBytes(passphrase);
    if (!Md5(pass, {}, digests.data()) ||
        !Md5(pass, std::span(digests.data(), kMd5Length), digests.data() + kMd5Length))
        return false;
    key.assign(digests.begin(), digests.begin() + kDes3KeyLength);
    return true;
}

// Decrypts the key part in place with 3DES-CBC and a zero IV. A final
// partial block is decrypted as a block padded with zero bytes, of which only
// its own bytes are written back.
bool DecryptKeyPart(std::span<std::uint8_t> part, std::string_view passphrase) {
    SecureBytes key;
    if (!DeriveDes3Key(passphrase, key)) return false;
    ossl::Cipher cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    const std::array<std::uint8_t, kDesBlock> iv{};
    if (!cipher || !ctx ||
        EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;

    const std::size_t whole = part.size() - part.size() % kDesBlock;
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), part.data(), &written, part.data(), static_cast<int>(whole)) != 1)
        return false;
    const std::size_t tail = part.size() - whole;
    if (tail == 0) return true;

    std::array<std::uint8_t, kDesBlock> in{};
    std::array<std::uint8_t, kDesBlock> out{};
    std::memcpy(in.data(), part.data() + whole, tail);
    const bool ok = EVP_DecryptUpdate(ctx.get(), out.data(), &written, in.data(), kDesBlock) == 1;
    if (ok) std::memcpy(part.data() + whole, out.data(), tail);
    OPENSSL_cleanse(in.data(), in.size());
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

// One number into each field: Damaged when they stop short, LimitExceeded
// for a number past the ceiling whose bytes are there.
Outcome ReadNumbers(ByteReader& in, std::initializer_list<ossl::Bignum*> fields) {
    for (ossl::Bignum* field : fields) {
        if (ReadSshComBignum(in, field)) continue;
        std::uint32_t bits = 0;
        if (ByteReader probe = in; probe.ReadU32(bits) && bits > kMaxNumberBits && bits <= 0x7FFFFFFF &&
                                   (bits + 7) / 8 <= probe.size())
            return MakeError(Reason::LimitExceeded, "numbers of at most 16384 bits");
        return MakeError(Reason::Damaged, "SSH.com key numbers");
    }
    return {};
}

// The DSA key part's leading word must not read as a number: a bit count
// above 4 whose bytes follow it. Its four bytes are passed over either way.
bool SkipLeadingWord(ByteReader& in) {
    std::uint32_t word = 0;
    if (!in.ReadU32(word)) return true;  // nothing left: the numbers fail next
    const auto bits = static_cast<std::int32_t>(word);
    return bits <= 4 || (static_cast<std::uint32_t>(bits) + 7) / 8 > in.size();
}

Result<Key> ReadRsa(ByteReader& in) {
    RsaKey key;
    if (auto read = ReadNumbers(in, {&key.e, &key.d, &key.n, &key.iqmp, &key.q, &key.p}); !read)
        return std::move(read).error();
    if (!ComputeCrtExponents(key)) return MakeError(Reason::InvalidKey, "RSA primes");
    return Key(std::move(key));
}

Result<Key> ReadDsa(ByteReader& in) {
    if (!SkipLeadingWord(in)) return MakeError(Reason::Damaged, "SSH.com DSA key part");
    DsaKey key;
    if (auto read = ReadNumbers(in, {&key.p, &key.g, &key.q, &key.pub_key, &key.priv_key}); !read)
        return std::move(read).error();
    return Key(std::move(key));
}

// The key part after decryption, read under `header`.
Result<Key> ReadKeyPart(ByteReader& in, const KeyDataHeader& header) {
    std::uint32_t inner_word = 0;
    if (!in.ReadU32(inner_word)) return MakeError(Reason::Damaged, "SSH.com key part");
    const auto inner_length = static_cast<std::int32_t>(inner_word);
    if (inner_length < kMinInnerLength || inner_length > header.key_part_length)
        return MakeError(Reason::Damaged, "SSH.com key part length");
    return header.kind == KeyKind::Rsa ? ReadRsa(in) : ReadDsa(in);
}

}  // namespace

Result<Key> ReadSshComPrivateKey(const KeyText& text, std::string_view passphrase) {
    auto base64 = ReadArmour(text);
    if (!base64) return std::move(base64).error();
    auto data = DecodeKeyData(*base64);
    if (!data) return std::move(data).error();

    ByteReader in(*data);
    auto header = ReadKeyDataHeader(in);
    if (!header) return std::move(header).error();
    if (header->encrypted) {
        const std::size_t offset = data->size() - in.size();
        const auto part = std::span(*data).subspan(offset, static_cast<std::size_t>(header->key_part_length));
        if (!DecryptKeyPart(part, passphrase)) return MakeError(Reason::Failed, "3DES-CBC");
    }

    auto key = ReadKeyPart(in, *header);
    // Without a check value, a key part that does not read after decryption
    // may be a wrong pass phrase as well as damage.
    if (!key && header->encrypted && key.reason() == Reason::Damaged)
        return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrongOrDamaged);
    return key;
}

}  // namespace varnel
