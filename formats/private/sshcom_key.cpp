#include "formats/private/sshcom_key.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/ossl.hpp"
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
namespace varnel {
namespace {

constexpr char kBeginMarker[] = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----";
constexpr char kEndLine[] = "---- END SSH2 ENCRYPTED PRIVATE KEY ----";
constexpr std::uint32_t kMagic = 0x3F6FF9EB;
constexpr char kRsaPrefix[] = "if-modn{sign{rsa";
constexpr char kDsaPrefix[] = "dl-modp{sign{dsa";
// Only this many leading characters of the key type are compared.
constexpr std::size_t kKeyTypePrefixLength = 16;
constexpr char kEncryptedCipher[] = "3des-cbc";
constexpr std::int32_t kMinKeyPartLength = 8;
constexpr std::int32_t kMinInnerLength = 4;
constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kDes3KeyLength = 24;
constexpr std::size_t kMd5Length = 16;

static_assert(sizeof kBeginMarker - 1 == 42);
static_assert(sizeof kRsaPrefix - 1 == kKeyTypePrefixLength && sizeof kDsaPrefix - 1 == kKeyTypePrefixLength);

enum class KeyKind { Rsa, Dsa };

struct KeyDataHeader {
    KeyKind kind;
    bool encrypted;
    std::int32_t key_part_length;
};

// Collects the Base64 text between the armour lines into `base64`, followed
// by a NUL.
bool ReadArmour(SshBuffer& text, SshBuffer& base64) {
    const char* first = text.ReadLine();
    if (first == nullptr || std::strncmp(first, kBeginMarker, sizeof kBeginMarker - 1) != 0) return false;
    for (;;) {
        const char* line = text.ReadLine();
        if (line == nullptr || *line == '\0') return false;
        if (std::strcmp(line, kEndLine) == 0) break;
        const std::size_t length = std::strlen(line);
        if (line[length - 1] == '\\') {
            text.ReadLine();  // a continued header: the next line is part of it
            continue;
        }
        if (std::strchr(line, ':') != nullptr) continue;
        base64.Append(line, length);
    }
    base64.Append("", 1);
    return true;
}

// Decodes the Base64 text into one zero-filled area of the text's length
// (with its NUL) in `data`; the whole area becomes the content.
bool DecodeKeyData(const SshBuffer& base64, SshBuffer& data) {
    const std::size_t size = base64.Remaining();
    std::uint8_t* area = data.Reserve(size);
    if (area == nullptr) return false;
    std::memset(area, 0, size);
    return Base64DecodeLine(reinterpret_cast<const char*>(base64.Data()), area, size) >= 1;
}

std::optional<KeyDataHeader> ReadKeyDataHeader(SshBuffer& data) {
    if (data.ReadUint32() != kMagic) return std::nullopt;
    data.ReadUint32();  // total length

    const auto type = data.ReadString();
    if (!type) return std::nullopt;
    const std::string_view type_prefix = SshBuffer::AsText(*type).substr(0, kKeyTypePrefixLength);
    KeyKind kind;
    if (type_prefix == kRsaPrefix)
        kind = KeyKind::Rsa;
    else if (type_prefix == kDsaPrefix)
        kind = KeyKind::Dsa;
    else
        return std::nullopt;

    const auto cipher = data.ReadString();
    if (!cipher) return std::nullopt;
    const bool encrypted = SshBuffer::AsText(*cipher) == kEncryptedCipher;

    const auto length = static_cast<std::int32_t>(data.ReadUint32());
    if (length < kMinKeyPartLength) return std::nullopt;
    if (encrypted && static_cast<std::uint32_t>(length) > data.Remaining()) return std::nullopt;
    return KeyDataHeader{kind, encrypted, length};
}

bool Md5(const std::uint8_t* a, std::size_t a_length, const std::uint8_t* b, std::size_t b_length,
         std::uint8_t* out) {
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), a, a_length) == 1 && EVP_DigestUpdate(ctx.get(), b, b_length) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// K1 = MD5(pass phrase), K2 = MD5(pass phrase | K1); the 3DES key is K1 and
// the first half of K2.
bool DeriveDes3Key(std::string_view passphrase, SecureBytes& key) {
    SecureBytes digests(2 * kMd5Length);
    const auto* pass = reinterpret_cast<const std::uint8_t*>(passphrase.data());
    if (!Md5(pass, passphrase.size(), nullptr, 0, digests.data()) ||
        !Md5(pass, passphrase.size(), digests.data(), kMd5Length, digests.data() + kMd5Length))
        return false;
    key.assign(digests.begin(), digests.begin() + kDes3KeyLength);
    return true;
}

// Decrypts `length` bytes at `part` in place with 3DES-CBC and a zero IV. A
// final partial block is decrypted as a block padded with zero bytes, of
// which only its own bytes are written back.
bool DecryptKeyPart(std::uint8_t* part, std::size_t length, std::string_view passphrase) {
    SecureBytes key;
    if (!DeriveDes3Key(passphrase, key)) return false;
    ossl::Cipher cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    const std::array<std::uint8_t, kDesBlock> iv{};
    if (!cipher || !ctx ||
        EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;

    const std::size_t whole = length - length % kDesBlock;
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), part, &written, part, static_cast<int>(whole)) != 1) return false;
    const std::size_t tail = length - whole;
    if (tail == 0) return true;

    std::array<std::uint8_t, kDesBlock> in{};
    std::array<std::uint8_t, kDesBlock> out{};
    std::memcpy(in.data(), part + whole, tail);
    const bool ok = EVP_DecryptUpdate(ctx.get(), out.data(), &written, in.data(), kDesBlock) == 1;
    if (ok) std::memcpy(part + whole, out.data(), tail);
    OPENSSL_cleanse(in.data(), in.size());
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

