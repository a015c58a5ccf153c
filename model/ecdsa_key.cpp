// The "ecdsa-sha2-nistp256/384/521" rows (RFC 5656): public blob string
// curve id, string Q (uncompressed point); private blob and OpenSSH key file
// curve id, Q, mpint d. Signatures: mpint r, mpint s over the curve's hash
// (SHA-256, SHA-384, SHA-512).
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <array>

#include "crypto/ec_groups.hpp"
#include "model/key_type.hpp"
#include "model/number_fields.hpp"
#include "model/signature_blob.hpp"

namespace varnel {
namespace {

// What the rows and helpers below need to know of one curve; the readers, Check and the library
// conversions find it through Facts or by searching kCurves.
struct CurveFacts {
    EcCurve curve;
    const char* group;  // the library's name
    int bits;
    // Bytes of one coordinate, the bit size rounded up: 521 bits need 66 bytes, since 65 hold only
    // 520.
    std::size_t field_bytes;
    const EVP_MD* (*md)();  // the signatures' hash
};

// The order matters: Row picks an entry by its index, and entry 0 supplies the default size as
// well as the fallback of Facts.
constexpr std::array<CurveFacts, 3> kCurves{{
    {EcCurve::P256, SN_X9_62_prime256v1, 256, 32, EVP_sha256},
    {EcCurve::P384, SN_secp384r1, 384, 48, EVP_sha384},
    {EcCurve::P521, SN_secp521r1, 521, 66, EVP_sha512},
}};

// A linear search over three entries. A curve value outside the table gets the P-256 entry, so the
// returned reference always points into kCurves.
const CurveFacts& Facts(EcCurve curve) {
    for (const auto& facts : kCurves) {
        if (facts.curve == curve) return facts;
    }
    return kCurves[0];
}

// Throws std::bad_variant_access when the key holds another type, so callers must reach these
// functions through the key's own row.
const EcdsaKey& Ec(const Key& key) { return key.get<EcdsaKey>(); }

// An uncompressed point of the curve's size: 04 || x || y.
bool IsUncompressedPoint(EcCurve curve, std::span<const std::uint8_t> q) {
    // The length is compared first, so q[0] is never read from an empty span. P-256 needs 1 + 2 *
    // 32 = 65 bytes, P-521 needs 133. This tests the form only; Check tests that the point lies on
    // the curve.
    return q.size() == 1 + 2 * Facts(curve).field_bytes && q[0] == POINT_CONVERSION_UNCOMPRESSED;
}

void WritePublic(const Key& key, SshBuffer& out) {
    const std::string_view id = CurveId(Ec(key).curve);
    out.WriteString(id.data(), id.size());
    out.WriteString(Ec(key).q.data(), Ec(key).q.size());
}

// Expects a key that has d; PrivateBlob makes sure of that with IsComplete before it calls this.
Outcome WritePrivate(const Key& key, SshBuffer& out) {
    WritePublic(key, out);
    WriteNumbers(out, {Ec(key).d.get()});
    return {};
}

// curve id, then Q; the id must be the row's own.
Result<EcdsaKey> ReadPoint(ByteReader& in, EcCurve curve) {
    std::string_view id;
    std::span<const std::uint8_t> q;
    if (!in.ReadString(id) || !in.ReadString(q)) return MakeError(Reason::Damaged, "ECDSA key fields");
    // The type name has already chosen the row, and the blob repeats the curve inside. A nistp256
    // name over a nistp384 curve id is refused here.
    if (id != CurveId(curve)) return MakeError(Reason::InvalidKey, "curve " + std::string(id));
    if (!IsUncompressedPoint(curve, q)) return MakeError(Reason::InvalidKey, "ECDSA point");
    // q is only a view of the reader's input, so its bytes are copied into the key. The null d
    // marks a public key until ReadPrivate fills it.
    return EcdsaKey{curve, std::vector<std::uint8_t>(q.begin(), q.end()), nullptr};
}

// The curve is a template parameter so that each row can hold a plain function pointer that
// already knows its curve.
template <EcCurve C>
Result<Key> ReadPublic(ByteReader& in) {
    auto ec = ReadPoint(in, C);
    if (!ec) return std::move(ec).error();
    return Key(std::move(*ec));
}

template <EcCurve C>
Result<Key> ReadPrivate(ByteReader& in) {
    auto ec = ReadPoint(in, C);
    if (!ec) return std::move(ec).error();
    // The scalar is stored as read; its range and its match with Q are tested later, in Check.
    if (auto read = ReadNumbers(in, {&ec->d}); !read) return std::move(read).error();
    return Key(std::move(*ec));
}

// Builds the library key from named parameters: group, point and, on request, scalar. A missing
// half or a library failure gives null, not an error.
ossl::Pkey ToLibraryKey(const Key& key, bool with_private) {
    const EcdsaKey& ec = Ec(key);
    if (!ec.HasPublic() || (with_private && !ec.d)) return nullptr;
    // The scalar goes over as a secure copy, so the parameters that carry
    // it are cleared when freed.
    const ossl::Bignum d = with_private ? ossl::SecretCopy(ec.d.get()) : nullptr;
    // The builder keeps pointers to the pushed values until OSSL_PARAM_BLD_to_param copies them,
    // so d and ec.q must outlive that call.
    ossl::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || (with_private && !d) ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, Facts(ec.curve).group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, ec.q.data(), ec.q.size()) ||
        (with_private && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())))
        return nullptr;
    ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // Evaluated left to right, so neither library call sees a null context or null parameters. The
    // selection must match what was pushed: a key pair with d, a public key without it.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0)
        return nullptr;
    return ossl::Pkey(raw);
}

