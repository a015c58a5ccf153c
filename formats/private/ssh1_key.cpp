#include "formats/private/ssh1_key.hpp"

#include <array>
#include <string>

#include <openssl/crypto.h>

#include "crypto/rsa_crt.hpp"
#include "formats/private/cipher_table.hpp"
#include "formats/private/key_file_facts.hpp"
#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

// The SSH protocol 1 private key file (integers big-endian; "bignum" is a
// 16-bit bit count and the magnitude bytes; "string" a uint32 length and the
// bytes):
//
//   "SSH PRIVATE KEY FILE FORMAT 1.1\n" 0x00   identification, 33 bytes
//   byte     cipher number: 0 none, 2 DES (others are not supported)
//   uint32   reserved
//   uint32   bit count of n (not interpreted)
//   bignum   n
//   bignum   e
//   string   comment
//   rest     private part, a multiple of 8 bytes, encrypted under the cipher
//            with the MD5 digest of the pass phrase as key and a zero IV:
//              2 check bytes, the same 2 bytes again
//              bignum d
//              bignum iqmp, then q, then p (q comes before p)
//              padding
constexpr std::string_view kIdentification{"SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33};  // with its 0x00
constexpr std::size_t kCheckBytes = 4;

// The names of the SSH1 cipher numbers the table has no row for.
std::string CipherName(std::uint8_t number) {
    switch (number) {
        case 1:
            return "idea";
        case 3:
            return "3des";
        case 4:
            return "tss";
        case 5:
            return "arcfour";
        case 6:
            return "blowfish";
        default:
            return "SSH1 cipher " + std::to_string(number);
    }
}

// A bignum, or the reason it cannot be read.
Outcome ReadNumber(ByteReader& in, ossl::Bignum& number) {
    if (ReadSsh1Bignum(in, number)) return {};
    std::uint16_t bits = 0;
    if (ByteReader probe = in; probe.ReadU16(bits) && bits > kMaxNumberBits)
        return MakeError(Reason::LimitExceeded, "numbers of at most 16384 bits");
    return MakeError(Reason::Damaged, "SSH1 key numbers");
}

// Decrypts the private part into `plain`; false for a cipher the library
// refuses. The part is whole blocks.
bool DecryptPrivatePart(std::span<const std::uint8_t> part, const SshCipher& cipher,
                        std::string_view passphrase, SecureBytes& plain) {
    plain.assign(part.size(), 0);
    if (part.empty()) return true;
    CipherContext context;
    const bool ok = CipherSetKeyFromPassphrase(context, cipher, passphrase, 0) &&
                    CipherCrypt(context, plain.data(), part.data(), part.size());
    context.Wipe();
    return ok;
}

// Two bytes, then the same two again.
bool CheckBytesMatch(ByteReader& plain) {
    std::span<const std::uint8_t> check;
    if (!plain.ReadBytes(kCheckBytes, check)) return false;
    return CRYPTO_memcmp(check.data(), check.data() + 2, 2) == 0;
}

Error WrongPassphrase(bool encrypted, std::string_view passphrase) {
    if (!encrypted) return MakeError(Reason::Damaged, "SSH1 check bytes");
    return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrong);
}

// The clear part before the private part: cipher number, public numbers,
// comment.
struct Ssh1Header {
    std::uint8_t cipher = 0;
    RsaKey rsa;
    std::string_view comment;
};

Result<Ssh1Header> ReadHeader(ByteReader& in) {
    if (!in.SkipPrefix(kIdentification)) return MakeError(Reason::NotKeyFile);
    Ssh1Header header;
    std::uint32_t ignored = 0;
    if (!in.ReadU8(header.cipher) || !in.ReadU32(ignored) || !in.ReadU32(ignored))
        return MakeError(Reason::Damaged, "SSH1 key header");
    if (auto read = ReadNumber(in, header.rsa.n); !read) return std::move(read).error();
    if (auto read = ReadNumber(in, header.rsa.e); !read) return std::move(read).error();
    if (!in.ReadString(header.comment)) return MakeError(Reason::Damaged, "SSH1 comment");
    return header;
}

}  // namespace

// The header holds the public numbers and the comment in the clear.
Result<KeyFileFacts> ReadSsh1Facts(const KeyText& text) {
    ByteReader in = text.Reader();
    auto header = ReadHeader(in);
    if (!header) return std::move(header).error();
    KeyFileFacts facts;
    facts.format = PrivateFormat::Ssh1;
    facts.encrypted = header->cipher != 0;
    if (facts.encrypted) {
        const SshCipher* cipher = FindCipherByNumber(header->cipher);
        facts.cipher = cipher != nullptr ? std::string(cipher->name) : CipherName(header->cipher);
    }
    facts.comment = std::string(header->comment);
    Key key(std::move(header->rsa));
    key.comment = facts.comment;
    facts.public_key = std::move(key);
    return facts;
}

// A number that cannot be read (a file cut short) refuses the file: a key
// with missing numbers would be installed as if it were whole.
Result<Key> ReadSsh1PrivateKey(const KeyText& text, std::string_view passphrase) {
    ByteReader in = text.Reader();
    auto header = ReadHeader(in);
    if (!header) return std::move(header).error();
    const std::uint8_t number = header->cipher;
    RsaKey rsa = std::move(header->rsa);
    const std::string_view comment = header->comment;

    const SshCipher* cipher = FindCipherByNumber(number);
    if (cipher == nullptr) return MakeError(Reason::UnsupportedCipher, CipherName(number));
    if (in.size() % cipher->block_size != 0) return MakeError(Reason::Damaged, "SSH1 private part");
    SecureBytes plain;
    if (!DecryptPrivatePart(in.rest(), *cipher, passphrase, plain)) return MakeError(Reason::Failed);

    if (plain.size() < kCheckBytes) return MakeError(Reason::Damaged, "SSH1 private part");
    ByteReader part(plain);
    const bool encrypted = number != 0;
    if (!CheckBytesMatch(part)) return WrongPassphrase(encrypted, passphrase);
    for (ossl::Bignum* field : {&rsa.d, &rsa.iqmp, &rsa.q, &rsa.p}) {
        if (auto read = ReadNumber(part, *field); !read) return std::move(read).error();
    }
    if (!ComputeCrtExponents(rsa)) return MakeError(Reason::InvalidKey, "RSA primes");
    Key key(std::move(rsa));
    key.comment = std::string(comment);
    return key;
}

}  // namespace varnel
