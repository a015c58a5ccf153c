#include "formats/private/putty_key.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <span>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <varnel/secure.hpp>

#include "crypto/rsa_crt.hpp"
#include "formats/private/aes256_cbc.hpp"
#include "model/key_blob.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

// The PuTTY private key file, versions 1 and 2: LF-ended lines (a CR before
// the LF is dropped), in exactly this order, each prefix compared with its
// case and its blank:
//
//   PuTTY-User-Key-File-2: <key type>   (or -1:) "ssh-rsa" or "ssh-dss",
//                                       compared on 7 characters
//   Encryption: <name>                  exactly "aes256-cbc" means encrypted
//   Comment: <text>
//   Public-Lines: <count>               a decimal count as atoi reads it,
//   <count lines of Base64>             then the public blob:
//                                       string type, mpint e n | p q g y
//   Private-Lines: <count>              the private blob, AES-256-CBC under
//   <count lines of Base64>             the pass phrase when encrypted:
//                                       mpint d p q iqmp | x, then padding
//   Private-MAC: <40 hex digits>        HMAC-SHA-1, see below
//
// Encryption key: the first 32 bytes of SHA-1(00 00 00 00 | pass phrase)
// followed by SHA-1(00 00 00 01 | pass phrase); the IV is zero.
// MAC key: SHA-1("putty-private-key-file-mac-key" | pass phrase), the pass
// phrase only when the file is encrypted. Version 2 MACs the strings key
// type, encryption name, comment, public blob and decrypted private blob;
// version 1 MACs the decrypted private blob alone, as it stands.
constexpr std::string_view kVersion2Prefix = "PuTTY-User-Key-File-2: ";
constexpr std::string_view kVersion1Prefix = "PuTTY-User-Key-File-1: ";
constexpr std::size_t kKeyTypeCompared = 7;
constexpr std::string_view kEncryptionPrefix = "Encryption: ";
constexpr std::string_view kEncryptedName = "aes256-cbc";
constexpr std::string_view kCommentPrefix = "Comment: ";
constexpr std::string_view kPublicLinesPrefix = "Public-Lines: ";
constexpr std::string_view kPrivateLinesPrefix = "Private-Lines: ";
constexpr std::string_view kMacPrefix = "Private-MAC: ";
constexpr std::string_view kMacKeyLabel = "putty-private-key-file-mac-key";
// Each Base64 line is decoded into an area of this size; longer lines
// contribute nothing.
constexpr std::size_t kLineDecodeArea = 8192;
constexpr std::size_t kSha1Length = 20;
constexpr std::size_t kMacHexLength = 2 * kSha1Length;
constexpr std::size_t kAesBlock = Aes256CbcCipher::kBlockSize;
constexpr std::size_t kAesKeyLength = Aes256CbcCipher::kKeyLength;

using Sha1 = std::array<std::uint8_t, kSha1Length>;

enum class KeyKind { Rsa, Dsa };

struct PuttyFile {
    bool version1 = false;
    KeyKind kind = KeyKind::Rsa;
    // As the file spells them: the MAC covers them.
    std::string key_type;
    std::string encryption;
    std::string comment;
    bool encrypted = false;
    SshBuffer public_blob;
    SshBuffer private_blob;
    Sha1 mac{};
};

// The rest of the next line after `prefix`, or none when there is no line
// or it starts otherwise.
std::optional<std::string_view> ReadPrefixedLine(SshBuffer& text, std::string_view prefix) {
    const char* line = text.ReadLine();
    if (line == nullptr) return std::nullopt;
    const std::string_view view(line);
    if (!view.starts_with(prefix)) return std::nullopt;
    return view.substr(prefix.size());
}

