// The "sk-ecdsa-sha2-nistp256@openssh.com" row (PROTOCOL.u2f): public blob
// string "nistp256", string Q (uncompressed point), string application.
// Public only; its signatures are ECDSA P-256 signatures of the
// authenticator (model/security_key.hpp).
#include "model/security_key.hpp"

namespace varnel {
namespace {

const SkEcdsaKey& Sk(const Key& key) { return key.get<SkEcdsaKey>(); }

// The authenticator's key as a key of the plain P-256 row.
Key PlainKey(const Key& key) { return Key(EcdsaKey{EcCurve::P256, Sk(key).q, nullptr}); }

void WritePublic(const Key& key, SshBuffer& out) {
    const std::string_view id = CurveId(EcCurve::P256);
    out.WriteString(id.data(), id.size());
    out.WriteString(Sk(key).q.data(), Sk(key).q.size());
    out.WriteText(Sk(key).application);
}

// The curve id and the point as the P-256 row reads them, then the
// application.
Result<Key> ReadPublic(ByteReader& in) {
    auto plain = kEcdsaP256KeyType.read_public(in);
    if (!plain) return plain;
    auto application = ReadApplication(in);
    if (!application) return std::move(application).error();
    return Key(SkEcdsaKey{std::move(plain->get<EcdsaKey>().q), std::move(*application)});
}

int Bits(const Key&) { return 256; }
// The point must be on the curve.
Outcome Check(const Key& key) { return kEcdsaP256KeyType.check(PlainKey(key)); }
Key Clone(const Key& key) { return Key(Sk(key).Clone()); }

Result<InnerSignature> Inner(const Key& key, std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> signature) {
    ByteReader in(signature);
    std::string_view name;
    if (in.ReadString(name) && name == kWebAuthnEcdsaSignature)
        return UnwrapWebAuthnSignature(kEcdsaP256KeyType.name, Sk(key).application, PlainKey(key), data,
                                       signature);
    return UnwrapSecurityKeySignature(kSkEcdsaKeyType.name, kEcdsaP256KeyType.name, Sk(key).application,
                                      PlainKey(key), data, signature);
}

}  // namespace

const KeyType kSkEcdsaKeyType{
    .kind = KeyKind::SkEcdsa,
    .name = "sk-ecdsa-sha2-nistp256@openssh.com",
    .label = "ecdsa-sk",
    .display = "ECDSA-SK",
    .title = "ECDSA-SK",
    .pkey_id = EVP_PKEY_NONE,
    .curve = "nistp256",
    // Made by a security key's own device, never generated here.
    .default_bits = 256,
    .keygen_bits = 256,
    .min_bits = 0,
    .max_bits = 0,
    .weak_below_bits = 0,
    .generated = false,
    .write_public = WritePublic,
    .read_public = ReadPublic,
    .write_private = NoPrivateHalf,
    .read_private = NoPrivateFields,
    .write_openssh_private = NoPrivateHalf,
    .read_openssh_private = NoPrivateFields,
    .to_pkey = NoLibraryKey,
    .from_pkey = nullptr,
    .bits = Bits,
    .has_private = NeverPrivate,
    .is_complete = NeverPrivate,
    .check = Check,
    .public_part = Clone,
    .clone = Clone,
    .generate = NotGenerated,
    .sign = NotSigned,
    .library_signature = NoPlainSignature,
    .holds_private = false,
    .certificate_public_fields = 2,
    .inner_signature = Inner,
};

}  // namespace varnel
