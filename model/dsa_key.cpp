// The "ssh-dss" row: public blob p q g y; private blob and OpenSSH key file
// p q g y x. Signatures: DSA over SHA-1, r and s as 20 bytes each.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>

#include "model/key_blob.hpp"
#include "model/key_type.hpp"
#include "model/number_fields.hpp"
#include "model/signature_blob.hpp"

namespace varnel {
namespace {

const DsaKey& Dsa(const Key& key) { return key.get<DsaKey>(); }

void WritePublicFields(const DsaKey& key, SshBuffer& out) {
    WriteNumbers(out, {key.p.get(), key.q.get(), key.g.get(), key.pub_key.get()});
}

void WritePublic(const Key& key, SshBuffer& out) { WritePublicFields(Dsa(key), out); }

Result<Key> ReadPublic(ByteReader& in) {
    DsaKey dsa;
    if (auto read = ReadNumbers(in, {&dsa.p, &dsa.q, &dsa.g, &dsa.pub_key}); !read)
        return std::move(read).error();
    return Key(std::move(dsa));
}

Outcome WritePrivate(const Key& key, SshBuffer& out) {
    const DsaKey& dsa = Dsa(key);
    WriteNumbers(out, {dsa.p.get(), dsa.q.get(), dsa.g.get(), dsa.pub_key.get(), dsa.priv_key.get()});
    return {};
}

Result<Key> ReadPrivate(ByteReader& in) {
    DsaKey dsa;
    if (auto read = ReadNumbers(in, {&dsa.p, &dsa.q, &dsa.g, &dsa.pub_key, &dsa.priv_key}); !read)
        return std::move(read).error();
    return Key(std::move(dsa));
}

ossl::Pkey ToLibraryKey(const Key& key, bool with_private) {
    return with_private ? ToPrivatePkey(Dsa(key)) : ToPublicPkey(Dsa(key));
}

Result<Key> FromLibraryKey(const EVP_PKEY* pkey) {
    auto dsa = DsaFromPkey(pkey);
    if (!dsa || !dsa->HasPublic()) return MakeError(Reason::Damaged, "DSA key without its public numbers");
    return Key(std::move(*dsa));
}

int Bits(const Key& key) { return Dsa(key).p ? BN_num_bits(Dsa(key).p.get()) : 0; }
bool HasPrivate(const Key& key) { return Dsa(key).HasPrivate(); }
bool IsComplete(const Key& key) { return Dsa(key).IsComplete(); }

// Every number within the ceilings; with the private number x, 0 < x < q,
// 1 < g < p and y = g^x mod p (one exponentiation with the short x).
Outcome Check(const Key& key) {
    const DsaKey& dsa = Dsa(key);
    if (auto ceilings =
            CheckCeilings({dsa.p.get(), dsa.q.get(), dsa.g.get(), dsa.pub_key.get(), dsa.priv_key.get()});
        !ceilings)
        return ceilings;
    if (!dsa.HasPrivate()) return {};
    if (!dsa.HasPublic()) return MakeError(Reason::InvalidKey, "DSA key without its public numbers");
    const BIGNUM* x = dsa.priv_key.get();
    if (BN_is_zero(x) || BN_is_negative(x) || BN_cmp(x, dsa.q.get()) >= 0)
        return MakeError(Reason::InvalidKey, "DSA private number out of range");
    if (!BN_is_odd(dsa.p.get()) || BN_cmp(dsa.g.get(), BN_value_one()) <= 0 ||
        BN_cmp(dsa.g.get(), dsa.p.get()) >= 0)
        return MakeError(Reason::InvalidKey, "DSA parameters");
    const ossl::BnCtx ctx(BN_CTX_secure_new());
    const ossl::Bignum y = ossl::NewBignum();
    BIGNUM* secret = BN_new();
    if (secret != nullptr) BN_with_flags(secret, x, BN_FLG_CONSTTIME);
    const bool computed =
        ctx && y && secret != nullptr &&
        BN_mod_exp_mont_consttime(y.get(), dsa.g.get(), secret, dsa.p.get(), ctx.get(), nullptr) == 1;
    BN_free(secret);  // a view of priv_key: nothing of its own to clear
    if (!computed) return MakeError(Reason::Failed, "DSA check");
    if (BN_cmp(y.get(), dsa.pub_key.get()) != 0)
        return MakeError(Reason::InvalidKey, "DSA private key does not match its public key");
    return {};
}

Key PublicPart(const Key& key) {
    const DsaKey& dsa = Dsa(key);
    return Key(DsaKey{ossl::CopyBignum(dsa.p.get()), ossl::CopyBignum(dsa.q.get()),
                      ossl::CopyBignum(dsa.g.get()), ossl::CopyBignum(dsa.pub_key.get()), nullptr});
}

Key Clone(const Key& key) { return Key(Dsa(key).Clone()); }

constexpr int kDsaMinBits = 512;
constexpr int kDsaBitStep = 64;
constexpr int kDsaQBits = 160;

// DSA sizes: a request below 512 bits gives 512, any other is rounded up to
// a multiple of 64.
int DsaPrimeBits(int requested) {
    if (requested < kDsaMinBits) return kDsaMinBits;
    return (requested + kDsaBitStep - 1) / kDsaBitStep * kDsaBitStep;
}

ossl::Pkey GenerateDsaParameters(int bits) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0) return nullptr;
    // The FIPS 186-2 construction reaches every multiple of 64 from 512 on,
    // with q of 160 bits; the library chooses the seed.
    if (EVP_PKEY_CTX_set_dsa_paramgen_type(ctx.get(), "fips186_2") <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx.get(), kDsaQBits) <= 0)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_paramgen(ctx.get(), &raw) <= 0) return nullptr;
    return ossl::Pkey(raw);
}

