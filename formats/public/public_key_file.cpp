#include "formats/public/public_key_file.hpp"

#include <algorithm>

#include "formats/public/key_list.hpp"
#include "formats/public/pem_public.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/text_fields.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::string_view kPemPublicBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemRsaPublicBegin = "-----BEGIN RSA PUBLIC KEY-----";
constexpr std::string_view kPemArmour = "-----BEGIN ";
// Lines that hold something looked at for the first key line of a list; a
// text with none among them is no list (a binary file is judged on a few
// lines, not walked to its end).
constexpr std::size_t kSniffLines = 16;

// Whether the crypto library's PEM readers could find a block at all: they
// read every line of the text looking for one, which for megabytes of
// binary data costs fifty times the search.
bool HasPemArmour(std::span<const std::uint8_t> text) noexcept {
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    return view.find(kPemArmour) != std::string_view::npos;
}

// The first line that is neither blank nor a comment. A text whose first
// line runs past the longest key line, or holds a NUL byte, is binary data
// and has none: it is judged by its first 64 KiB, not walked to its end.
std::string_view FirstMeaningfulLine(std::span<const std::uint8_t> text) {
    const std::string_view start(reinterpret_cast<const char*>(text.data()),
                                 std::min(text.size(), kMaxKeyListLine + 1));
    const std::size_t end = start.find('\n');
    const std::string_view head = start.substr(0, end);
    if (end == std::string_view::npos && head.size() > kMaxKeyListLine) return {};
    if (head.find('\0') != std::string_view::npos) return {};
    ByteReader in(text);
    std::string_view line;
    while (in.ReadLine(line)) {
        const std::string_view trimmed = TrimBlanks(line);
        if (!trimmed.empty() && trimmed.front() != '#') return trimmed;
    }
    return {};
}

Result<PublicKeyText> PublicOfPkey(const ossl::Pkey& pkey, PublicKeyForm form) {
    auto key = FromPkey(pkey.get(), false);
    if (!key) return std::move(key).error();
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    return PublicKeyText{std::move(*key), form};
}

}  // namespace

std::string_view PublicKeyFormName(PublicKeyForm form) noexcept {
    switch (form) {
        case PublicKeyForm::Pem:
            return "public-pem";
        case PublicKeyForm::RsaPem:
            return "public-pkcs1";
        case PublicKeyForm::Rfc4716:
            return "rfc4716";
        case PublicKeyForm::OpenSsh:
            return "openssh";
        case PublicKeyForm::Ssh1:
            return "ssh1-public";
    }
    return "unknown";
}

std::optional<PublicKeyForm> SniffPublicKeyForm(std::span<const std::uint8_t> text) {
    text = WithoutBom(text);
    const std::string_view first = FirstMeaningfulLine(text);
    if (first == kPemPublicBegin) return PublicKeyForm::Pem;
    if (first == kPemRsaPublicBegin) return PublicKeyForm::RsaPem;
    if (first == kSsh2PublicBegin) return PublicKeyForm::Rfc4716;
    // A list whose first lines hold no key it can read (a damaged line, a
    // type of another program) is still a list: its first key line, among
    // the first few that hold something, tells its form. Binary data (no
    // first line) and what lies past those lines are not looked at.
    if (first.empty()) return std::nullopt;
    ByteReader in(text.first(std::min(text.size(), kSniffLines * kMaxKeyListLine)));
    std::string_view line;
    for (std::size_t seen = 0; seen < kSniffLines && in.ReadLine(line);) {
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        ++seen;
        if (LooksLikeKeyLine(trimmed))
            return LooksLikeSsh1PublicLine(trimmed) ? PublicKeyForm::Ssh1 : PublicKeyForm::OpenSsh;
    }
    return std::nullopt;
}

// A PEM block is looked for anywhere in the text, as the crypto library's
// reader does (text before it is passed over), "RSA PUBLIC KEY" first
// because the library's PUBLIC KEY reader takes that block too; the other
// forms by the text's first line.
Result<PublicKeyText> ReadPublicKeyText(std::span<const std::uint8_t> text) {
    text = WithoutBom(text);
    if (HasPemArmour(text)) {
        if (const ossl::Pkey pkey = ReadPemRsaPublicKey(text))
            return PublicOfPkey(pkey, PublicKeyForm::RsaPem);
        if (const ossl::Pkey pkey = ReadPemPublicKey(text)) return PublicOfPkey(pkey, PublicKeyForm::Pem);
    }
    const auto form = SniffPublicKeyForm(text);
    if (!form || *form == PublicKeyForm::Pem || *form == PublicKeyForm::RsaPem)
        return form ? MakeError(Reason::Damaged, "a PEM block that does not decode")
                    : MakeError(Reason::NotKeyFile);
    if (*form == PublicKeyForm::Rfc4716) {
        auto key = ReadSsh2PublicKeyFile(text);
        if (!key) return std::move(key).error();
        return PublicKeyText{std::move(*key), *form};
    }
    auto line = ReadKeyLine(FirstMeaningfulLine(text));
    if (!line || !*line) return line ? std::move(*line).error() : MakeError(Reason::NotKeyFile);
    return PublicKeyText{std::move((*line)->key), *form};
}

}  // namespace varnel
