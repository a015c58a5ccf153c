#include "formats/private/pem_fast.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <varnel/secure.hpp>

#include "crypto/ec_groups.hpp"
#include "crypto/kdf_budget.hpp"
#include "formats/private/der_reader.hpp"
#include "formats/private/pbe_limits.hpp"
#include "ssh/base64.hpp"

namespace varnel {
namespace {

using Span = std::span<const std::uint8_t>;
using EcPoint = ossl::Owned<EC_POINT, EC_POINT_clear_free>;

// --- Limits -----------------------------------------------------------------

// The DER of the largest key read here (RSA 16,384 bits) is under 10 KiB;
// the reader's two-byte lengths stop at 64 KiB, and so does this path.
constexpr std::size_t kMaxDer = 0xffff;
constexpr std::size_t kMaxBase64 = (kMaxDer + 2) / 3 * 4;
// The writers' line length: a full line holds 64 characters.
constexpr std::size_t kLineLength = 64;
// Every library path hands its pass phrase callback a buffer of 1,024 bytes
// and cuts longer pass phrases to it; this path keeps well clear of the cut.
constexpr std::size_t kMaxPassphrase = 512;
// PBKDF2 rounds this path runs: no more than the library's stage allows. A
// file asking for more goes to that stage, which refuses it with its reason.
constexpr std::uint64_t kMaxIterations = kMaxPbeIterations;
// Salts of PBES2 files are 8 to 16 bytes; a longer one is left to the library.
constexpr std::size_t kMaxSalt = 64;

// --- Algorithm identifiers (encoded OBJECT IDENTIFIER contents) -------------

constexpr std::array<std::uint8_t, 9> kOidRsa{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 7> kOidDsa{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr std::array<std::uint8_t, 7> kOidEcPublicKey{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::array<std::uint8_t, 3> kOidEd25519{0x2b, 0x65, 0x70};
constexpr std::array<std::uint8_t, 9> kOidPbes2{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
constexpr std::array<std::uint8_t, 9> kOidPbkdf2{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
constexpr std::array<std::uint8_t, 8> kOidHmacSha1{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x07};
constexpr std::array<std::uint8_t, 8> kOidHmacSha256{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09};

struct Curve {
    EcCurve curve;
    int nid;
    std::span<const std::uint8_t> oid;
    std::size_t field_bytes;
};

constexpr std::array<std::uint8_t, 8> kOidP256{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr std::array<std::uint8_t, 5> kOidP384{0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr std::array<std::uint8_t, 5> kOidP521{0x2b, 0x81, 0x04, 0x00, 0x23};

constexpr std::array<Curve, 3> kCurves{{
    {EcCurve::P256, NID_X9_62_prime256v1, kOidP256, 32},
    {EcCurve::P384, NID_secp384r1, kOidP384, 48},
    {EcCurve::P521, NID_secp521r1, kOidP521, 66},
}};

// The ciphers of both encryption schemes: the DEK-Info name of the
// traditional one, the OID of PBES2's, the library's name to fetch.
struct CipherInfo {
    std::string_view dek_name;
    std::array<std::uint8_t, 9> oid;
    std::size_t oid_length;
    const char* fetch_name;
    std::size_t key_length;
    std::size_t iv_length;
};

constexpr std::array<CipherInfo, 4> kCiphers{{
    {"AES-128-CBC", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02}, 9, "AES-128-CBC", 16, 16},
    {"AES-192-CBC", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16}, 9, "AES-192-CBC", 24, 16},
    {"AES-256-CBC", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a}, 9, "AES-256-CBC", 32, 16},
    {"DES-EDE3-CBC", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x07}, 8, "DES-EDE3-CBC", 24, 8},
}};

// The library's cipher of a row, fetched once per process from the default
// context and kept (null when that context does not offer it: then this
// path declines and the library's own stage decides).
const EVP_CIPHER* FetchedCipher(const CipherInfo& info) {
    static const std::array<ossl::Cipher, kCiphers.size()> fetched = [] {
        std::array<ossl::Cipher, kCiphers.size()> made;
        for (std::size_t i = 0; i < kCiphers.size(); ++i)
            made[i] = ossl::Cipher(EVP_CIPHER_fetch(nullptr, kCiphers[i].fetch_name, nullptr));
        return made;
    }();
    return fetched[static_cast<std::size_t>(&info - kCiphers.data())].get();
}

// The cipher a DEK-Info header names: one of the rows above, kept from the
// first fetch; else the library's cipher of that name from the default
// context, or, for the old ciphers only the legacy provider has (DES-CBC,
// BF-CBC, CAST5-CBC, RC2-CBC, SEED-CBC, DESX-CBC, ...), from the
// component's own context, made the first time a file names one.
struct TraditionalCipher {
    const EVP_CIPHER* cipher = nullptr;
    ossl::Cipher owned;  // set when not one of the rows
};

TraditionalCipher FetchTraditionalCipher(std::string_view name) {
    TraditionalCipher out;
    for (const auto& row : kCiphers) {
        if (row.dek_name == name) {
            out.cipher = FetchedCipher(row);
            return out;
        }
    }
    const std::string fetch_name(name);
    out.owned = ossl::Cipher(EVP_CIPHER_fetch(nullptr, fetch_name.c_str(), nullptr));
    if (!out.owned)
        out.owned = ossl::Cipher(EVP_CIPHER_fetch(ossl::LegacyContext(), fetch_name.c_str(), nullptr));
    out.cipher = out.owned.get();
    return out;
}

// The modes traditional PEM encryption runs in: the whole body through one
// decryption, its last block padded when the mode has blocks. AEAD, key
// wrap and the like carry more than a DEK-Info header says.
bool IsTraditionalMode(const EVP_CIPHER* cipher) {
    switch (EVP_CIPHER_get_mode(cipher)) {
        case EVP_CIPH_CBC_MODE:
        case EVP_CIPH_CFB_MODE:
        case EVP_CIPH_OFB_MODE:
        case EVP_CIPH_CTR_MODE:
            return (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) == 0;
        default:
            return false;
    }
}

// The IV doubles as the salt of the key derivation, which takes its first
// 8 bytes; longer IVs than the library's largest are no traditional PEM.
constexpr std::size_t kSaltLength = 8;
constexpr std::size_t kMaxIvLength = EVP_MAX_IV_LENGTH;

// --- PEM armour ---------------------------------------------------------------

enum class Label { Rsa, Dsa, Ec, Pkcs8, EncryptedPkcs8 };

struct LabelName {
    Label label;
    std::string_view name;
};

constexpr std::array<LabelName, 5> kLabels{{
    {Label::Rsa, "RSA PRIVATE KEY"},
    {Label::Dsa, "DSA PRIVATE KEY"},
    {Label::Ec, "EC PRIVATE KEY"},
    {Label::Pkcs8, "PRIVATE KEY"},
    {Label::EncryptedPkcs8, "ENCRYPTED PRIVATE KEY"},
}};

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kProcType = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDekInfo = "DEK-Info: ";

struct Armour {
    Label label = Label::Rsa;
    std::string_view dek_info;  // traditional encryption: the DEK-Info value, when the headers have one
    SecureBytes der;
};

// "-----BEGIN <label>-----" (or END); the label must be one of ours.
const LabelName* ReadLabelLine(std::string_view line, std::string_view start) {
    if (!line.starts_with(start) || !line.ends_with(kDashes) || line.size() < start.size() + kDashes.size())
        return nullptr;
    const std::string_view name = line.substr(start.size(), line.size() - start.size() - kDashes.size());
    for (const auto& entry : kLabels) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "DEK-Info: <cipher>,<IV in hex>"; the value is judged when it is used.
bool ReadDekInfo(std::string_view line, Armour& out) {
    if (!line.starts_with(kDekInfo)) return false;
    out.dek_info = line.substr(kDekInfo.size());
    return out.dek_info.find(',') != std::string_view::npos;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// One line of the body. Every line but the last is full and unpadded; the
// last is a whole number of quads, with "=" only at its end and no stray bits
// under the padding (the one spelling of those bytes).
bool IsBodyLine(std::string_view line, bool& last) {
    if (line.empty() || line.size() > kLineLength) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < line.size() && line[line.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < line.size() - padding; ++i) {
        if (!IsBase64Char(line[i])) return false;
    }
    last = padding > 0 || line.size() < kLineLength;
    if (last && line.size() % 4 != 0) return false;
    if (padding == 2 && (Base64Value(line[line.size() - 3]) & 0x0f) != 0) return false;
    if (padding == 1 && (Base64Value(line[line.size() - 2]) & 0x03) != 0) return false;
    return true;
}

// The one PEM block at the very start of the text, in the writers' layout:
// BEGIN line, for traditional labels optionally the two encryption headers
// and a blank line, full lines of Base64, the END line of the same label,
// then nothing but empty lines.
bool ReadArmour(Span source, Armour& out) {
    ByteReader in(source);
    std::string_view line;
    if (!in.ReadLine(line, false)) return false;
    const LabelName* label = ReadLabelLine(line, kBegin);
    if (label == nullptr) return false;
    out.label = label->label;

    if (!in.ReadLine(line, false)) return false;
    if (line == kProcType) {
        if (out.label == Label::Pkcs8 || out.label == Label::EncryptedPkcs8) return false;
        if (!in.ReadLine(line, false) || !ReadDekInfo(line, out)) return false;
        if (!in.ReadLine(line, false) || !line.empty()) return false;
        if (!in.ReadLine(line, false)) return false;
    }

    SecureString body;
    bool last = false;
    while (true) {
        if (line.starts_with(kEnd)) break;
        if (last || !IsBodyLine(line, last)) return false;
        body.append(line);
        if (body.size() > kMaxBase64) return false;
        if (!in.ReadLine(line)) return false;
    }
    if (body.empty() || ReadLabelLine(line, kEnd) != label) return false;
    while (in.ReadLine(line)) {
        if (!line.empty()) return false;
    }

    out.der.resize(body.size() / 4 * 3 + 1);
    const int decoded = Base64Decode(body.c_str(), out.der.data(), out.der.size());
    if (decoded <= 0) return false;
    out.der.resize(static_cast<std::size_t>(decoded));
    return true;
}

// --- Decryption ---------------------------------------------------------------

bool Decrypt(const EVP_CIPHER* cipher, const std::uint8_t* key, const std::uint8_t* iv, Span data,
             SecureBytes& plain) {
    const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
    if (data.empty() || block == 0 || data.size() % block != 0 || data.size() > INT_MAX) return false;
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    plain.assign(data.size() + block, 0);
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key, iv, nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) != 1)
        return false;
    plain.resize(static_cast<std::size_t>(n) + static_cast<std::size_t>(tail));
    return true;
}

// The IV of a DEK-Info value: exactly `length` bytes in hex.
bool ReadIv(std::string_view hex, std::size_t length, std::array<std::uint8_t, kMaxIvLength>& iv) {
    if (length > iv.size() || hex.size() != 2 * length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        iv[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Traditional PEM encryption: key = EVP_BytesToKey(cipher, MD5, salt = the
// IV's first 8 bytes, one round), then the cipher over the body with the IV.
// A wrong pass phrase whose padding happens to check out gives bytes that
// are no key: the DER reading that follows declines them, as the library's
// does.
bool DecryptTraditional(std::string_view dek_info, Span data, std::string_view passphrase,
                        SecureBytes& plain) {
    const auto comma = dek_info.find(',');
    if (comma == std::string_view::npos) return false;
    const TraditionalCipher found = FetchTraditionalCipher(dek_info.substr(0, comma));
    if (found.cipher == nullptr || !IsTraditionalMode(found.cipher)) return false;
    const int iv_length = EVP_CIPHER_get_iv_length(found.cipher);
    const int key_length = EVP_CIPHER_get_key_length(found.cipher);
    std::array<std::uint8_t, kMaxIvLength> iv{};
    if (iv_length < static_cast<int>(kSaltLength) || key_length <= 0 || key_length > EVP_MAX_KEY_LENGTH ||
        !ReadIv(dek_info.substr(comma + 1), static_cast<std::size_t>(iv_length), iv))
        return false;
    SecureBytes key(static_cast<std::size_t>(key_length));
    if (EVP_BytesToKey(found.cipher, EVP_md5(), iv.data(),
                       reinterpret_cast<const unsigned char*>(passphrase.data()),
                       static_cast<int>(passphrase.size()), 1, key.data(), nullptr) != key_length)
        return false;
    return Decrypt(found.cipher, key.data(), iv.data(), data, plain);
}

// --- Key numbers ----------------------------------------------------------------

// A positive INTEGER as a library number; zero and negative numbers are left
// to the library.
bool ReadNumber(DerReader& in, ossl::Bignum& out) {
    std::span<const std::uint8_t> magnitude;
    if (!in.ReadUnsigned(magnitude) || magnitude.empty()) return false;
    out = ossl::Bignum(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
    return out != nullptr;
}

bool ReadNumbers(DerReader& in, std::initializer_list<ossl::Bignum*> numbers) {
    for (ossl::Bignum* number : numbers) {
        if (!ReadNumber(in, *number)) return false;
    }
    return true;
}

// PKCS#1 RSAPrivateKey: SEQUENCE { version 0 (two primes), n, e, d, p, q,
// d mod (p-1), d mod (q-1), q^-1 mod p }.
std::optional<Key> ReadRsaPrivateKey(Span der) {
    DerReader outer(der);
    DerReader in;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !in.ReadExact(0)) return std::nullopt;
    RsaKey rsa;
    if (!ReadNumbers(in, {&rsa.n, &rsa.e, &rsa.d, &rsa.p, &rsa.q, &rsa.dmp1, &rsa.dmq1, &rsa.iqmp}) ||
        !in.empty())
        return std::nullopt;
    return Key(std::move(rsa));
}

// The traditional DSA sequence: SEQUENCE { version 0, p, q, g, y, x }.
std::optional<Key> ReadDsaPrivateKey(Span der) {
    DerReader outer(der);
    DerReader in;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !in.ReadExact(0)) return std::nullopt;
    DsaKey dsa;
    if (!ReadNumbers(in, {&dsa.p, &dsa.q, &dsa.g, &dsa.pub_key, &dsa.priv_key}) || !in.empty())
        return std::nullopt;
    return Key(std::move(dsa));
}

const Curve* ReadCurve(DerReader& in) {
    for (const auto& curve : kCurves) {
        if (in.ReadOid(curve.oid)) return &curve;
    }
    return nullptr;
}

// The public point of an EC key: the given one when the file has it (checked
// to lie on the curve, as the library's reading checks it), else d * G
// computed by the library. The scalar must be in [1, order).
bool EcPublicPoint(const Curve& curve, const BIGNUM* d, Span given, std::vector<std::uint8_t>& q) {
    const EC_GROUP* group = CurveGroup(curve.curve);
    const ossl::BnCtx bn_ctx(BN_CTX_new());
    if (group == nullptr || !bn_ctx) return false;
    const BIGNUM* order = EC_GROUP_get0_order(group);
    if (order == nullptr || BN_is_zero(d) || BN_cmp(d, order) >= 0) return false;
    EcPoint point(EC_POINT_new(group));
    if (!point) return false;
    if (!given.empty()) {
        if (given.size() != 1 + 2 * curve.field_bytes || given[0] != POINT_CONVERSION_UNCOMPRESSED ||
            EC_POINT_oct2point(group, point.get(), given.data(), given.size(), bn_ctx.get()) != 1)
            return false;
        q.assign(given.begin(), given.end());
        return true;
    }
    if (EC_POINT_mul(group, point.get(), d, nullptr, nullptr, bn_ctx.get()) != 1) return false;
    q.assign(1 + 2 * curve.field_bytes, 0);
    return EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, q.data(), q.size(),
                              bn_ctx.get()) == q.size();
}

// SEC1 ECPrivateKey: SEQUENCE { version 1, privateKey OCTET STRING,
// [0] named curve OPTIONAL, [1] BIT STRING public point OPTIONAL }. Inside
// PKCS#8 the curve comes from the algorithm (`known`); a curve given here as
// well must be the same one.
std::optional<Key> ReadEcPrivateKey(Span der, const Curve* known, Span outer_point = {}) {
    DerReader outer(der);
    DerReader in;
    std::span<const std::uint8_t> scalar;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !in.ReadExact(1) ||
        !in.Read(der::kOctetString, scalar))
        return std::nullopt;
    const Curve* curve = known;
    if (in.PeekTag(der::ContextTag(0))) {
        DerReader parameters;
        if (!in.Read(der::ContextTag(0), parameters)) return std::nullopt;
        const Curve* named = ReadCurve(parameters);
        if (named == nullptr || !parameters.empty() || (known != nullptr && named != known))
            return std::nullopt;
        curve = named;
    }
    if (curve == nullptr || scalar.size() != curve->field_bytes) return std::nullopt;
    std::span<const std::uint8_t> point;
    if (in.PeekTag(der::ContextTag(1))) {
        DerReader public_key;
        std::span<const std::uint8_t> bits;
        if (!in.Read(der::ContextTag(1), public_key) || !public_key.Read(der::kBitString, bits) ||
            !public_key.empty() || bits.size() < 2 || bits[0] != 0)
            return std::nullopt;
        point = bits.subspan(1);
    }
    if (!in.empty()) return std::nullopt;
    // PKCS#8 v2 may carry the point outside as well: the same one, then.
    if (!outer_point.empty()) {
        if (!point.empty() && !std::equal(point.begin(), point.end(), outer_point.begin(), outer_point.end()))
            return std::nullopt;
        point = outer_point;
    }
    EcdsaKey ec{
        curve->curve, {}, ossl::Bignum(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr))};
    if (!ec.d || !EcPublicPoint(*curve, ec.d.get(), point, ec.q)) return std::nullopt;
    return Key(std::move(ec));
}

// PKCS#8 DSA: parameters SEQUENCE { p, q, g }, the key INTEGER x; the public
// value g^x mod p computed as the library computes it.
std::optional<Key> ReadPkcs8Dsa(DerReader& parameters, Span private_key, Span public_key) {
    DsaKey dsa;
    DerReader numbers;
    if (!parameters.Read(der::kSequence, numbers) || !parameters.empty() ||
        !ReadNumbers(numbers, {&dsa.p, &dsa.q, &dsa.g}) || !numbers.empty())
        return std::nullopt;
    DerReader key(private_key);
    if (!ReadNumber(key, dsa.priv_key) || !key.empty()) return std::nullopt;
    // PKCS#8 v2: y as given, which the key check holds against g^x.
    if (!public_key.empty()) {
        DerReader y(public_key);
        if (!ReadNumber(y, dsa.pub_key) || !y.empty()) return std::nullopt;
        return Key(std::move(dsa));
    }
    dsa.pub_key = ossl::NewBignum();
    const ossl::BnCtx bn_ctx(BN_CTX_new());
    if (!dsa.pub_key || !bn_ctx || !BN_is_odd(dsa.p.get()) ||
        BN_mod_exp_mont_consttime(dsa.pub_key.get(), dsa.g.get(), dsa.priv_key.get(), dsa.p.get(),
                                  bn_ctx.get(), nullptr) != 1)
        return std::nullopt;
    return Key(std::move(dsa));
}

// PKCS#8 Ed25519 (RFC 8410): no parameters, the key an OCTET STRING holding
// the 32-byte seed; the public key as PKCS#8 v2 gives it (the key check
// holds it against the seed's), else the library's from the seed.
std::optional<Key> ReadPkcs8Ed25519(Span private_key, Span public_key) {
    DerReader in(private_key);
    std::span<const std::uint8_t> seed;
    if (!in.Read(der::kOctetString, seed) || !in.empty() || seed.size() != Ed25519Key::kLength)
        return std::nullopt;
    Ed25519Key ed;
    if (!public_key.empty()) {
        if (public_key.size() != ed.public_key.size()) return std::nullopt;
        std::copy(public_key.begin(), public_key.end(), ed.public_key.begin());
    } else {
        const ossl::Pkey pkey(
            EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, seed.data(), seed.size()));
        std::size_t length = ed.public_key.size();
        if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), ed.public_key.data(), &length) != 1 ||
            length != ed.public_key.size())
            return std::nullopt;
        ed.public_from_seed = true;
    }
    ed.seed.assign(seed.begin(), seed.end());
    return Key(std::move(ed));
}

// RSA in PKCS#8 v2: the public key RSAPublicKey { n, e } must be the
// private key's own.
std::optional<Key> ReadPkcs8Rsa(Span private_key, Span public_key) {
    auto key = ReadRsaPrivateKey(private_key);
    if (!key || public_key.empty()) return key;
    DerReader outer(public_key);
    DerReader in;
    ossl::Bignum n;
    ossl::Bignum e;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !ReadNumbers(in, {&n, &e}) || !in.empty())
        return std::nullopt;
    const RsaKey& rsa = key->get<RsaKey>();
    if (BN_cmp(n.get(), rsa.n.get()) != 0 || BN_cmp(e.get(), rsa.e.get()) != 0) return std::nullopt;
    return key;
}

