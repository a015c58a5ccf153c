#include <varnel/files.hpp>
#include <varnel/key_files.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "api/key_access.hpp"
#include "formats/private/key_file_facts.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/public/key_list.hpp"
#include "formats/public/openssh_line.hpp"
#include "formats/public/pem_public.hpp"
#include "formats/public/public_key_file.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "formats/public/xml_key.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

struct FormatNameRow {
    PrivateFormat format;
    std::string_view name;
};

constexpr std::array<FormatNameRow, 12> kFormatNames{{
    {PrivateFormat::Unknown, "unknown"},
    {PrivateFormat::Pem, "pem"},
    {PrivateFormat::Pkcs8, "pkcs8"},
    {PrivateFormat::Pkcs8Der, "pkcs8-der"},
    {PrivateFormat::Pkcs12, "pkcs12"},
    {PrivateFormat::OpenSsh, "openssh"},
    {PrivateFormat::Ssh1, "ssh1"},
    {PrivateFormat::Ppk1, "ppk1"},
    {PrivateFormat::Ppk2, "ppk2"},
    {PrivateFormat::Ppk3, "ppk3"},
    {PrivateFormat::VanDyke, "vandyke"},
    {PrivateFormat::SshCom, "sshcom"},
}};

KeyFileInfo ToInfo(KeyFileFacts facts) {
    KeyFileInfo info;
    info.format = facts.format;
    info.encrypted = facts.encrypted;
    info.cipher = std::move(facts.cipher);
    info.kdf = std::move(facts.kdf);
    info.kdf_cost = std::move(facts.kdf_cost);
    info.comment = std::move(facts.comment);
    if (facts.public_key) info.public_key = KeyAccess::Wrap(std::move(*facts.public_key));
    return info;
}

// A text no reader knew gets what it looks like as its reason's detail
// (the most precise words known: the PEM block's label before the crypto
// library's "a certificate").
Error Described(Error error, std::span<const std::uint8_t> bytes) {
    if (error.reason != Reason::NotKeyFile) return error;
    if (std::string looks = DescribeUnknownText(bytes); !looks.empty()) error.detail = std::move(looks);
    return error;
}

Error WithFile(Error error, const KeyFileInfo& info) {
    error.file = std::make_shared<const KeyFileInfo>(info);
    return error;
}

// The first piece of an input, from which its kind is told: every form's
// first line fits in it unless the line is past the key line limit.
constexpr std::size_t kFirstPieceBytes = std::size_t{64} * 1024;
// The start of an input looked at for binary data: as much as a message
// about an unknown file describes.
constexpr std::size_t kJudgedHeadBytes = 4096;

constexpr std::string_view kTooLarge = "a key file larger than 10 MiB";

// The binary key formats' first bytes: DER (PKCS#8, PKCS#12) starts with a
// SEQUENCE, an SSH1 key file and an unarmoured OpenSSH key with their
// identification strings, which end in a NUL.
constexpr std::uint8_t kDerSequence = 0x30;
constexpr std::string_view kSsh1Identification{"SSH PRIVATE KEY FILE FORMAT 1.1\n\0", 33};
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};
// What starts the text formats' armour: PEM (OpenSSH, PKCS#8, PKCS#1, ...),
// RFC 4716 and the SSH.com and VanDyke files, PuTTY files.
constexpr std::array<std::string_view, 3> kTextStarts{"-----BEGIN ", "---- BEGIN ", "PuTTY-User-Key-File-"};

std::string_view AsText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the first piece of an input already shows that no reader takes
// it: a NUL byte near its start before any text format's armour, in no
// binary format and no public key form. Every text format is text up to
// its armour, and the readers of key lines and public key files judge by
// these first lines; so the rest of such an input need not be read.
bool ProvedNoKeyFile(std::span<const std::uint8_t> first) {
    const std::string_view head = AsText(first.first(std::min(first.size(), kJudgedHeadBytes)));
    const std::size_t nul = head.find('\0');
    if (nul == std::string_view::npos) return false;
    if (static_cast<std::uint8_t>(head.front()) == kDerSequence || head.starts_with(kSsh1Identification) ||
        head.starts_with(kOpenSshMagic))
        return false;
    const std::string_view before = head.substr(0, nul);
    for (const std::string_view start : kTextStarts) {
        if (before.find(start) != std::string_view::npos) return false;
    }
    return !SniffPublicKeyForm(first);
}