bool ReadNumber(SshBuffer& data, ossl::Bignum& number) {
    number = ossl::NewBignum();
    return number && ReadSshComBignum(data, number.get()) != 0;
}

// `out` = a mod (m - 1).
void ModMinusOne(const BIGNUM* a, const BIGNUM* m, BIGNUM* out, BN_CTX* ctx) {
    ossl::Bignum m_minus_one = ossl::NewBignum();
    if (!m_minus_one || !BN_sub(m_minus_one.get(), m, BN_value_one())) return;
    BN_mod(out, a, m_minus_one.get(), ctx);
}

std::optional<RsaKey> ReadRsa(SshBuffer& data) {
    RsaKey key;
    if (!ReadNumber(data, key.e) || !ReadNumber(data, key.d) || !ReadNumber(data, key.n) ||
        !ReadNumber(data, key.iqmp) || !ReadNumber(data, key.q) || !ReadNumber(data, key.p))
        return std::nullopt;
    key.dmp1 = ossl::NewBignum();
    key.dmq1 = ossl::NewBignum();
    ossl::BnCtx ctx(BN_CTX_new());
    if (!key.dmp1 || !key.dmq1 || !ctx) return std::nullopt;
    ModMinusOne(key.d.get(), key.q.get(), key.dmq1.get(), ctx.get());
    ModMinusOne(key.d.get(), key.p.get(), key.dmp1.get(), ctx.get());
    return key;
}

std::optional<DsaKey> ReadDsa(SshBuffer& data) {
    // The leading word must not read as a number.
    if (ReadSshComBignum(data, nullptr) != 0) return std::nullopt;
    DsaKey key;
    if (!ReadNumber(data, key.p) || !ReadNumber(data, key.g) || !ReadNumber(data, key.q) ||
        !ReadNumber(data, key.pub_key) || !ReadNumber(data, key.priv_key))
        return std::nullopt;
    return key;
}

}  // namespace

bool ReadSshComPrivateKey(SshBuffer& text, std::string_view passphrase, std::optional<RsaKey>& rsa,
                          std::optional<DsaKey>& dsa) {
    SshBuffer base64;
    SshBuffer data;
    if (!ReadArmour(text, base64) || !DecodeKeyData(base64, data)) return false;

    const auto header = ReadKeyDataHeader(data);
    if (!header) return false;
    if (header->encrypted &&
        !DecryptKeyPart(data.Data(), static_cast<std::size_t>(header->key_part_length), passphrase))
        return false;

    const auto inner_length = static_cast<std::int32_t>(data.ReadUint32());
    if (inner_length < kMinInnerLength || inner_length > header->key_part_length) return false;

    if (header->kind == KeyKind::Rsa) {
        rsa = ReadRsa(data);
        return rsa.has_value();
    }
    dsa = ReadDsa(data);
    return dsa.has_value();
}

}  // namespace varnel