// The null start value makes the library allocate the number, which the returned wrapper then
// owns. Null comes back when the key has no such parameter.
ossl::Bignum GetNumber(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) return nullptr;
    return ossl::Bignum(value);
}

// The key of a library EC key on one of the three curves; the point is
// taken as its coordinates, so a key stored compressed comes out the same.
Result<Key> FromLibraryKey(const EVP_PKEY* pkey) {
    std::array<char, 64> group{};
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(),
                                       nullptr) != 1)
        return MakeError(Reason::UnsupportedKeyType, "EC key with explicit parameters");
    const CurveFacts* facts = nullptr;
    for (const auto& candidate : kCurves) {
        if (std::string_view(group.data()) == candidate.group) facts = &candidate;
    }
    if (facts == nullptr)
        return MakeError(Reason::UnsupportedKeyType, "EC curve " + std::string(group.data()));
    const ossl::Bignum x = GetNumber(pkey, OSSL_PKEY_PARAM_EC_PUB_X);
    const ossl::Bignum y = GetNumber(pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!x || !y) return MakeError(Reason::Damaged, "EC key without its public point");
    EcdsaKey ec{facts->curve, std::vector<std::uint8_t>(1 + 2 * facts->field_bytes), nullptr};
    ec.q[0] = POINT_CONVERSION_UNCOMPRESSED;
    const auto width = static_cast<int>(facts->field_bytes);
    // Padding to the full width keeps y at a fixed offset: on P-521 it starts at 1 + 66 = 67 even
    // if x has leading zero bytes. A number too large for the width returns -1 and is refused.
    if (BN_bn2binpad(x.get(), ec.q.data() + 1, width) != width ||
        BN_bn2binpad(y.get(), ec.q.data() + 1 + width, width) != width)
        return MakeError(Reason::InvalidKey, "EC point");
    // A library key without a private half leaves d null, which is no error here; FromPkey decides
    // whether the caller needs one.
    ec.d = GetNumber(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
    return Key(std::move(ec));
}

// Taken from the table, as the field width would give 528 for P-521.
int Bits(const Key& key) { return Facts(Ec(key).curve).bits; }
bool HasPrivate(const Key& key) { return Ec(key).HasPrivate(); }
bool IsComplete(const Key& key) { return Ec(key).HasPublic() && Ec(key).HasPrivate(); }

using EcPoint = ossl::Owned<EC_POINT, EC_POINT_clear_free>;

// The point must be on the curve (for these curves, of cofactor 1, that
// makes it a point of the group); with the private scalar, d must be in
// [1, order) and d * G must be the point: one fixed-base multiplication on
// the curve's shared group, no library key object.
Outcome Check(const Key& key) {
    const EcdsaKey& ec = Ec(key);
    if (auto ceilings = CheckCeilings({ec.d.get()}); !ceilings) return ceilings;
    const EC_GROUP* group = CurveGroup(ec.curve);
    if (group == nullptr) return MakeError(Reason::Failed, "EC group");
    const EcPoint point(EC_POINT_new(group));
    if (!point) return MakeError(Reason::Failed, "EC point");
    // The form is tested first because EC_POINT_oct2point also takes compressed points and the
    // one-byte encoding of infinity. The library call itself fails for coordinates off the curve.
    if (!IsUncompressedPoint(ec.curve, ec.q) ||
        EC_POINT_oct2point(group, point.get(), ec.q.data(), ec.q.size(), nullptr) != 1 ||
        EC_POINT_is_at_infinity(group, point.get()) == 1) {
        // A refused point leaves entries in this thread's library error queue, where later code
        // could take them for its own failure.
        ERR_clear_error();
        return MakeError(Reason::InvalidKey, "ECDSA point not on its curve");
    }
    // A public key is done here; what follows needs the scalar.
    if (!ec.d) return {};
    const BIGNUM* order = EC_GROUP_get0_order(group);
    // The multiplication alone would not catch this: order + 5 gives the same point as 5, so an
    // oversized d could still match Q.
    if (BN_is_zero(ec.d.get()) || BN_is_negative(ec.d.get()) || BN_cmp(ec.d.get(), order) >= 0)
        return MakeError(Reason::InvalidKey, "ECDSA private scalar out of range");
    // The temporaries of the multiplication depend on the secret scalar, so they come from the
    // library's secure heap when one is set up.
    const ossl::BnCtx ctx(BN_CTX_secure_new());
    const EcPoint product(EC_POINT_new(group));
    if (!ctx || !product || EC_POINT_mul(group, product.get(), ec.d.get(), nullptr, nullptr, ctx.get()) != 1)
        return MakeError(Reason::Failed, "EC point multiplication");
    // Zero means equal; 1 (different) and -1 (error) are both refused.
    if (EC_POINT_cmp(group, product.get(), point.get(), ctx.get()) != 0)
        return MakeError(Reason::InvalidKey, "ECDSA private key does not match its public key");
    return {};
}