// The tag of OneAsymmetricKey's publicKey: [1] IMPLICIT BIT STRING.
constexpr std::uint8_t kPublicKeyTag = 0x81;

// PrivateKeyInfo (PKCS#8, version 0): SEQUENCE { version, AlgorithmIdentifier,
// privateKey OCTET STRING }; OneAsymmetricKey (RFC 5958, version 1) may add
// publicKey [1] BIT STRING, which must then be the private key's own. Keys
// with attributes ([0]) are left to the library.
std::optional<Key> ReadPrivateKeyInfo(Span der) {
    DerReader outer(der);
    DerReader in;
    DerReader algorithm;
    std::span<const std::uint8_t> private_key;
    std::uint64_t version = 0;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !in.ReadSmall(1, version) ||
        !in.Read(der::kSequence, algorithm) || !in.Read(der::kOctetString, private_key))
        return std::nullopt;
    std::span<const std::uint8_t> public_key;
    if (version == 1 && in.PeekTag(kPublicKeyTag)) {
        std::span<const std::uint8_t> bits;
        if (!in.Read(kPublicKeyTag, bits) || bits.size() < 2 || bits[0] != 0) return std::nullopt;
        public_key = bits.subspan(1);
    }
    if (!in.empty()) return std::nullopt;
    if (algorithm.ReadOid(kOidRsa)) {
        if (!algorithm.ReadNull() || !algorithm.empty()) return std::nullopt;
        return ReadPkcs8Rsa(private_key, public_key);
    }
    if (algorithm.ReadOid(kOidDsa)) return ReadPkcs8Dsa(algorithm, private_key, public_key);
    if (algorithm.ReadOid(kOidEcPublicKey)) {
        const Curve* curve = ReadCurve(algorithm);
        if (curve == nullptr || !algorithm.empty()) return std::nullopt;
        return ReadEcPrivateKey(private_key, curve, public_key);
    }
    if (algorithm.ReadOid(kOidEd25519)) {
        if (!algorithm.empty()) return std::nullopt;
        return ReadPkcs8Ed25519(private_key, public_key);
    }
    return std::nullopt;
}

