#include "formats/private/key_file_writer.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "formats/private/openssh_key.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty/ppk_writer.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"

namespace varnel {
namespace {

template <typename LibraryWriter>
Result<SecureString> ThroughLibrary(const Key& key, const LibraryWriter& write, std::string_view passphrase) {
    const ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::NoPrivateKey);
    SecureString text;
    const auto into = [&](BIO* out) { return write(out, pkey.get(), passphrase); };
    if (!ossl::WriteToText(into, text)) return MakeError(Reason::Failed, "PEM writer");
    return text;
}

// The traditional "DSA PRIVATE KEY" block, written by the component: the
// crypto library's DSA encoder frees its DER copy of the private number
// uncleared. DSAPrivateKey ::= SEQUENCE { version INTEGER (0), p, q, g,
// y (public), x (private) INTEGER }; under a pass phrase, AES-128-CBC or
// DES-EDE3-CFB with the key from MD5 of the pass phrase and the IV's first 8
// bytes (one round of EVP_BytesToKey), as the library's writer does, with the
// Proc-Type and DEK-Info headers.
constexpr std::size_t kPemLineLength = 64;

void AppendLength(SecureBytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::array<std::uint8_t, sizeof(std::size_t)> bytes{};
    std::size_t n = 0;
    for (std::size_t v = length; v != 0; v >>= 8) bytes[n++] = static_cast<std::uint8_t>(v & 0xff);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n > 0) out.push_back(bytes[--n]);
}

bool AppendInteger(SecureBytes& out, const BIGNUM* number) {
    if (number == nullptr || BN_is_negative(number)) return false;
    const int size = BN_num_bytes(number);
    SecureBytes body(static_cast<std::size_t>(size) + 1);
    if (BN_bn2bin(number, body.data() + 1) != size) return false;
    // A leading zero keeps a set top bit from reading as a sign; zero itself
    // is one zero byte.
    const std::size_t from = size > 0 && (body[1] & 0x80) == 0 ? 1 : 0;
    out.push_back(0x02);
    AppendLength(out, body.size() - from);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(from), body.end());
    return true;
}

Result<SecureString> DsaPem(const DsaKey& dsa, std::string_view passphrase, PemCipher choice) {
    if (!dsa.IsComplete()) return MakeError(Reason::NoPrivateKey);
    SecureBytes content;
    content.insert(content.end(), {0x02, 0x01, 0x00});  // version 0
    for (const BIGNUM* n : {dsa.p.get(), dsa.q.get(), dsa.g.get(), dsa.pub_key.get(), dsa.priv_key.get()}) {
        if (!AppendInteger(content, n)) return MakeError(Reason::Failed, "DSA numbers");
    }
    SecureBytes der;
    der.push_back(0x30);
    AppendLength(der, content.size());
    der.insert(der.end(), content.begin(), content.end());

    std::string header;
    if (!passphrase.empty()) {
        // The cipher's IV; its first 8 bytes are also the key derivation's salt.
        const EVP_CIPHER* cipher = choice == PemCipher::Aes128Cbc ? EVP_aes_128_cbc() : EVP_des_ede3_cfb();
        const char* cipher_name = choice == PemCipher::Aes128Cbc ? "AES-128-CBC" : "DES-EDE3-CFB";
        std::vector<unsigned char> iv(static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)));
        if (iv.size() < 8 || RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
            return MakeError(Reason::Failed, "random IV");
        SecureBytes key(static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
        if (EVP_BytesToKey(cipher, EVP_md5(), iv.data(),
                           reinterpret_cast<const unsigned char*>(passphrase.data()),
                           static_cast<int>(passphrase.size()), 1, key.data(), nullptr) <= 0) {
            return MakeError(Reason::Failed, "PEM key derivation");
        }
        SecureBytes sealed(der.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)));
        const ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
        int out = 0;
        int last = 0;
        if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1 ||
            EVP_EncryptUpdate(ctx.get(), sealed.data(), &out, der.data(), static_cast<int>(der.size())) !=
                1 ||
            EVP_EncryptFinal_ex(ctx.get(), sealed.data() + out, &last) != 1) {
            return MakeError(Reason::Failed, cipher_name);
        }
        sealed.resize(static_cast<std::size_t>(out) + static_cast<std::size_t>(last));
        der = std::move(sealed);
        static constexpr char kHex[] = "0123456789ABCDEF";
        header = std::string("Proc-Type: 4,ENCRYPTED\nDEK-Info: ") + cipher_name + ",";
        for (const unsigned char b : iv) {
            header += kHex[b >> 4];
            header += kHex[b & 0x0f];
        }
        header += "\n\n";
    }
    SecureString base64(Base64EncodedLength(der.size()) + 1, '\0');
    const int length = Base64Encode(der.data(), der.size(), base64.data(), base64.size());
    if (length < 0) return MakeError(Reason::Failed, "Base64");
    base64.resize(static_cast<std::size_t>(length));
    SecureString text;
    text.reserve(base64.size() + base64.size() / kPemLineLength + header.size() + 64);
    text += "-----BEGIN DSA PRIVATE KEY-----\n";
    text += header;
    for (std::size_t at = 0; at < base64.size(); at += kPemLineLength) {
        text.append(base64, at, kPemLineLength);
        text += '\n';
    }
    text += "-----END DSA PRIVATE KEY-----\n";
    return text;
}

