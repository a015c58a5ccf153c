/*
 * Makes the public key value out of the internal key model: SshKey owns one model key, and its
 * methods and the free functions here pass their work on to the model and the format code. Bytes
 * or text are parsed into a model key first and wrapped as an SshKey only on success. Facts about
 * key types come from one table built on first use from the model's rows. The public enums are
 * turned into the model's by casts or a switch, so the two sets of values must stay in step.
 */
#include <varnel/key.hpp>

#include "api/key_access.hpp"
#include "formats/public/openssh_line.hpp"
#include "model/bubble_babble.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"

#include <vector>

namespace varnel {

SshKey::SshKey(std::unique_ptr<Key> key) noexcept : key_(std::move(key)) {}
// Copies the whole model key, so the two values share nothing. The source must not be moved from,
// as its null key_ would be dereferenced.
SshKey::SshKey(const SshKey& other) : key_(std::make_unique<Key>(other.key_->Clone())) {}
SshKey& SshKey::operator=(const SshKey& other) {
    // The clone is complete before the old key is released, so an exception while cloning leaves
    // this value as it was.
    if (this != &other) key_ = std::make_unique<Key>(other.key_->Clone());
    return *this;
}
// The source is left with a null key_, which the other methods use untested; it may only be
// destroyed or assigned to.
SshKey::SshKey(SshKey&& other) noexcept = default;
SshKey& SshKey::operator=(SshKey&& other) noexcept = default;
SshKey::~SshKey() = default;

namespace {

// The algorithms are numbered as the key kinds are.
static_assert(static_cast<int>(KeyAlgorithm::Rsa) == static_cast<int>(KeyKind::Rsa) &&
              static_cast<int>(KeyAlgorithm::Dsa) == static_cast<int>(KeyKind::Dsa) &&
              static_cast<int>(KeyAlgorithm::Ecdsa) == static_cast<int>(KeyKind::Ecdsa) &&
              static_cast<int>(KeyAlgorithm::Ed25519) == static_cast<int>(KeyKind::Ed25519) &&
              static_cast<int>(KeyAlgorithm::Ed25519Sk) == static_cast<int>(KeyKind::SkEd25519) &&
              static_cast<int>(KeyAlgorithm::EcdsaSk) == static_cast<int>(KeyKind::SkEcdsa));

// Filled by position, so the order must follow the fields of KeyTypeInfo. The exponent is
// kRsaExponentF4 for a row that can generate with a chosen one and 0 otherwise, the same test
// GenerateKey makes before it accepts an exponent.
KeyTypeInfo InfoOf(const KeyType& row) noexcept {
    return KeyTypeInfo{static_cast<KeyAlgorithm>(row.kind),
                       row.name,
                       row.label,
                       row.display,
                       row.title,
                       row.curve,
                       row.default_bits,
                       row.keygen_bits,
                       row.min_bits,
                       row.max_bits,
                       row.weak_below_bits,
                       row.generated,
                       row.generate_with_exponent != nullptr ? kRsaExponentF4 : 0,
                       row.signs_with_chosen_hash};
}

// One entry per row of the model's table, in its order.
const std::vector<KeyTypeInfo>& Infos() {
    // Built once and const from then on, so the pointers, references and spans given out by the
    // functions below stay valid until the program ends.
    static const std::vector<KeyTypeInfo> infos = [] {
        std::vector<KeyTypeInfo> all;
        for (const KeyType* row : AllKeyTypes()) all.push_back(InfoOf(*row));
        return all;
    }();
    return infos;
}

}  // namespace

std::span<const KeyTypeInfo> KeyTypes() noexcept { return Infos(); }

// An exact, case-sensitive comparison; an unknown name gives null, which callers with outside
// input must test.
const KeyTypeInfo* FindKeyTypeInfo(std::string_view name) noexcept {
    for (const KeyTypeInfo& info : Infos()) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

KeyAlgorithm SshKey::Algorithm() const noexcept { return static_cast<KeyAlgorithm>(key_->kind()); }

std::string_view SshKey::TypeName() const noexcept { return key_->type().name; }

std::string_view SshKey::DisplayName() const noexcept { return key_->type().display; }

// Dereferenced untested: this relies on the key's type being a row of AllKeyTypes, from which the
// table is built.
const KeyTypeInfo& SshKey::Type() const noexcept { return *FindKeyTypeInfo(key_->type().name); }

int SshKey::Bits() const noexcept { return key_->Bits(); }
bool SshKey::HasPrivate() const noexcept { return key_->HasPrivate(); }
const std::string& SshKey::Comment() const noexcept { return key_->comment; }
void SshKey::SetComment(std::string comment) { key_->comment = std::move(comment); }
SshKey SshKey::PublicOnly() const { return KeyAccess::Wrap(key_->PublicPart()); }
// The qualifier picks the free function; the bare name would find this member and not compile with
// an argument.
Bytes SshKey::PublicBlob() const { return varnel::PublicBlob(*key_); }
bool SshKey::SamePublicKey(const SshKey& other) const { return varnel::SamePublicKey(*key_, *other.key_); }

Result<SshKey> SshKey::FromPublicBlob(std::span<const std::uint8_t> blob) {
    auto key = ReadPublicBlob(blob);
    if (!key) return std::move(key).error();
    return KeyAccess::Wrap(std::move(*key));
}

Result<SecureBytes> SshKey::PrivateBlob() const { return varnel::PrivateBlob(*key_); }

Result<SshKey> SshKey::FromPrivateBlob(KeyAlgorithm algorithm, std::span<const std::uint8_t> blob) {
    // The blob is read by the rules of the given algorithm, and the cast holds because of the
    // static_assert above.
    auto key = ReadPrivateBlob(static_cast<KeyKind>(algorithm), blob);
    if (!key) return std::move(key).error();
    // Reading shows that the fields are there; this check of the key itself comes before a value
    // is made, so a key that fails it is not handed out.
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    return KeyAccess::Wrap(std::move(*key));
}

namespace {

DigestKind ModelDigest(Digest digest) noexcept {
    switch (digest) {
        case Digest::Md5:
            return DigestKind::Md5;
        case Digest::Sha1:
            return DigestKind::Sha1;
        case Digest::Sha256:
            break;
    }
    // Sha256 and any value outside the enum end here, so the function returns on every path.
    return DigestKind::Sha256;
}

std::string Hex(std::span<const std::uint8_t> bytes, bool colons) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits and a colon for each byte: a 16-byte MD5 digest reserves 48 and uses 47, as the
    // first byte has no colon before it.
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (colons && !text.empty()) text.push_back(':');
        // The high half comes first: 0xa5 gives digit 10, 'a', then digit 5, '5'.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

// Drops the padding, as OpenSSH does in its fingerprints: a 32-byte SHA-256 digest encodes to 44
// characters with one '=', which leaves 43.
std::string UnpaddedBase64(std::span<const std::uint8_t> bytes) {
    std::string text = Base64EncodeToString(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

}  // namespace

std::string KeyFingerprint::ToString() const {
    switch (digest) {
        case Digest::Md5:
            return "MD5:" + Hex(bytes, true);
        case Digest::Sha1:
            return "SHA1:" + UnpaddedBase64(bytes);
        case Digest::Sha256:
            break;
    }
    return "SHA256:" + UnpaddedBase64(bytes);
}

std::string KeyFingerprint::ToHex() const { return Hex(bytes, false); }

KeyFingerprint GetFingerprint(const SshKey& key, Digest digest) {
    return KeyFingerprint{digest, varnel::Fingerprint(KeyAccess::Model(key), ModelDigest(digest))};
}

std::string BubbleBabble(const SshKey& key) { return varnel::BubbleBabble(KeyAccess::Model(key)); }

// Hashes the blob as given without parsing it, so it also serves for key types the model cannot
// read.
KeyFingerprint GetFingerprint(std::span<const std::uint8_t> public_blob, Digest digest) {
    return KeyFingerprint{digest, DigestBytes(ModelDigest(digest), public_blob)};
}

std::string BubbleBabble(std::span<const std::uint8_t> public_blob) {
    return BubbleBabbleEncode(DigestBytes(DigestKind::Sha1, public_blob));
}

std::string OpenSshPublicLine(const SshKey& key, bool with_comment) {
    return with_comment ? OpenSshLineWithComment(KeyAccess::Model(key)) : OpenSshLine(KeyAccess::Model(key));
}

Result<SshKey> ParseOpenSshPublicLine(std::string_view line) {
    auto key = ReadOpenSshLine(line);
    if (!key) return std::move(key).error();
    return KeyAccess::Wrap(std::move(*key));
}

Result<SshKey> GenerateKey(const KeySpec& spec) {
    // The first row of the algorithm does the generating, and the wanted size is passed on for
    // that row to judge.
    const KeyType* row = FirstKeyTypeOf(static_cast<KeyKind>(spec.algorithm));
    if (row == nullptr) return MakeError(Reason::UnsupportedKeyType);
    // Zero in the spec means no size was chosen; the row then gets an empty optional rather than a
    // size of 0.
    const std::optional<int> bits = spec.bits == 0 ? std::nullopt : std::optional<int>(spec.bits);
    // Refused rather than ignored, so a caller does not get a key without the exponent that was
    // asked for. It also makes the call through the pointer below valid, since a nonzero exponent
    // gets past here only with a non-null one.
    if (spec.rsa_exponent != 0 && row->generate_with_exponent == nullptr)
        return MakeError(Reason::InvalidArgument, "only RSA keys take a public exponent");
    auto key =
        spec.rsa_exponent != 0 ? row->generate_with_exponent(bits, spec.rsa_exponent) : row->generate(bits);
    if (!key) return std::move(key).error();
    key->comment = spec.comment;
    return KeyAccess::Wrap(std::move(*key));
}

}  // namespace varnel
