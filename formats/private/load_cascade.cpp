#include "formats/private/load_cascade.hpp"

#include <array>
#include <optional>

#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty_key.hpp"
#include "formats/private/ssh1_key.hpp"
#include "formats/private/sshcom_key.hpp"
#include "formats/private/vandyke_key.hpp"

namespace varnel {
namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr std::uint8_t kTextEnd = 0x00;

// The readers of other products' private key files, in the order Load
// offers them the loaded text.
using ForeignReader = bool (*)(SshBuffer&, std::string_view, std::optional<RsaKey>&, std::optional<DsaKey>&);

struct ForeignFormat {
    ForeignReader read;
    KeySource source;
};

constexpr std::array<ForeignFormat, 2> kForeignFormats{{
    {ReadVanDykePrivateKey, KeySource::VanDyke},
    {ReadSshComPrivateKey, KeySource::SshCom},
}};

Result<LoadedKey> Loaded(Key key, KeySource source) {
    if (auto checked = CheckKey(key); !checked) return std::move(checked).error();
    return LoadedKey{std::move(key), source};
}

// The cascade's rule for a reader that says why: one that did not recognise
// the text (NotKeyFile) lets the next reader try (none); any other outcome
// ends the cascade, with the key or with that reader's reason.
std::optional<Result<LoadedKey>> Decide(Result<Key> read, KeySource source) {
    if (!read && read.reason() == Reason::NotKeyFile) return std::nullopt;
    if (!read) return Result<LoadedKey>(std::move(read).error());
    return Loaded(std::move(*read), source);
}

}  // namespace

bool IsForeignFormat(KeySource source) noexcept {
    return source == KeySource::Putty || source == KeySource::VanDyke || source == KeySource::SshCom;
}

Result<LoadedKey> LoadPrivateKey(std::span<const std::uint8_t> text, bool in_place_of_name,
                                 std::string_view passphrase, KeySource* stage) {
    KeySource ignored = KeySource::None;
    KeySource& failed_at = stage != nullptr ? *stage : ignored;
    failed_at = KeySource::None;
    PemPkcsResult library = ReadPemPkcsPrivateKey(text, passphrase);
    if (library.key) {
        failed_at = library.source;
        auto key = FromPkey(library.key.get(), true);
        if (!key) return std::move(key).error();
        return Loaded(std::move(*key), library.source);
    }

    // The own readers see the text with a line end after a text given in
    // place of a name, and a 0x00 byte after it all.
    SshBuffer loaded;
    loaded.Append(text.data(), text.size());
    if (in_place_of_name) loaded.AppendText(kLineEnd);
    loaded.Append(&kTextEnd, 1);

    {
        SshBuffer copy(loaded);
        if (auto rsa = ReadSsh1PrivateKey(copy, passphrase))
            return Loaded(Key(std::move(*rsa)), KeySource::Ssh1);
    }
    if (auto decided = Decide(ReadPuttyPrivateKey(text, in_place_of_name, passphrase), KeySource::Putty)) {
        failed_at = KeySource::Putty;
        return std::move(*decided);
    }
    for (const auto& format : kForeignFormats) {
        SshBuffer copy(loaded);
        std::optional<RsaKey> rsa;
        std::optional<DsaKey> dsa;
        // A reader that claims success without a key has not read one.
        if (!format.read(copy, passphrase, rsa, dsa) || (!rsa && !dsa)) continue;
        return Loaded(rsa ? Key(std::move(*rsa)) : Key(std::move(*dsa)), format.source);
    }
    return MakeError(Reason::NotKeyFile);
}

}  // namespace varnel
