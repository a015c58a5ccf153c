#include "formats/private/load_cascade.hpp"

#include <array>

#include "crypto/kdf_budget.hpp"
#include "formats/private/key_text.hpp"
#include "formats/private/openssh_key.hpp"
#include "formats/private/pem_fast.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty_key.hpp"
#include "formats/private/ssh1_key.hpp"
#include "formats/private/sshcom_key.hpp"
#include "formats/private/vandyke_key.hpp"

namespace varnel {
namespace {

// The component's own readers, in the order Load offers them the loaded
// text. Each sees the same read-only view; a reader that does not recognise
// its format says NotKeyFile and the next one is asked, any other answer is
// the answer of Load.
using OwnReader = Result<Key> (*)(const KeyText&, std::string_view);

struct OwnFormat {
    OwnReader read;
    KeySource source;
};

// The work limits of the key derivations Load runs: the readers' own
// ceilings, except in a fuzzing build (the fuzz preset defines
// FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION), where an input asking for a
// costly derivation would use up the fuzzer's time limit for one input and
// teach it nothing: there Load takes what the readers' own harnesses take
// (one bcrypt round; Argon2 as cheap as the cheapest PPK v3 fixture).
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
constexpr OpenSshReadOptions kOpenSshLimits{.max_rounds = 1};
constexpr PuttyLimits kPuttyLimits{
    .argon2_memory_kib = 1024,
    .argon2_passes = 2,
    .argon2_parallelism = 2,
    .argon2_work_kib = 2048,
};
#else
constexpr OpenSshReadOptions kOpenSshLimits{};
constexpr PuttyLimits kPuttyLimits{};
#endif

// The PuTTY reader takes the line rule as a flag of its own.
Result<Key> ReadPutty(const KeyText& text, std::string_view passphrase) {
    return ReadPuttyPrivateKey(text.bytes, text.ends_with_line_end, passphrase, kPuttyLimits);
}

// The OpenSSH reader takes its limits as options of its own.
Result<Key> ReadOpenSsh(const KeyText& text, std::string_view passphrase) {
    return ReadOpenSshPrivateKey(text, passphrase, kOpenSshLimits);
}

constexpr std::array<OwnFormat, 5> kOwnFormats{{
    {ReadOpenSsh, KeySource::OpenSsh},
    {ReadSsh1PrivateKey, KeySource::Ssh1},
    {ReadPutty, KeySource::Putty},
    {ReadVanDykePrivateKey, KeySource::VanDyke},
    {ReadSshComPrivateKey, KeySource::SshCom},
}};

Result<LoadedKey> Loaded(Key key, KeySource source) {
    if (auto checked = CheckKey(key); !checked) return std::move(checked).error();
    return LoadedKey{std::move(key), source};
}

}  // namespace

bool IsForeignFormat(KeySource source) noexcept {
    return source == KeySource::Putty || source == KeySource::VanDyke || source == KeySource::SshCom;
}

Result<LoadedKey> LoadPrivateKey(std::span<const std::uint8_t> text, bool in_place_of_name,
                                 std::string_view passphrase, KeySource* stage) {
    KeySource ignored = KeySource::None;
    KeySource& decided_by = stage != nullptr ? *stage : ignored;
    decided_by = KeySource::None;
    // One budget of key-derivation work for everything this load runs.
    const kdf::LoadScope budget;
    if (auto armour = CheckPemArmour(text); !armour) return std::move(armour).error();
    // The common PEM forms without the library's decoders: the key the
    // library would read, or nothing and the library's stage as before. It
    // reads the block the library would be handed, a certificate or other
    // blocks before it aside.
    Error refused = MakeError(Reason::Failed);
    if (auto fast = ReadPemFast(PemKeyBlock(text), passphrase, &refused)) {
        decided_by = KeySource::Pem;
        return Loaded(std::move(*fast), KeySource::Pem);
    }
    if (refused.reason != Reason::Failed) return refused;
    auto library = ReadPemPkcsPrivateKey(text, passphrase);
    if (library) {
        decided_by = library->source;
        auto key = FromPkey(library->key.get(), true);
        if (!key) return std::move(key).error();
        return Loaded(std::move(*key), library->source);
    }
    // What the library's stage learnt about a text it did not take (a public
    // key, a certificate) is kept for when no reader takes it either.
    Error unrecognised = std::move(library).error();
    if (unrecognised.reason != Reason::NotKeyFile) return unrecognised;

    // The cascade's rule: a reader that did not recognise the text
    // (NotKeyFile) lets the next one try; any other outcome ends it, with the
    // key or with that reader's reason.
    const KeyText view{text, in_place_of_name};
    for (const auto& format : kOwnFormats) {
        auto key = format.read(view, passphrase);
        if (!key && key.reason() == Reason::NotKeyFile) continue;
        decided_by = format.source;
        if (!key) return std::move(key).error();
        return Loaded(std::move(*key), format.source);
    }
    return unrecognised;
}

Result<LoadedKey> ReadPrivateKeyFile(std::span<const std::uint8_t> text, bool in_place_of_name,
                                     std::string_view passphrase, KeySource* stage) {
    auto loaded = LoadPrivateKey(text, in_place_of_name, passphrase, stage);
    if (loaded || loaded.reason() != Reason::NotKeyFile || !LooksLikePrivateKeyInfoDer(text)) return loaded;
    if (stage != nullptr) *stage = KeySource::Pkcs8Der;
    auto pkey = ReadClearPkcs8DerKey(text);
    if (!pkey) {
        if (pkey.reason() == Reason::NotKeyFile) return MakeError(Reason::Damaged, "DER PKCS#8 private key");
        return std::move(pkey).error();
    }
    auto key = FromPkey(pkey->get(), true);
    if (!key) return std::move(key).error();
    return Loaded(std::move(*key), KeySource::Pkcs8Der);
}

}  // namespace varnel