// Reads into `bytes` (which holds what was read before) until it holds
// `room` bytes or the input ends, growing it as it fills: from `hint` bytes,
// doubling up to `room`. True when the input ended.
Result<bool> ReadInto(InputFile& in, SecureBytes& bytes, std::size_t hint, std::size_t room) {
    std::size_t size = bytes.size();
    std::size_t next = std::max(std::min(hint, room), size);
    for (;;) {
        if (size == bytes.size()) {
            if (size >= room) return false;
            // Growth copies into a new buffer; the old one is wiped as it is
            // released.
            bytes.resize(next);
            next = std::min(std::max(2 * next, kFirstPieceBytes), room);
        }
        auto n = in.Read(std::span(bytes.data() + size, bytes.size() - size));
        if (!n) {
            bytes.resize(size);
            return std::move(n).error();
        }
        if (*n == 0) {
            bytes.resize(size);
            return true;
        }
        size += *n;
    }
}

PublicKeyEntry EntryOf(std::size_t line, KeyLine&& read) {
    std::string comment = read.key.comment;
    std::optional<Bytes> certificate;
    if (!read.certificate.empty()) certificate = std::move(read.certificate);
    return PublicKeyEntry{line,
                          KeyAccess::Wrap(std::move(read.key)),
                          std::move(comment),
                          std::move(read.options),
                          std::move(read.hosts),
                          std::move(read.marker),
                          std::move(certificate)};
}

Result<SecureBytes> ReadKeyFile(std::string_view path) {
    auto in = InputFile::Open(path);
    if (!in) return std::move(in).error();
    auto input = ReadKeyInput(*in);
    if (!input) return std::move(input).error();
    return std::move(input->bytes);
}

}  // namespace

struct PublicKeyReader::State {
    explicit State(Callback callback)
        : reader([callback = std::move(callback)](std::size_t line, Result<KeyLine>&& outcome) {
              if (!outcome)
                  callback(line, std::move(outcome).error());
              else
                  callback(line, EntryOf(line, std::move(*outcome)));
          }) {}
    KeyListReader reader;
};

PublicKeyReader::PublicKeyReader(Callback callback) : state_(std::make_unique<State>(std::move(callback))) {}
PublicKeyReader::PublicKeyReader(PublicKeyReader&&) noexcept = default;
PublicKeyReader& PublicKeyReader::operator=(PublicKeyReader&&) noexcept = default;
PublicKeyReader::~PublicKeyReader() = default;

void PublicKeyReader::Feed(std::span<const std::uint8_t> bytes) { state_->reader.Feed(bytes); }
void PublicKeyReader::Finish() { state_->reader.Finish(); }

Result<KeyInput> ReadKeyInput(InputFile& in, PublicKeyReader* lines) {
    const std::optional<std::uint64_t> size = in.Size();
    // Key lines have no bound: only their first piece tells them.
    const bool too_large = size && *size > kMaxKeyFileBytes;
    if (too_large && lines == nullptr) return MakeError(Reason::LimitExceeded, std::string(kTooLarge));
    // One byte past the limit tells an input of exactly the limit from a
    // larger one; a regular file's buffer is sized to it (and a byte more,
    // which tells it did not grow).
    const std::size_t room = kMaxKeyFileBytes + 1;
    const std::size_t expected = size && !too_large ? static_cast<std::size_t>(*size) + 1 : room;

    KeyInput input;
    SecureBytes& bytes = input.bytes;
    const std::size_t first = std::min(expected, kFirstPieceBytes);
    auto ended = ReadInto(in, bytes, first, first);
    if (!ended) return std::move(ended).error();
    if (bytes.empty()) return MakeError(Reason::EmptyFile);

    if (lines != nullptr && IsPublicKeyLines(bytes)) {
        lines->Feed(bytes);
        bytes = SecureBytes();
        input.listed = true;
        if (!*ended) {
            // Key lines are public: the pieces need no wiping.
            const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kFirstPieceBytes);
            for (;;) {
                auto n = in.Read(std::span(piece.get(), kFirstPieceBytes));
                if (!n) return std::move(n).error();
                if (*n == 0) break;
                lines->Feed(std::span(piece.get(), *n));
            }
        }
        lines->Finish();
        return input;
    }
    if (too_large) return MakeError(Reason::LimitExceeded, std::string(kTooLarge));
    if (ProvedNoKeyFile(bytes)) return MakeError(Reason::NotKeyFile, "binary data");
    if (!*ended) {
        ended = ReadInto(in, bytes, expected, room);
        if (!ended) return std::move(ended).error();
        if (bytes.size() > kMaxKeyFileBytes) return MakeError(Reason::LimitExceeded, std::string(kTooLarge));
    }
    return input;
}