// --- PBES2 ----------------------------------------------------------------------

struct Pbes2 {
    std::span<const std::uint8_t> salt;
    std::uint64_t iterations = 0;
    const EVP_MD* prf = nullptr;
    const CipherInfo* cipher = nullptr;
    std::span<const std::uint8_t> iv;
};

// PBKDF2-params: SEQUENCE { salt OCTET STRING, iterationCount INTEGER,
// keyLength INTEGER OPTIONAL (the cipher's), prf AlgorithmIdentifier DEFAULT
// hmacWithSHA1 }.
bool ReadPbkdf2(DerReader& in, Pbes2& out, std::optional<std::uint64_t>& key_length) {
    DerReader params;
    if (!in.Read(der::kSequence, params) || !params.Read(der::kOctetString, out.salt) || out.salt.empty() ||
        out.salt.size() > kMaxSalt || !params.ReadSmall(kMaxIterations, out.iterations) ||
        out.iterations == 0)
        return false;
    if (params.PeekTag(der::kInteger)) {
        std::uint64_t length = 0;
        if (!params.ReadSmall(kMaxDer, length)) return false;
        key_length = length;
    }
    out.prf = EVP_sha1();
    if (params.PeekTag(der::kSequence)) {
        DerReader prf;
        if (!params.Read(der::kSequence, prf)) return false;
        if (prf.ReadOid(kOidHmacSha256))
            out.prf = EVP_sha256();
        else if (!prf.ReadOid(kOidHmacSha1))
            return false;
        if (!prf.empty() && (!prf.ReadNull() || !prf.empty())) return false;
    }
    return params.empty() && in.empty();
}