Key PublicPart(const Key& key) { return Key(EcdsaKey{Ec(key).curve, Ec(key).q, nullptr}); }
Key Clone(const Key& key) { return Key(Ec(key).Clone()); }

// 256 bits when no size is asked for; 384 and 521 are the other curves.
Result<Key> Generate(std::optional<int> bits) {
    // Only exact sizes match: 384 picks the second entry, while 400 finds none and is an error,
    // not rounded to a curve.
    const int wanted = bits.value_or(256);
    const CurveFacts* facts = nullptr;
    for (const auto& candidate : kCurves) {
        if (candidate.bits == wanted) facts = &candidate;
    }
    if (facts == nullptr) return MakeError(Reason::InvalidArgument, "ECDSA keys have 256, 384 or 521 bits");
    ossl::Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", facts->group));
    if (!pkey) return MakeError(Reason::Failed, "ECDSA key generation");
    return FromLibraryKey(pkey.get());
}

// The hash argument is ignored, since the curve fixes the hash. The library's DER signature is
// split into r and s, which are written as mpints into an inner buffer and wrapped with the row's
// name.
Result<Bytes> Sign(const Key& key, std::span<const std::uint8_t> data, RsaHash) {
    auto der = LibrarySign(key, Facts(Ec(key).curve).md(), data);
    if (!der) return std::move(der).error();
    ossl::Bignum r;
    ossl::Bignum s;
    if (!SplitDerSignature(DerSignature::Ecdsa, *der, r, s))
        return MakeError(Reason::Failed, "ECDSA signature");
    SshBuffer inner;
    WriteMpint(inner, r.get());
    WriteMpint(inner, s.get());
    return SignatureBlob(key.type().name, {inner.Data(), inner.Remaining()});
}

// Undoes the inner part of Sign: two mpints become a DER signature, paired with the curve's hash
// for the library to verify with.
Result<LibrarySignature> LibraryForm(const Key& key, std::string_view name,
                                     std::span<const std::uint8_t> bytes) {
    if (name != key.type().name) return MakeError(Reason::WrongKeyType, std::string(name));
    ByteReader inner(bytes);
    ossl::Bignum r;
    ossl::Bignum s;
    // Bytes left after s are refused, so a signature cannot carry extra data.
    if (!ReadMpint(inner, r) || !ReadMpint(inner, s) || !inner.empty())
        return MakeError(Reason::Damaged, "ECDSA signature");
    return LibrarySignature{Facts(Ec(key).curve).md(),
                            JoinDerSignature(DerSignature::Ecdsa, std::move(r), std::move(s))};
}

template <EcCurve C, std::size_t I>
constexpr KeyType Row(std::string_view name) {
    return KeyType{
        .kind = KeyKind::Ecdsa,
        .name = name,
        .label = "ecdsa",
        .display = "ECDSA",
        .title = "ECDSA",
        .pkey_id = EVP_PKEY_EC,
        .curve = name.substr(name.rfind('-') + 1),
        // Without a size the first curve is made; each row's own size is
        // its curve's.
        .default_bits = kCurves[0].bits,
        .keygen_bits = kCurves[0].bits,
        .min_bits = kCurves[I].bits,
        .max_bits = kCurves[I].bits,
        .weak_below_bits = 0,
        .generated = true,
        .write_public = WritePublic,
        .read_public = ReadPublic<C>,
        .write_private = WritePrivate,
        .read_private = ReadPrivate<C>,
        .write_openssh_private = WritePrivate,
        .read_openssh_private = ReadPrivate<C>,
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
        .certificate_public_fields = 2,
    };
}

}  // namespace

// The name's ending does real work: the text after the last dash becomes the row's curve, and
// Key::type finds an ECDSA key's row by comparing that ending with CurveId.
const KeyType kEcdsaP256KeyType = Row<EcCurve::P256, 0>("ecdsa-sha2-nistp256");
const KeyType kEcdsaP384KeyType = Row<EcCurve::P384, 1>("ecdsa-sha2-nistp384");
const KeyType kEcdsaP521KeyType = Row<EcCurve::P521, 2>("ecdsa-sha2-nistp521");

}  // namespace varnel