std::string_view FormatName(PrivateFormat format) noexcept {
    for (const FormatNameRow& row : kFormatNames) {
        if (row.format == format) return row.name;
    }
    return "unknown";
}

std::optional<PrivateFormat> PrivateFormatFromName(std::string_view name) noexcept {
    if (name == "ppk") return PrivateFormat::Ppk3;
    for (const FormatNameRow& row : kFormatNames) {
        if (row.name == name && row.format != PrivateFormat::Unknown) return row.format;
    }
    return std::nullopt;
}

// The load stage is run without a pass phrase: a clear file gives its key
// (and so its public half and comment), an encrypted one stops at
// PassphraseMissing before any key derivation, and then its format's header
// tells the rest.
Result<KeyFileInfo> InspectKeyBytes(std::span<const std::uint8_t> bytes) {
    KeySource stage = KeySource::None;
    auto loaded = ReadPrivateKeyFile(bytes, false, {}, &stage);
    if (loaded) return ToInfo(ClearKeyFacts(bytes, stage, loaded->key));
    if (loaded.reason() != Reason::PassphraseMissing) return Described(std::move(loaded).error(), bytes);
    return ToInfo(EncryptedKeyFacts(bytes, stage));
}

Result<KeyFileInfo> InspectKeyFile(std::string_view path) {
    auto bytes = ReadKeyFile(path);
    if (!bytes) return std::move(bytes).error();
    return InspectKeyBytes(*bytes);
}

Result<PrivateKeyRead> ReadPrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase,
                                      TextOrigin origin) {
    const bool given_text = origin == TextOrigin::Given;
    KeySource stage = KeySource::None;
    auto loaded = ReadPrivateKeyFile(bytes, given_text, {}, &stage);
    if (loaded) {
        KeyFileInfo info = ToInfo(ClearKeyFacts(bytes, stage, loaded->key));
        return PrivateKeyRead{KeyAccess::Wrap(std::move(loaded->key)), std::move(info)};
    }
    if (loaded.reason() != Reason::PassphraseMissing) {
        // A format that was known (a key the crypto library read but of a
        // type the component does not hold, say) is told with the reason.
        if (stage == KeySource::None) return std::move(loaded).error();
        KeyFileInfo info;
        info.format = FormatOfText(bytes, stage);
        return WithFile(std::move(loaded).error(), info);
    }

    const KeyFileInfo info = ToInfo(EncryptedKeyFacts(bytes, stage));
    std::optional<SecureString> given;
    if (passphrase) given = passphrase(info);
    if (!given || given->empty()) return WithFile(std::move(loaded).error(), info);
    loaded = ReadPrivateKeyFile(bytes, given_text, *given, &stage);
    if (!loaded) return WithFile(std::move(loaded).error(), info);
    return PrivateKeyRead{KeyAccess::Wrap(std::move(loaded->key)), info};
}

Result<SshKey> ParsePrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase) {
    auto read = ReadPrivateKey(bytes, passphrase);
    if (!read) return std::move(read).error();
    return std::move(read->key);
}

Result<SshKey> LoadPrivateKey(std::string_view path, const PassphraseSource& passphrase) {
    auto bytes = ReadKeyFile(path);
    if (!bytes) return std::move(bytes).error();
    return ParsePrivateKey(*bytes, passphrase);
}

Result<SecureBytes> EncodePrivateKey(const SshKey& key, const WriteOptions& options) {
    const Key& model = KeyAccess::Model(key);
    if (!model.type().is_complete(model)) return MakeError(Reason::NoPrivateKey);
    const PrivateWriteParams params{
        options.bcrypt_rounds,      options.argon2_memory_kib,          options.argon2_passes,
        options.argon2_parallelism, options.argon2_target_milliseconds, options.pem_cipher};
    auto text = PrivateKeyFileText(KeyAccess::Model(key), options.format, options.passphrase, params);
    if (!text) return std::move(text).error();
    return SecureBytes(text->begin(), text->end());
}

