#include "formats/private/ssh1_key.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/rsa_crt.hpp"
#include "formats/private/cipher_table.hpp"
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
//
// The loaded text ends with the 0x00 byte Load appends; it is no part of the
// file.
constexpr char kIdentification[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
constexpr std::size_t kIdentificationLength = sizeof kIdentification;  // with its 0x00
constexpr std::size_t kLoadTerminator = 1;
constexpr std::size_t kCheckBytes = 4;

bool ReadIdentification(SshBuffer& data) {
    if (data.Remaining() < kIdentificationLength) return false;
    for (std::size_t i = 0; i < kIdentificationLength; ++i) {
        if (data.ReadByte() != static_cast<std::uint8_t>(kIdentification[i])) return false;
    }
    return true;
}

RsaKey NewZeroKey() {
    RsaKey key;
    for (ossl::Bignum* number : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dmp1, &key.dmq1, &key.iqmp}) {
        *number = ossl::NewBignum();
    }
    return key;
}

// The file's bytes after the read position, less Load's terminator.
std::size_t PrivatePartLength(const SshBuffer& data) {
    return data.Remaining() > kLoadTerminator ? data.Remaining() - kLoadTerminator : 0;
}

// Decrypts the private part into `plain`; false for a part that is not whole
// blocks, too large to hold, or a cipher the library refuses.
bool DecryptPrivatePart(SshBuffer& data, const SshCipher& cipher, std::string_view passphrase,
                        SshBuffer& plain) {
    const std::size_t length = PrivatePartLength(data);
    if (length % cipher.block_size != 0) return false;
    std::uint8_t* area = plain.Reserve(length);
    if (area == nullptr) return false;
    if (length == 0) return true;
    CipherContext context;
    const bool ok = CipherSetKeyFromPassphrase(context, cipher, passphrase, 0) &&
                    CipherCrypt(context, area, data.Data(), length);
    CipherCleanup(context);
    context.Wipe();
    return ok;
}

// Two bytes, then the same two again; a mismatch means a wrong pass phrase.
bool CheckBytesMatch(SshBuffer& plain) {
    std::array<std::uint8_t, kCheckBytes> check{};
    if (!plain.ReadBytes(check.data(), check.size())) return false;
    const bool match = CRYPTO_memcmp(check.data(), check.data() + 2, 2) == 0;
    OPENSSL_cleanse(check.data(), check.size());
    return match;
}

}  // namespace

// A number that cannot be read (a file cut short) refuses the file: a key
// with missing numbers would be installed as if it were whole.
std::optional<RsaKey> ReadSsh1PrivateKey(SshBuffer& data, std::string_view passphrase) {
    if (!ReadIdentification(data)) return std::nullopt;
    const std::uint8_t number = data.ReadByte();
    (void)data.ReadUint32();  // reserved
    (void)data.ReadUint32();  // bit count

    RsaKey key = NewZeroKey();
    if (!key.IsComplete()) return std::nullopt;  // allocation failed
    const bool public_read = ReadSsh1Bignum(data, key.n.get()) != 0 && ReadSsh1Bignum(data, key.e.get()) != 0;
    (void)data.ReadString();  // comment

    const SshCipher* cipher = FindCipherByNumber(number);
    if (cipher == nullptr) return std::nullopt;
    SshBuffer plain;
    if (!DecryptPrivatePart(data, *cipher, passphrase, plain)) return std::nullopt;
    if (!CheckBytesMatch(plain)) return std::nullopt;

    const bool private_read =
        ReadSsh1Bignum(plain, key.d.get()) != 0 && ReadSsh1Bignum(plain, key.iqmp.get()) != 0 &&
        ReadSsh1Bignum(plain, key.q.get()) != 0 && ReadSsh1Bignum(plain, key.p.get()) != 0;
    if (!public_read || !private_read || !ComputeCrtExponents(key)) return std::nullopt;
    return key;
}

}  // namespace varnel
