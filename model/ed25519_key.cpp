// The "ssh-ed25519" row (RFC 8709): public blob string pk(32); private blob
// and OpenSSH key file string pk, string seed || pk (64 bytes). Signatures:
// the 64 bytes of Ed25519 over the data itself.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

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

// The import context of this thread's Ed25519 keys, made on its first use:
// making one looks the key type up in the crypto library (its providers'
// tables, its engines), which costs more than the import itself. An import
// only reads the context, which each thread keeps until it ends.
EVP_PKEY_CTX* ImportContext() {
    thread_local const ossl::PkeyCtx context = [] {
        ossl::PkeyCtx made(EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
        if (made && EVP_PKEY_fromdata_init(made.get()) != 1) made.reset();
        return made;
    }();
    return context.get();
}

// A library key of the 32 bytes of a seed or a public key, as the library's
// raw key functions make it (the public key derived from a seed).
ossl::Pkey LibraryKeyOf(const char* what, const std::uint8_t* bytes) {
    EVP_PKEY_CTX* context = ImportContext();
    if (context == nullptr) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(what, const_cast<std::uint8_t*>(bytes), kLength),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(context, &made, EVP_PKEY_KEYPAIR, params) != 1) return nullptr;
    return ossl::Pkey(made);
}

ossl::Pkey ToLibraryKey(const Key& key, bool with_private) {
    const Ed25519Key& ed = Ed(key);
    if (with_private) {
        if (ed.seed.size() != kLength) return nullptr;
        return LibraryKeyOf(OSSL_PKEY_PARAM_PRIV_KEY, ed.seed.data());
    }
    return LibraryKeyOf(OSSL_PKEY_PARAM_PUB_KEY, ed.public_key.data());
}

// The 32 bytes a library key holds under `what` (its public key, its seed),
// copied by the key type into `out` itself. (The raw key functions export
// the key into a block of the library's first, which it frees without
// wiping: a copy of the seed in freed memory.)
bool RawKeyOf(const EVP_PKEY* pkey, const char* what, std::uint8_t* out) {
    std::size_t length = 0;
    return EVP_PKEY_get_octet_string_param(pkey, what, out, kLength, &length) == 1 && length == kLength;
}

Result<Key> FromLibraryKey(const EVP_PKEY* pkey) {
    Ed25519Key ed;
    if (!RawKeyOf(pkey, OSSL_PKEY_PARAM_PUB_KEY, ed.public_key.data()))
        return MakeError(Reason::Damaged, "Ed25519 key without its public key");
    SecureBytes seed(kLength);
    if (RawKeyOf(pkey, OSSL_PKEY_PARAM_PRIV_KEY, seed.data())) ed.seed = std::move(seed);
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
    if (!pkey || !RawKeyOf(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, derived.data()))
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