Outcome SavePrivateKey(std::string_view path, const SshKey& key, const WriteOptions& options) {
    auto bytes = EncodePrivateKey(key, options);
    if (!bytes) return std::move(bytes).error();
    return WriteFileAtomically(path, *bytes, FilePermissions::OwnerOnly, options.replace);
}

Result<std::string> EncodePublicKey(const SshKey& key, PublicFormat form) {
    const Key& model = KeyAccess::Model(key);
    switch (form) {
        case PublicFormat::OpenSsh:
            return OpenSshLineWithComment(model) + '\n';
        case PublicFormat::Rfc4716:
            return Ssh2PublicKeyFile(PublicBlob(model), model.comment);
        case PublicFormat::Pem: {
            auto text = PemPublicKeyText(model);
            if (!text) return MakeError(Reason::Failed, "PEM public key writer");
            return std::move(*text);
        }
        case PublicFormat::Ssh1: {
            auto line = Ssh1PublicKeyLine(model);
            if (!line) return std::move(line).error();
            if (!model.comment.empty()) *line += ' ' + model.comment;
            return std::move(*line) + '\n';
        }
        case PublicFormat::Xml: {
            auto xml = XmlOfKey(model, false);
            if (!xml) return std::move(xml).error();
            return std::string(xml->begin(), xml->end()) + '\n';
        }
    }
    return MakeError(Reason::InvalidArgument, "public key form");
}

Outcome SavePublicKey(std::string_view path, const SshKey& key, PublicFormat form, bool replace) {
    auto text = EncodePublicKey(key, form);
    if (!text) return std::move(text).error();
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    return WriteFileAtomically(path, std::span(data, text->size()), FilePermissions::WorldRead, replace);
}

Result<SecureString> EncodeXmlKey(const SshKey& key, bool include_private) {
    const Key& model = KeyAccess::Model(key);
    auto xml = XmlOfKey(model, include_private);
    if (xml && include_private && !model.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    return xml;
}

Result<SshKey> ParseXmlKey(std::string_view xml) {
    auto key = ReadXmlKey(xml);
    if (!key) return std::move(key).error();
    if (auto checked = CheckKey(*key); !checked) return std::move(checked).error();
    return KeyAccess::Wrap(std::move(*key));
}

Result<SshKey> ParsePublicKey(std::span<const std::uint8_t> bytes) {
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    return KeyAccess::Wrap(std::move(text->key));
}

Result<PublicKeyRead> ReadPublicKey(std::span<const std::uint8_t> bytes) {
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    return PublicKeyRead{KeyAccess::Wrap(std::move(text->key)), std::string(PublicKeyFormName(text->form))};
}

bool IsPublicKeyText(std::span<const std::uint8_t> bytes) { return SniffPublicKeyForm(bytes).has_value(); }

bool IsPublicKeyLines(std::span<const std::uint8_t> bytes) {
    const auto form = SniffPublicKeyForm(bytes);
    return form == PublicKeyForm::OpenSsh || form == PublicKeyForm::Ssh1;
}

std::string DescribeKeyText(std::span<const std::uint8_t> bytes) { return DescribeUnknownText(bytes); }

namespace {

// The reader's call back for a list: entries and problems kept apart.
PublicKeyReader ListReader(PublicKeyList& list) {
    return PublicKeyReader([&list](std::size_t line, Result<PublicKeyEntry>&& entry) {
        if (entry)
            list.Add(std::move(*entry));
        else
            list.AddProblem({line, std::move(entry).error()});
    });
}

}  // namespace

Result<PublicKeyList> ParsePublicKeys(std::span<const std::uint8_t> bytes) {
    PublicKeyList list;
    if (IsPublicKeyLines(bytes)) {
        PublicKeyReader reader = ListReader(list);
        reader.Feed(bytes);
        reader.Finish();
        return list;
    }
    auto text = ReadPublicKeyText(bytes);
    if (!text) return std::move(text).error();
    std::string comment = text->key.comment;
    list.Add(PublicKeyEntry{0, KeyAccess::Wrap(std::move(text->key)), std::move(comment), {}, {}, {}, {}});
    return list;
}

Result<PublicKeyList> LoadPublicKeys(std::string_view path) {
    auto in = InputFile::Open(path);
    if (!in) return std::move(in).error();
    PublicKeyList list;
    PublicKeyReader reader = ListReader(list);
    auto input = ReadKeyInput(*in, &reader);
    if (!input) return std::move(input).error();
    if (input->listed) return list;
    return ParsePublicKeys(input->bytes);
}

}  // namespace varnel