// AlgorithmIdentifier { pbes2, SEQUENCE { keyDerivationFunc { pbkdf2,
// params }, encryptionScheme { cipher, IV OCTET STRING } } }.
bool ReadPbes2(DerReader& algorithm, Pbes2& out) {
    DerReader params;
    DerReader kdf;
    DerReader scheme;
    if (!algorithm.ReadOid(kOidPbes2) || !algorithm.Read(der::kSequence, params) || !algorithm.empty() ||
        !params.Read(der::kSequence, kdf) || !params.Read(der::kSequence, scheme) || !params.empty() ||
        !kdf.ReadOid(kOidPbkdf2))
        return false;
    std::optional<std::uint64_t> key_length;
    if (!ReadPbkdf2(kdf, out, key_length)) return false;
    for (const auto& cipher : kCiphers) {
        if (scheme.ReadOid(std::span(cipher.oid.data(), cipher.oid_length))) out.cipher = &cipher;
    }
    if (out.cipher == nullptr || !scheme.Read(der::kOctetString, out.iv) || !scheme.empty() ||
        out.iv.size() != out.cipher->iv_length)
        return false;
    return !key_length || *key_length == out.cipher->key_length;
}

// EncryptedPrivateKeyInfo: SEQUENCE { encryptionAlgorithm (PBES2),
// encryptedData OCTET STRING } around a PrivateKeyInfo.
std::optional<Key> ReadEncryptedPrivateKeyInfo(Span der, std::string_view passphrase, Error* refused) {
    DerReader outer(der);
    DerReader in;
    DerReader algorithm;
    std::span<const std::uint8_t> data;
    Pbes2 pbes2;
    if (!outer.Read(der::kSequence, in) || !outer.empty() || !in.Read(der::kSequence, algorithm) ||
        !in.Read(der::kOctetString, data) || !in.empty() || !ReadPbes2(algorithm, pbes2))
        return std::nullopt;
    const EVP_CIPHER* cipher = FetchedCipher(*pbes2.cipher);
    if (cipher == nullptr ||
        static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)) != pbes2.cipher->key_length)
        return std::nullopt;
    // Charged to the load's budget before it runs; past it, the library's
    // stage refuses the file with the limit named.
    if (!kdf::Charge(pbes2.iterations)) return std::nullopt;
    SecureBytes key(pbes2.cipher->key_length);
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), pbes2.salt.data(),
                          static_cast<int>(pbes2.salt.size()), static_cast<int>(pbes2.iterations), pbes2.prf,
                          static_cast<int>(key.size()), key.data()) != 1)
        return std::nullopt;
    SecureBytes plain;
    if (!Decrypt(cipher, key.data(), pbes2.iv.data(), data, plain)) {
        // The library would derive the same key and fail the same padding:
        // its answer, without deriving again.
        if (refused != nullptr) *refused = MakeError(Reason::PassphraseWrongOrDamaged, "PBES2");
        return std::nullopt;
    }
    return ReadPrivateKeyInfo(plain);
}

