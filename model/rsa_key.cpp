// The "ssh-rsa" row: public blob e n; private blob n e d p q dmp1 dmq1 iqmp;
// OpenSSH key file n e d iqmp p q. Signatures (RFC 8332): PKCS#1 v1.5 over
// SHA-1 ("ssh-rsa"), SHA-256 ("rsa-sha2-256") or SHA-512 ("rsa-sha2-512").
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <array>
#include <utility>

#include "crypto/rsa_crt.hpp"
#include "model/key_blob.hpp"
#include "model/key_type.hpp"
#include "model/number_fields.hpp"
#include "model/signature_blob.hpp"

namespace varnel {
namespace {

const RsaKey& Rsa(const Key& key) { return key.get<RsaKey>(); }

void WritePublicFields(const RsaKey& key, SshBuffer& out) { WriteNumbers(out, {key.e.get(), key.n.get()}); }

void WritePublic(const Key& key, SshBuffer& out) { WritePublicFields(Rsa(key), out); }

Result<Key> ReadPublic(ByteReader& in) {
    RsaKey rsa;
    if (auto read = ReadNumbers(in, {&rsa.e, &rsa.n}); !read) return std::move(read).error();
    return Key(std::move(rsa));
}

Outcome WritePrivate(const Key& key, SshBuffer& out) {
    const RsaKey& rsa = Rsa(key);
    WriteNumbers(out, {rsa.n.get(), rsa.e.get(), rsa.d.get(), rsa.p.get(), rsa.q.get(), rsa.dmp1.get(),
                       rsa.dmq1.get(), rsa.iqmp.get()});
    return {};
}

// Every number must be there; bytes after the last one are ignored.
Result<Key> ReadPrivate(ByteReader& in) {
    RsaKey rsa;
    if (auto read =
            ReadNumbers(in, {&rsa.n, &rsa.e, &rsa.d, &rsa.p, &rsa.q, &rsa.dmp1, &rsa.dmq1, &rsa.iqmp});
        !read)
        return std::move(read).error();
    return Key(std::move(rsa));
}

Outcome WriteOpenSshPrivate(const Key& key, SshBuffer& out) {
    const RsaKey& rsa = Rsa(key);
    WriteNumbers(out, {rsa.n.get(), rsa.e.get(), rsa.d.get(), rsa.iqmp.get(), rsa.p.get(), rsa.q.get()});
    return {};
}

Result<Key> ReadOpenSshPrivate(ByteReader& in) {
    RsaKey rsa;
    if (auto read = ReadNumbers(in, {&rsa.n, &rsa.e, &rsa.d, &rsa.iqmp, &rsa.p, &rsa.q}); !read)
        return std::move(read).error();
    if (!ComputeCrtExponents(rsa)) return MakeError(Reason::InvalidKey, "RSA primes");
    return Key(std::move(rsa));
}

ossl::Pkey ToLibraryKey(const Key& key, bool with_private) {
    return with_private ? ToPrivatePkey(Rsa(key)) : ToPublicPkey(Rsa(key));
}

Result<Key> FromLibraryKey(const EVP_PKEY* pkey) {
    auto rsa = RsaFromPkey(pkey);
    if (!rsa || !rsa->HasPublic()) return MakeError(Reason::Damaged, "RSA key without its public numbers");
    return Key(std::move(*rsa));
}

int Bits(const Key& key) { return Rsa(key).n ? BN_num_bits(Rsa(key).n.get()) : 0; }
bool HasPrivate(const Key& key) { return Rsa(key).HasPrivate(); }
bool IsComplete(const Key& key) { return Rsa(key).IsComplete(); }

// Every number within the ceilings; a private key's numbers must make one
// key (crypto/rsa_crt.hpp). A public key is taken with any exponent: the
// listings show such keys so that an audit can report them.
Outcome Check(const Key& key) {
    const RsaKey& rsa = Rsa(key);
    if (auto ceilings = CheckCeilings({rsa.n.get(), rsa.e.get(), rsa.d.get(), rsa.p.get(), rsa.q.get(),
                                       rsa.dmp1.get(), rsa.dmq1.get(), rsa.iqmp.get()});
        !ceilings)
        return ceilings;
    if (!rsa.HasPrivate()) return {};
    if (const char* mismatch = RsaPrivateMismatch(rsa)) return MakeError(Reason::InvalidKey, mismatch);
    return {};
}

Key PublicPart(const Key& key) {
    RsaKey rsa;
    rsa.n = ossl::CopyBignum(Rsa(key).n.get());
    rsa.e = ossl::CopyBignum(Rsa(key).e.get());
    return Key(std::move(rsa));
}

Key Clone(const Key& key) { return Key(Rsa(key).Clone()); }

// The exponent of the keys the automation interface generates.
constexpr std::uint64_t kRsaPublicExponent = 35;

std::optional<RsaKey> GenerateRsa(int bits, std::uint64_t public_exponent) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ossl::Bignum exponent = ossl::NewBignum();
    if (!ctx || !exponent || !BN_set_word(exponent.get(), public_exponent)) return std::nullopt;
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0)
        return std::nullopt;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) return std::nullopt;
    return RsaFromPkey(ossl::Pkey(raw).get());
}

