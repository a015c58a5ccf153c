// The "sk-ssh-ed25519@openssh.com" row (PROTOCOL.u2f): public blob string
// pk(32), string application. Public only; its signatures are Ed25519
// signatures of the authenticator (model/security_key.hpp).
#include <algorithm>

#include "model/security_key.hpp"

namespace varnel {
namespace {

constexpr std::size_t kLength = Ed25519Key::kLength;

const SkEd25519Key& Sk(const Key& key) { return key.get<SkEd25519Key>(); }

// The key goes before the application, the order in which ReadPublic takes them.
void WritePublic(const Key& key, SshBuffer& out) {
    out.WriteString(Sk(key).public_key.data(), kLength);
    out.WriteText(Sk(key).application);
}

Result<Key> ReadPublic(ByteReader& in) {
    std::span<const std::uint8_t> pk;
    if (!in.ReadString(pk)) return MakeError(Reason::Damaged, "Ed25519-SK key fields");
    // This must come before the copy below, which writes as many bytes as the blob holds into a
    // fixed array: 33 would run past its end, and 31 would leave the last byte unset. A string
    // that cannot be read is Damaged; a readable one of another length is InvalidKey.
    if (pk.size() != kLength) return MakeError(Reason::InvalidKey, "Ed25519 public key of the wrong length");
    auto application = ReadApplication(in);
    if (!application) return std::move(application).error();
    SkEd25519Key sk;
    std::copy(pk.begin(), pk.end(), sk.public_key.begin());
    sk.application = std::move(*application);
    return Key(std::move(sk));
}

int Bits(const Key&) { return 256; }
// Succeeds for every key; the length was already settled by ReadPublic and the fixed-size array.
Outcome Check(const Key&) { return {}; }
// Serves as both public_part and clone in the row, since there is no private half to leave out.
Key Clone(const Key& key) { return Key(Sk(key).Clone()); }

// The plain Ed25519 key is built for this call from the public bytes alone. Both row names go
// along, this one's and the plain one's; unlike the ECDSA row, there is no separate WebAuthn
// branch.
Result<InnerSignature> Inner(const Key& key, std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> signature) {
    return UnwrapSecurityKeySignature(kSkEd25519KeyType.name, kEd25519KeyType.name, Sk(key).application,
                                      Key(Ed25519Key{Sk(key).public_key, {}}), data, signature);
}

}  // namespace

const KeyType kSkEd25519KeyType{
    .kind = KeyKind::SkEd25519,
    .name = "sk-ssh-ed25519@openssh.com",
    .label = "ed25519-sk",
    .display = "ED25519-SK",
    .title = "Ed25519-SK",
    .pkey_id = EVP_PKEY_NONE,
    .curve = {},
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
    .inner_signature = Inner,
};

}  // namespace varnel