std::optional<Key> ReadTraditional(Label label, Span der) {
    switch (label) {
        case Label::Rsa:
            return ReadRsaPrivateKey(der);
        case Label::Dsa:
            return ReadDsaPrivateKey(der);
        case Label::Ec:
            return ReadEcPrivateKey(der, nullptr);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<Key> ReadPrivateKeyInfoDer(std::span<const std::uint8_t> der) {
    return ReadPrivateKeyInfo(der);
}

bool LooksLikePrivateKeyInfoDer(std::span<const std::uint8_t> der) {
    DerReader outer(der);
    DerReader in;
    DerReader algorithm;
    std::span<const std::uint8_t> private_key;
    std::uint64_t version = 0;
    return outer.Read(der::kSequence, in) && outer.empty() && in.ReadSmall(1, version) &&
           in.Read(der::kSequence, algorithm) && in.Read(der::kOctetString, private_key);
}

std::optional<Key> ReadPemFast(std::span<const std::uint8_t> source, std::string_view passphrase,
                               Error* refused) {
    Armour armour;
    if (!ReadArmour(source, armour) || armour.der.size() > kMaxDer) return std::nullopt;
    const bool encrypted = !armour.dek_info.empty() || armour.label == Label::EncryptedPkcs8;
    // An empty pass phrase on an encrypted key, or one near the library's
    // buffer, is the library's to judge.
    if (encrypted && (passphrase.empty() || passphrase.size() > kMaxPassphrase)) return std::nullopt;

    switch (armour.label) {
        case Label::Pkcs8:
            return ReadPrivateKeyInfo(armour.der);
        case Label::EncryptedPkcs8:
            return ReadEncryptedPrivateKeyInfo(armour.der, passphrase, refused);
        default:
            break;
    }
    if (armour.dek_info.empty()) return ReadTraditional(armour.label, armour.der);
    SecureBytes plain;
    if (!DecryptTraditional(armour.dek_info, armour.der, passphrase, plain)) return std::nullopt;
    return ReadTraditional(armour.label, plain);
}

std::optional<SecureBytes> DecryptTraditionalPem(std::string_view dek_info,
                                                 std::span<const std::uint8_t> data,
                                                 std::string_view passphrase) {
    SecureBytes plain;
    if (passphrase.size() > kMaxPassphrase || !DecryptTraditional(dek_info, data, passphrase, plain))
        return std::nullopt;
    return plain;
}

std::optional<Key> ReadTraditionalPemDer(std::string_view label, std::span<const std::uint8_t> der) {
    for (const auto& entry : kLabels) {
        if (entry.name == label) return ReadTraditional(entry.label, der);
    }
    return std::nullopt;
}

bool CipherNeedsLegacyProvider(std::string_view name) {
    if (name.empty()) return false;
    for (const auto& row : kCiphers) {
        if (row.dek_name == name) return false;
    }
    const std::string fetch_name(name);
    return !ossl::Cipher(EVP_CIPHER_fetch(nullptr, fetch_name.c_str(), nullptr));
}

}  // namespace varnel