// The key size asked for (1024 bits when left out) with the exponent asked
// for: odd, from 3 to 2^64 - 1 (the crypto library refuses even ones and 1).
Result<Key> GenerateWithExponent(std::optional<int> bits, std::uint64_t public_exponent) {
    if (public_exponent < 3 || public_exponent % 2 == 0)
        return MakeError(Reason::InvalidArgument, "an RSA public exponent is odd and at least 3");
    auto rsa = GenerateRsa(bits.value_or(kDefaultBitCount), public_exponent);
    if (!rsa || !rsa->IsComplete()) return MakeError(Reason::Failed, "RSA key generation");
    return Key(std::move(*rsa));
}

Result<Key> Generate(std::optional<int> bits) { return GenerateWithExponent(bits, kRsaPublicExponent); }

struct Algorithm {
    std::string_view name;
    const EVP_MD* (*md)();
};

constexpr std::array<std::pair<RsaHash, Algorithm>, 3> kAlgorithms{{
    {RsaHash::Sha1, {kSshRsa, EVP_sha1}},
    {RsaHash::Sha256, {"rsa-sha2-256", EVP_sha256}},
    {RsaHash::Sha512, {"rsa-sha2-512", EVP_sha512}},
}};

Algorithm AlgorithmOf(RsaHash hash) {
    for (const auto& [candidate, algorithm] : kAlgorithms) {
        if (candidate == hash) return algorithm;
    }
    return kAlgorithms.back().second;
}

Result<Bytes> Sign(const Key& key, std::span<const std::uint8_t> data, RsaHash hash) {
    const Algorithm algorithm = AlgorithmOf(hash);
    auto signature = LibrarySign(key, algorithm.md(), data);
    if (!signature) return std::move(signature).error();
    return SignatureBlob(algorithm.name, *signature);
}

Result<LibrarySignature> LibraryForm(const Key& key, std::string_view name,
                                     std::span<const std::uint8_t> bytes) {
    const EVP_MD* md = nullptr;
    for (const auto& [hash, algorithm] : kAlgorithms) {
        if (algorithm.name == name) md = algorithm.md();
    }
    if (md == nullptr) return MakeError(Reason::WrongKeyType, std::string(name));
    // PKCS#1 wants the signature as long as the modulus; a shorter one
    // (leading zeros dropped by some signers) is padded back.
    const auto modulus = static_cast<std::size_t>((Bits(key) + 7) / 8);
    if (bytes.size() > modulus) return MakeError(Reason::SignatureInvalid);
    Bytes signature(modulus - bytes.size(), 0);
    signature.insert(signature.end(), bytes.begin(), bytes.end());
    return LibrarySignature{md, std::move(signature)};
}

}  // namespace

void WritePublicBlob(const RsaKey& key, SshBuffer& out) {
    out.WriteText(kSshRsa);
    WritePublicFields(key, out);
}

const KeyType kRsaKeyType{
    .kind = KeyKind::Rsa,
    .name = kSshRsa,
    .label = "rsa",
    .display = "RSA",
    .title = "RSA",
    .pkey_id = EVP_PKEY_RSA,
    .curve = {},
    .default_bits = kDefaultGenerateBits,
    .keygen_bits = 3072,
    .min_bits = 512,
    .max_bits = static_cast<int>(kMaxNumberBits),
    .weak_below_bits = 1024,
    .generated = true,
    .write_public = WritePublic,
    .read_public = ReadPublic,
    .write_private = WritePrivate,
    .read_private = ReadPrivate,
    .write_openssh_private = WriteOpenSshPrivate,
    .read_openssh_private = ReadOpenSshPrivate,
    .to_pkey = ToLibraryKey,
    .from_pkey = FromLibraryKey,
    .bits = Bits,
    .has_private = HasPrivate,
    .is_complete = IsComplete,
    .check = Check,
    .public_part = PublicPart,
    .clone = Clone,
    .generate = Generate,
    .sign = Sign,
    .library_signature = LibraryForm,
    .generate_with_exponent = GenerateWithExponent,
    .signs_with_chosen_hash = true,
    .certificate_public_fields = 2,
};

}  // namespace varnel
