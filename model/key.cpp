/*
 * Carries out the operations on a key by finding its row in the key type table and calling that
 * row's functions. The code here adds what the types share: the type name at the front of a blob,
 * completeness tests, the key's comment and the choice of row when reading. Fingerprints and key
 * comparison are both built on the public blob, so a change to its bytes changes them too.
 */
#include "model/key.hpp"

#include <openssl/objects.h>

#include "model/bubble_babble.hpp"
#include "model/key_type.hpp"
#include "ssh/bignum_io.hpp"

namespace varnel {

std::optional<KeyKind> KindOf(std::int32_t number) noexcept {
    if (number < 0 || static_cast<std::size_t>(number) >= kKeyKindCount) return std::nullopt;
    const auto kind = static_cast<KeyKind>(number);
    if (FirstKeyTypeOf(kind) == nullptr) return std::nullopt;
    return kind;
}

// ECDSA has a row for each curve under one kind, so the curve id at the end of the name decides.
// Other kinds take their first row, which must exist because the pointer is dereferenced untested.
const KeyType& Key::type() const noexcept {
    if (const auto* ecdsa = get_if<EcdsaKey>()) {
        for (const KeyType* row : AllKeyTypes()) {
            if (row->kind == KeyKind::Ecdsa && row->name.ends_with(CurveId(ecdsa->curve))) return *row;
        }
    }
    return *FirstKeyTypeOf(kind());
}

bool Key::HasPrivate() const { return type().has_private(*this); }
int Key::Bits() const { return type().bits(*this); }

Key Key::Clone() const {
    Key copy = type().clone(*this);
    // The comment belongs to Key and not to the number structs, so the row's clone does not bring
    // it along.
    copy.comment = comment;
    return copy;
}

Key Key::PublicPart() const {
    Key copy = type().public_part(*this);
    copy.comment = comment;
    return copy;
}

Bytes PublicBlob(const Key& key) {
    const KeyType& row = key.type();
    SshBuffer out;
    out.WriteString(row.name.data(), row.name.size());
    row.write_public(key, out);
    return Bytes(out.Data(), out.Data() + out.Remaining());
}

bool SamePublicKey(const Key& a, const Key& b) {
    // Rows are compared by address, and different rows end the test before any blob is built.
    return &a.type() == &b.type() && PublicBlob(a) == PublicBlob(b);
}

Bytes Fingerprint(const Key& key, DigestKind digest) { return DigestBytes(digest, PublicBlob(key)); }

std::string BubbleBabble(const Key& key) { return BubbleBabbleEncode(Fingerprint(key, DigestKind::Sha1)); }

Result<Key> ReadPublicBlob(std::span<const std::uint8_t> blob) {
    ByteReader in(blob);
    std::string_view name;
    if (!in.ReadString(name)) return MakeError(Reason::Damaged, "public key blob");
    const KeyType* row = FindKeyType(name);
    if (row == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(name));
    auto key = row->read_public(in);
    if (!key) return key;
    // Refuses trailing bytes, and a key whose contents lead to another row than its name did.
    if (!in.empty() || &key->type() != row) return MakeError(Reason::Damaged, "public key blob");
    return key;
}

Result<SecureBytes> PrivateBlob(const Key& key) {
    const KeyType& row = key.type();
    // Tested before anything is written, because a row's writer may rely on the private numbers
    // being there.
    if (!row.is_complete(key)) return MakeError(Reason::NoPrivateKey);
    SshBuffer out;
    out.WriteString(row.name.data(), row.name.size());
    if (auto written = row.write_private(key, out); !written) return std::move(written).error();
    return SecureBytes(out.Data(), out.Data() + out.Remaining());
}

Result<Key> ReadPrivateBlob(KeyKind kind, std::span<const std::uint8_t> blob) {
    ByteReader in(blob);
    std::string_view name;
    if (!in.ReadString(name)) return MakeError(Reason::WrongKeyType);
    // The name is compared as a NUL-terminated text, as the blob's readers
    // always have.
    name = name.substr(0, name.find('\0'));
    const KeyType* row = FindKeyType(name);
    // Only the kind must match, so for ECDSA a blob of any curve is accepted.
    if (row == nullptr || row->kind != kind) return MakeError(Reason::WrongKeyType, std::string(name));
    return row->read_private(in);
}

ossl::Pkey ToPkey(const Key& key, bool with_private) {
    if (with_private && !key.type().is_complete(key)) return nullptr;
    return key.type().to_pkey(key, with_private);
}

Result<Key> FromPkey(const EVP_PKEY* pkey, bool require_private) {
    if (pkey == nullptr) return MakeError(Reason::Failed);
    const int id = EVP_PKEY_get_base_id(pkey);
    for (const KeyType* row : AllKeyTypes()) {
        // The ECDSA rows share one library id and one from_pkey, which finds the curve itself, so
        // the first match serves all three.
        if (row->pkey_id != id || row->from_pkey == nullptr) continue;
        auto key = row->from_pkey(pkey);
        if (!key) return key;
        if (require_private && !row->is_complete(*key)) return MakeError(Reason::NoPrivateKey);
        return key;
    }
    const char* name = EVP_PKEY_get0_type_name(pkey);
    return MakeError(Reason::UnsupportedKeyType, name != nullptr ? name : "unknown");
}

Outcome CheckKey(const Key& key) { return key.type().check(key); }

}  // namespace varnel