// The key pair on fresh parameters: x uniform in [1, q - 1], y = g^x mod p.
// OpenSSL 3 generates parameters of every size from 512 bits on, but its own
// key generation refuses primes below 1024 bits, so the pair is made here.
std::optional<DsaKey> GenerateDsa(int bits) {
    const ossl::Pkey params = GenerateDsaParameters(DsaPrimeBits(bits));
    auto key = DsaFromPkey(params.get());
    if (!key || !key->p || !key->q || !key->g) return std::nullopt;

    ossl::BnCtx ctx(BN_CTX_secure_new());
    ossl::Bignum range = ossl::CopyBignum(key->q.get());
    key->priv_key = ossl::NewBignum();
    key->pub_key = ossl::NewBignum();
    if (!ctx || !range || !key->priv_key || !key->pub_key || !BN_sub_word(range.get(), 1) ||
        !BN_priv_rand_range_ex(key->priv_key.get(), range.get(), 0, ctx.get()) ||
        !BN_add_word(key->priv_key.get(), 1))
        return std::nullopt;
    BN_set_flags(key->priv_key.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(key->pub_key.get(), key->g.get(), key->priv_key.get(), key->p.get(),
                                   ctx.get(), nullptr))
        return std::nullopt;
    return key;
}

Result<Key> Generate(std::optional<int> bits) {
    auto dsa = GenerateDsa(bits.value_or(kDefaultBitCount));
    if (!dsa || !dsa->IsComplete()) return MakeError(Reason::Failed, "DSA key generation");
    return Key(std::move(*dsa));
}

// Each of r and s in the signature blob: a 160-bit group order's numbers.
constexpr std::size_t kSignatureHalf = 20;

Result<Bytes> Sign(const Key& key, std::span<const std::uint8_t> data, RsaHash) {
    auto der = LibrarySign(key, EVP_sha1(), data);
    if (!der) return std::move(der).error();
    ossl::Bignum r;
    ossl::Bignum s;
    if (!SplitDerSignature(DerSignature::Dsa, *der, r, s) ||
        BN_num_bytes(r.get()) > static_cast<int>(kSignatureHalf) ||
        BN_num_bytes(s.get()) > static_cast<int>(kSignatureHalf))
        return MakeError(Reason::Failed, "DSA signature");
    Bytes raw(2 * kSignatureHalf, 0);
    BN_bn2binpad(r.get(), raw.data(), static_cast<int>(kSignatureHalf));
    BN_bn2binpad(s.get(), raw.data() + kSignatureHalf, static_cast<int>(kSignatureHalf));
    return SignatureBlob(kSshDss, raw);
}

Result<LibrarySignature> LibraryForm(const Key&, std::string_view name, std::span<const std::uint8_t> bytes) {
    if (name != kSshDss) return MakeError(Reason::WrongKeyType, std::string(name));
    if (bytes.size() != 2 * kSignatureHalf) return MakeError(Reason::Damaged, "ssh-dss signature length");
    constexpr auto half = static_cast<int>(kSignatureHalf);
    return LibrarySignature{
        EVP_sha1(), JoinDerSignature(DerSignature::Dsa, ossl::Bignum(BN_bin2bn(bytes.data(), half, nullptr)),
                                     ossl::Bignum(BN_bin2bn(bytes.data() + half, half, nullptr)))};
}

}  // namespace

void WritePublicBlob(const DsaKey& key, SshBuffer& out) {
    out.WriteText(kSshDss);
    WritePublicFields(key, out);
}

const KeyType kDsaKeyType{
    .kind = KeyKind::Dsa,
    .name = kSshDss,
    .label = "dsa",
    .display = "DSA",
    .title = "DSA",
    .pkey_id = EVP_PKEY_DSA,
    .curve = {},
    .default_bits = kDefaultGenerateBits,
    .keygen_bits = 1024,
    .min_bits = 512,
    .max_bits = static_cast<int>(kMaxNumberBits),
    .weak_below_bits = 0,
    .generated = true,
    .write_public = WritePublic,
    .read_public = ReadPublic,
    .write_private = WritePrivate,
    .read_private = ReadPrivate,
    .write_openssh_private = WritePrivate,
    .read_openssh_private = ReadPrivate,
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
    .certificate_public_fields = 4,
};

}  // namespace varnel