bool IsCSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// As atoi reads it: leading white space, an optional sign, digits up to the
// first non-digit; no digits give 0. Saturates instead of overflowing.
long long LineCount(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

// The "<prefix><count>" line, then that many Base64 lines into `blob`.
bool ReadBlobLines(SshBuffer& text, std::string_view prefix, SshBuffer& blob) {
    const auto count_text = ReadPrefixedLine(text, prefix);
    if (!count_text) return false;
    const long long count = LineCount(*count_text);
    SecureBytes area(kLineDecodeArea);
    for (long long i = 0; i < count; ++i) {
        const char* line = text.ReadLine();
        if (line == nullptr) return false;
        const int decoded = Base64DecodeLine(line, area.data(), area.size());
        if (decoded > 0) blob.Append(area.data(), static_cast<std::size_t>(decoded));
    }
    return true;
}

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 40 hex digits.
bool ParseMac(std::string_view hex, Sha1& mac) {
    if (hex.size() != kMacHexLength) return false;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool ReadHeader(SshBuffer& text, PuttyFile& file) {
    const char* first = text.ReadLine();
    if (first == nullptr) return false;
    std::string_view line(first);
    if (line.starts_with(kVersion2Prefix)) {
        line.remove_prefix(kVersion2Prefix.size());
    } else if (line.starts_with(kVersion1Prefix)) {
        line.remove_prefix(kVersion1Prefix.size());
        file.version1 = true;
    } else {
        return false;
    }
    const std::string_view compared = line.substr(0, kKeyTypeCompared);
    if (compared == kSshRsa) {
        file.kind = KeyKind::Rsa;
    } else if (compared == kSshDss) {
        file.kind = KeyKind::Dsa;
    } else {
        return false;
    }
    file.key_type = line;

    const auto encryption = ReadPrefixedLine(text, kEncryptionPrefix);
    if (!encryption) return false;
    file.encryption = *encryption;
    file.encrypted = *encryption == kEncryptedName;

    const auto comment = ReadPrefixedLine(text, kCommentPrefix);
    if (!comment) return false;
    file.comment = *comment;
    return true;
}

bool ReadFile(SshBuffer& text, PuttyFile& file) {
    if (!ReadHeader(text, file) || !ReadBlobLines(text, kPublicLinesPrefix, file.public_blob) ||
        !ReadBlobLines(text, kPrivateLinesPrefix, file.private_blob)) {
        return false;
    }
    const auto mac = ReadPrefixedLine(text, kMacPrefix);
    return mac && ParseMac(*mac, file.mac);
}

// SHA-1 of `head` followed by the pass phrase.
bool Sha1Of(std::span<const std::uint8_t> head, std::string_view passphrase, Sha1& digest) {
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    unsigned int length = 0;
    return ctx && EVP_DigestInit_ex2(ctx.get(), EVP_sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), head.data(), head.size()) == 1 &&
           EVP_DigestUpdate(ctx.get(), passphrase.data(), passphrase.size()) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == digest.size();
}

bool DecryptPrivateBlob(SshBuffer& blob, std::string_view passphrase) {
    const std::size_t length = blob.Remaining();
    // A partial block would leave bytes the cipher never wrote.
    if (length % kAesBlock != 0) return false;
    if (length == 0) return true;

    constexpr std::array<std::uint8_t, 4> kFirst{0, 0, 0, 0};
    constexpr std::array<std::uint8_t, 4> kSecond{0, 0, 0, 1};
    std::array<std::uint8_t, 2 * kSha1Length> material{};
    Sha1 h0{}, h1{};
    bool ok = Sha1Of(kFirst, passphrase, h0) && Sha1Of(kSecond, passphrase, h1);
    if (ok) {
        std::memcpy(material.data(), h0.data(), h0.size());
        std::memcpy(material.data() + h0.size(), h1.data(), h1.size());
        const std::array<std::uint8_t, kAesBlock> iv{};
        Aes256CbcCipher cipher;
        ok = cipher.SetKey(material.data(), kAesKeyLength);
        cipher.SetIv(iv.data());
        if (ok) cipher.Decrypt(blob.Data(), blob.Data(), length);
    }
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(h0.data(), h0.size());
    OPENSSL_cleanse(h1.data(), h1.size());
    return ok;
}

bool MacString(EVP_MAC_CTX* ctx, const void* bytes, std::size_t length) {
    if (length > UINT32_MAX) return false;
    const auto n = static_cast<std::uint32_t>(length);
    const std::array<std::uint8_t, 4> prefix{static_cast<std::uint8_t>(n >> 24),
                                             static_cast<std::uint8_t>(n >> 16),
                                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return EVP_MAC_update(ctx, prefix.data(), prefix.size()) == 1 &&
           EVP_MAC_update(ctx, static_cast<const unsigned char*>(bytes), length) == 1;
}

bool MacContents(EVP_MAC_CTX* ctx, const PuttyFile& file) {
    const SshBuffer& secret = file.private_blob;
    if (file.version1) return EVP_MAC_update(ctx, secret.Data(), secret.Remaining()) == 1;
    return MacString(ctx, file.key_type.data(), file.key_type.size()) &&
           MacString(ctx, file.encryption.data(), file.encryption.size()) &&
           MacString(ctx, file.comment.data(), file.comment.size()) &&
           MacString(ctx, file.public_blob.Data(), file.public_blob.Remaining()) &&
           MacString(ctx, secret.Data(), secret.Remaining());
}

// Computes the file's MAC over the decrypted private blob and compares it
// with the stored one in constant time.
bool MacMatches(const PuttyFile& file, std::string_view passphrase) {
    Sha1 mac_key{};
    const auto label =
        std::span(reinterpret_cast<const std::uint8_t*>(kMacKeyLabel.data()), kMacKeyLabel.size());
    bool ok = Sha1Of(label, file.encrypted ? passphrase : std::string_view(), mac_key);

    ossl::Mac hmac(ok ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr);
    ossl::MacCtx ctx(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
    char digest_name[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    Sha1 computed{};
    std::size_t length = 0;
    ok = ctx && EVP_MAC_init(ctx.get(), mac_key.data(), mac_key.size(), params) == 1 &&
         MacContents(ctx.get(), file) &&
         EVP_MAC_final(ctx.get(), computed.data(), &length, computed.size()) == 1 &&
         length == computed.size() && CRYPTO_memcmp(computed.data(), file.mac.data(), computed.size()) == 0;
    OPENSSL_cleanse(mac_key.data(), mac_key.size());
    OPENSSL_cleanse(computed.data(), computed.size());
    return ok;
}

// Each number must read and be non-empty.
bool ReadNumbers(SshBuffer& blob, std::initializer_list<ossl::Bignum*> numbers) {
    for (ossl::Bignum* number : numbers) {
        *number = ossl::NewBignum();
        if (!*number || ReadMpint(blob, number->get()) == 0) return false;
    }
    return true;
}

std::optional<RsaKey> BuildRsaKey(PuttyFile& file) {
    RsaKey key;
    key.dmp1 = ossl::NewBignum();
    key.dmq1 = ossl::NewBignum();
    (void)file.public_blob.ReadString();  // key type: line 1 decides
    if (!ReadNumbers(file.public_blob, {&key.e, &key.n}) ||
        !ReadNumbers(file.private_blob, {&key.d, &key.p, &key.q, &key.iqmp}) || !ComputeCrtExponents(key)) {
        return std::nullopt;
    }
    return key;
}

std::optional<DsaKey> BuildDsaKey(PuttyFile& file) {
    DsaKey key;
    (void)file.public_blob.ReadString();  // key type: line 1 decides
    if (!ReadNumbers(file.public_blob, {&key.p, &key.q, &key.g, &key.pub_key}) ||
        !ReadNumbers(file.private_blob, {&key.priv_key})) {
        return std::nullopt;
    }
    return key;
}

}  // namespace

bool ReadPuttyPrivateKey(SshBuffer& text, std::string_view passphrase, std::optional<RsaKey>& rsa,
                         std::optional<DsaKey>& dsa) {
    PuttyFile file;
    if (!ReadFile(text, file)) return false;
    if (file.encrypted && !DecryptPrivateBlob(file.private_blob, passphrase)) return false;
    // A wrong pass phrase or an edited file ends here.
    if (!MacMatches(file, passphrase)) return false;

    if (file.kind == KeyKind::Rsa) {
        rsa = BuildRsaKey(file);
        return rsa.has_value();
    }
    dsa = BuildDsaKey(file);
    return dsa.has_value();
}

}  // namespace varnel
