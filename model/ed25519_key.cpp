// The "ssh-ed25519" row (RFC 8709): public blob string pk(32); private blob
// and OpenSSH key file string pk, string seed || pk (64 bytes). Signatures:
// the 64 bytes of Ed25519 over the data itself.
#include <openssl/crypto.h>

#include <algorithm>

#include "model/key_type.hpp"
#include "model/signature_blob.hpp"

namespace varnel {
namespace {

constexpr std::size_t kLength = Ed25519Key::kLength;

const Ed25519Key& Ed(const Key& key) { return key.get<Ed25519Key>(); }

void WritePublic(const Key& key, SshBuffer& out) { out.WriteString(Ed(key).public_key.data(), kLength); }

Outcome WritePrivate(const Key& key, SshBuffer& out) {
    const Ed25519Key& ed = Ed(key);
    if (ed.seed.size() != kLength) return MakeError(Reason::NoPrivateKey);
    WritePublic(key, out);
    SecureBytes both(ed.seed.begin(), ed.seed.end());
    both.insert(both.end(), ed.public_key.begin(), ed.public_key.end());
    out.WriteString(both.data(), both.size());
    return {};
}

Result<Ed25519Key> ReadPublicKey(ByteReader& in) {
    std::span<const std::uint8_t> pk;
    if (!in.ReadString(pk)) return MakeError(Reason::Damaged, "Ed25519 key fields");
    if (pk.size() != kLength) return MakeError(Reason::InvalidKey, "Ed25519 public key of the wrong length");
    Ed25519Key ed;
    std::copy(pk.begin(), pk.end(), ed.public_key.begin());
    return ed;
}

Result<Key> ReadPublic(ByteReader& in) {
    auto ed = ReadPublicKey(in);
    if (!ed) return std::move(ed).error();
    return Key(std::move(*ed));
}

// The second string is the seed followed by the public key again; both
// copies of the public key must agree.
Result<Key> ReadPrivate(ByteReader& in) {
    auto ed = ReadPublicKey(in);
    if (!ed) return std::move(ed).error();
    std::span<const std::uint8_t> both;
    if (!in.ReadString(both)) return MakeError(Reason::Damaged, "Ed25519 key fields");
    if (both.size() != 2 * kLength)
        return MakeError(Reason::InvalidKey, "Ed25519 private key of the wrong length");
    if (CRYPTO_memcmp(both.data() + kLength, ed->public_key.data(), kLength) != 0)
        return MakeError(Reason::InvalidKey, "Ed25519 private key does not match its public key");
    ed->seed.assign(both.begin(), both.begin() + kLength);
    return Key(std::move(*ed));
}

ossl::Pkey ToLibraryKey(const Key& key, bool with_private) {
    const Ed25519Key& ed = Ed(key);
    if (with_private) {
        if (ed.seed.size() != kLength) return nullptr;
        return ossl::Pkey(
            EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, ed.seed.data(), kLength));
    }
    return ossl::Pkey(
        EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, ed.public_key.data(), kLength));
}

Result<Key> FromLibraryKey(const EVP_PKEY* pkey) {
    Ed25519Key ed;
    std::size_t length = kLength;
    if (EVP_PKEY_get_raw_public_key(pkey, ed.public_key.data(), &length) != 1 || length != kLength)
        return MakeError(Reason::Damaged, "Ed25519 key without its public key");
    SecureBytes seed(kLength);
    length = kLength;
    if (EVP_PKEY_get_raw_private_key(pkey, seed.data(), &length) == 1 && length == kLength)
        ed.seed = std::move(seed);
    return Key(std::move(ed));
}

int Bits(const Key&) { return 256; }
bool HasPrivate(const Key& key) { return Ed(key).HasPrivate(); }
bool IsComplete(const Key& key) { return Ed(key).seed.size() == kLength; }

// The public key the seed makes must be the one the key carries.
Outcome Check(const Key& key) {
    const Ed25519Key& ed = Ed(key);
    if (!ed.HasPrivate()) return {};
    if (ed.seed.size() != kLength) return MakeError(Reason::InvalidKey, "Ed25519 seed of the wrong length");
    if (ed.public_from_seed) return {};
    const ossl::Pkey pkey = ToLibraryKey(key, true);
    std::array<std::uint8_t, kLength> derived{};
    std::size_t length = kLength;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &length) != 1 || length != kLength)
        return MakeError(Reason::Failed, "Ed25519 public key");
    if (CRYPTO_memcmp(derived.data(), ed.public_key.data(), kLength) != 0)
        return MakeError(Reason::InvalidKey, "Ed25519 private key does not match its public key");
    return {};
}

Key PublicPart(const Key& key) { return Key(Ed25519Key{Ed(key).public_key, {}}); }
Key Clone(const Key& key) { return Key(Ed(key).Clone()); }

// Ed25519 has one size; a size asked for is ignored.
Result<Key> Generate(std::optional<int>) {
    ossl::Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pkey) return MakeError(Reason::Failed, "Ed25519 key generation");
    auto key = FromLibraryKey(pkey.get());
    if (key) key->get<Ed25519Key>().public_from_seed = true;
    return key;
}

Result<Bytes> Sign(const Key& key, std::span<const std::uint8_t> data, RsaHash) {
    auto signature = LibrarySign(key, nullptr, data);
    if (!signature) return std::move(signature).error();
    return SignatureBlob(kEd25519KeyType.name, *signature);
}

Result<LibrarySignature> LibraryForm(const Key&, std::string_view name, std::span<const std::uint8_t> bytes) {
    if (name != kEd25519KeyType.name) return MakeError(Reason::WrongKeyType, std::string(name));
    return LibrarySignature{nullptr, Bytes(bytes.begin(), bytes.end())};
}

}  // namespace

const KeyType kEd25519KeyType{
    .kind = KeyKind::Ed25519,
    .name = "ssh-ed25519",
    .label = "ed25519",
    .display = "ED25519",
    .title = "Ed25519",
    .pkey_id = EVP_PKEY_ED25519,
    .curve = {},
    .default_bits = 256,
    .keygen_bits = 256,
    .min_bits = 256,
    .max_bits = 256,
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
};

}  // namespace varnel