Result<SecureString> Putty(const Key& key, int version, std::string_view passphrase,
                           const PrivateWriteParams& params) {
    PpkWriteParams ppk;
    ppk.version = version;
    if (params.argon2_memory_kib != 0) ppk.memory_kib = params.argon2_memory_kib;
    if (params.argon2_passes != 0) ppk.passes = params.argon2_passes;
    if (params.argon2_parallelism != 0) ppk.parallelism = params.argon2_parallelism;
    if (params.argon2_target_milliseconds != 0) ppk.target_milliseconds = params.argon2_target_milliseconds;
    return WritePuttyPrivateKey(key, passphrase, ppk);
}

}  // namespace

Result<SecureString> PrivateKeyFileText(const Key& key, PrivateFormat format, std::string_view passphrase,
                                        const PrivateWriteParams& params) {
    switch (format) {
        case PrivateFormat::Pem:
            if (const auto* dsa = key.get_if<DsaKey>()) return DsaPem(*dsa, passphrase, params.pem_cipher);
            return ThroughLibrary(
                key,
                [&](BIO* out, const EVP_PKEY* pkey, std::string_view pass) {
                    return WritePemPrivateKey(out, pkey, pass, params.pem_cipher);
                },
                passphrase);
        case PrivateFormat::Pkcs8:
            return ThroughLibrary(key, WritePkcs8PrivateKey, passphrase);
        case PrivateFormat::Ppk3:
            return Putty(key, 3, passphrase, params);
        case PrivateFormat::Ppk2:
            return Putty(key, 2, passphrase, params);
        case PrivateFormat::OpenSsh: {
            OpenSshWriteOptions options;
            if (params.bcrypt_rounds != 0) options.rounds = params.bcrypt_rounds;
            return WriteOpenSshPrivateKey(key, passphrase, options);
        }
        default:
            break;
    }
    return MakeError(Reason::UnsupportedFormat, std::string(FormatName(format)) + " is only read");
}

Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase) {
    switch (format) {
        case PemFormat:
            return PrivateKeyFileText(key, PrivateFormat::Pem, passphrase);
        case Pkcs8Format:
            return PrivateKeyFileText(key, PrivateFormat::Pkcs8, passphrase);
        case Ppk3Format:
            return PrivateKeyFileText(key, PrivateFormat::Ppk3, passphrase);
        case Ppk2Format:
            return PrivateKeyFileText(key, PrivateFormat::Ppk2, passphrase);
        case OpenSshFormat:
            return PrivateKeyFileText(key, PrivateFormat::OpenSsh, passphrase);
    }
    return MakeError(Reason::UnsupportedFormat);
}

}  // namespace varnel
