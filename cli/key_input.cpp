#include "cli/key_input.hpp"

#include <array>
#include <string_view>

#include "api/key_access.hpp"
#include "cli/commands.hpp"
#include "cli/input_file.hpp"
#include "cli/passphrase.hpp"
#include "core/status_map.hpp"
#include "formats/private/key_file_facts.hpp"
#include "formats/public/public_key_file.hpp"

namespace varnel::cli {
namespace {

// The first piece read, from which the kind of file is told: every form's
// first line fits in it unless the line is past the key line limit.
constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;

// The names the command line has always given the formats (the stage that
// read the key).
const char* FormatWord(PrivateFormat format) noexcept {
    switch (format) {
        case PrivateFormat::Pem:
        case PrivateFormat::Pkcs8:
            return "pem";
        case PrivateFormat::Pkcs12:
            return "pkcs12";
        case PrivateFormat::Pkcs8Der:
            return "pkcs8-der";
        case PrivateFormat::OpenSsh:
            return "openssh";
        case PrivateFormat::Ssh1:
            return "ssh1";
        case PrivateFormat::Ppk1:
        case PrivateFormat::Ppk2:
        case PrivateFormat::Ppk3:
            return "putty";
        case PrivateFormat::VanDyke:
            return "vandyke";
        case PrivateFormat::SshCom:
            return "sshcom";
        case PrivateFormat::Unknown:
            break;
    }
    return "unknown";
}

// Load's second success status: PuTTY, VanDyke and SSH.com files.
Status StatusOf(PrivateFormat format) noexcept {
    const std::string_view word = FormatWord(format);
    return word == "putty" || word == "vandyke" || word == "sshcom" ? kOkForeignFormat : kOk;
}

bool IsLibraryFormat(PrivateFormat format) noexcept {
    const std::string_view word = FormatWord(format);
    return word == "pem" || word == "pkcs12" || word == "pkcs8-der";
}

LoadFailure Failure(Error error, KeyFacts facts = {}) {
    return LoadFailure{std::move(error), std::move(facts)};
}

// Reads until `out` holds `limit` bytes or the file ends. LimitExceeded
// when the file goes on past `limit` and `must_end`.
Outcome ReadUpTo(InputFile& in, SecureBytes& out, std::size_t limit, bool must_end) {
    std::array<std::uint8_t, kPieceBytes> piece{};
    while (out.size() < limit) {
        const std::size_t want = std::min(piece.size(), limit - out.size());
        auto n = in.Read(std::span(piece.data(), want));
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    SecureWipe(piece.data(), piece.size());
    if (must_end && out.size() == limit) {
        std::uint8_t extra = 0;
        auto n = in.Read(std::span(&extra, 1));
        if (!n) return std::move(n).error();
        if (*n != 0) return MakeError(Reason::LimitExceeded, "a key file larger than 10 MiB");
    }
    return {};
}

// The rest of a file of key lines, piece by piece through the line reader.
Outcome ListLines(InputFile& in, std::span<const std::uint8_t> first, const KeyLineCallback& on_line) {
    KeyListReader reader(on_line);
    reader.Feed(first);
    std::array<std::uint8_t, kPieceBytes> piece{};
    for (;;) {
        auto n = in.Read(piece);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        reader.Feed(std::span(piece.data(), *n));
    }
    reader.Finish();
    return {};
}

bool IsWrongPassphrase(Reason reason) noexcept {
    return reason == Reason::PassphraseWrong || reason == Reason::PassphraseWrongOrDamaged;
}

// What a text that did not load tells: what it looks like when no reader
// knows it, and the facts of its format's headers.
KeyFacts FactsOf(std::span<const std::uint8_t> text, const Error& error) {
    KeyFacts facts;
    if (error.file) {
        facts.file = *error.file;
        return facts;
    }
    auto inspected = InspectKeyBytes(text);
    if (inspected)
        facts.file = std::move(*inspected);
    else if (inspected.reason() == Reason::NotKeyFile)
        facts.looks_like = inspected.error().detail;
    return facts;
}

// One private key read. The pass phrase source is asked only for an
// encrypted file; when the command needs the public half alone and the file
// keeps it in the clear, it stops the read there (`public_half`).
struct PrivateRead {
    Result<PrivateKeyRead> read = MakeError(Reason::Failed);
    std::optional<KeyFileInfo> public_half;
};

PrivateRead ReadOnce(std::span<const std::uint8_t> text, const std::optional<SecureString>& passphrase,
                     bool public_half_only) {
    PrivateRead out;
    const PassphraseSource source = [&](const KeyFileInfo& info) -> std::optional<SecureString> {
        if (public_half_only && info.public_key) {
            out.public_half = info;
            return std::nullopt;
        }
        return passphrase;
    };
    out.read = ReadPrivateKey(text, source);
    return out;
}

// The detail of a PassphraseMissing after every try at the prompt was
// empty.
constexpr std::string_view kNothingEntered = "nothing entered";

// Asked on the terminal, up to kPassphraseTries times while the answer is
// wrong or empty; the end of input stops asking.
Result<PrivateKeyRead> AskAndLoad(const std::string& file, std::span<const std::uint8_t> text,
                                  Error missing) {
    bool answered = false;
    for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
        const std::optional<SecureString> asked = PromptLine("Enter pass phrase for " + file + ": ");
        if (!asked) return missing;
        if (asked->empty()) {
            if (attempt + 1 < kPassphraseTries)
                Complain(file, "the file is encrypted: enter its pass phrase");
            if (!answered) missing = MakeError(Reason::PassphraseMissing, std::string(kNothingEntered));
            continue;
        }
        answered = true;
        PrivateRead once = ReadOnce(text, asked, false);
        if (once.read || !IsWrongPassphrase(once.read.reason())) return std::move(once.read);
        if (attempt + 1 < kPassphraseTries) Complain(file, "wrong pass phrase; try again");
        missing = std::move(once.read).error();
    }
    return missing;
}

Key ModelOf(SshKey key) { return std::move(KeyAccess::Model(key)); }

Result<FileKey> LoadPrivate(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options) {
    // A pass phrase given is used: the caller wants the file opened.
    PrivateRead once = ReadOnce(text, options.passphrase, options.public_half_only && !options.passphrase);
    if (once.public_half) {
        KeyFileInfo& info = *once.public_half;
        FileKey key{
            ModelOf(*info.public_key), FormatWord(info.format), StatusOf(info.format), {}, info, true};
        return key;
    }
    Result<PrivateKeyRead> read = std::move(once.read);
    if (!read && read.reason() == Reason::PassphraseMissing && !options.passphrase && options.may_prompt &&
        CanPrompt())
        read = AskAndLoad(file, text, std::move(read).error());
    if (!read) return std::move(read).error();
    const PrivateFormat format = read->info.format;
    return FileKey{ModelOf(std::move(read->key)),
                   FormatWord(format),
                   StatusOf(format),
                   {},
                   std::move(read->info),
                   false};
}

Result<FileKey> LoadPublic(std::span<const std::uint8_t> text) {
    auto read = ReadPublicKeyText(text);
    if (!read) return std::move(read).error();
    return FileKey{std::move(read->key), std::string(PublicKeyFormName(read->form)), kOk, {}, {}, false};
}

KeyFileOutcome FromResult(Result<FileKey> read, std::span<const std::uint8_t> text) {
    KeyFileOutcome outcome;
    if (read) {
        if (!read->key.HasPrivate() && !read->file) read->looks_like = DescribeUnknownText(text);
        outcome.key = std::move(*read);
    } else {
        KeyFacts facts = FactsOf(text, read.error());
        outcome.failure = Failure(std::move(read).error(), std::move(facts));
    }
    return outcome;
}

}  // namespace

std::string KeyFacts::key_type() const {
    return file && file->public_key ? std::string(file->public_key->TypeName()) : std::string();
}

SshKey ToValue(Key key) { return KeyAccess::Wrap(std::move(key)); }

Status LoadFailure::status() const noexcept { return LoadStatus(error, library_stage); }

std::string LoadFailure::Message() const {
    switch (error.reason) {
        case Reason::NotKeyFile: {
            std::string text = "not a key file";
            if (!facts.looks_like.empty()) text += " (" + facts.looks_like + ")";
            if (facts.looks_like.ends_with("public key")) text += "; use `varnel info` on it";
            return text;
        }
        case Reason::PassphraseMissing: {
            if (error.detail == kNothingEntered) return "encrypted; no pass phrase was entered";
            std::string detail = facts.file ? facts.file->cipher : std::string();
            if (facts.file && !facts.file->kdf.empty())
                detail += (detail.empty() ? "" : ", ") + facts.file->kdf;
            if (detail.empty()) detail = error.detail;
            return "encrypted" + (detail.empty() ? std::string() : " (" + detail + ")") +
                   "; no pass phrase given: use --passphrase-file, VARNEL_PASSPHRASE, or run it on a "
                   "terminal";
        }
        default:
            return error.Describe();
    }
}

KeyFileOutcome ReadKeyFile(const std::string& file, const LoadOptions& options,
                           const KeyLineCallback* on_line) {
    auto opened = InputFile::Open(file);
    if (!opened) return KeyFileOutcome{std::nullopt, Failure(std::move(opened).error()), false};
    InputFile& in = *opened;

    SecureBytes text;
    if (auto read = ReadUpTo(in, text, kPieceBytes, false); !read)
        return KeyFileOutcome{std::nullopt, Failure(std::move(read).error()), false};
    if (text.empty()) return KeyFileOutcome{std::nullopt, Failure(MakeError(Reason::EmptyFile)), false};

    const auto form = SniffPublicKeyForm(text);
    const bool lines = form && (*form == PublicKeyForm::OpenSsh || *form == PublicKeyForm::Ssh1);
    if (lines && on_line != nullptr) {
        KeyFileOutcome outcome;
        outcome.listed = true;
        if (auto listed = ListLines(in, text, *on_line); !listed)
            outcome.failure = Failure(std::move(listed).error());
        return outcome;
    }
    if (auto read = ReadUpTo(in, text, kMaxKeyFileBytes, true); !read)
        return KeyFileOutcome{std::nullopt, Failure(std::move(read).error()), false};
    return ReadKeyBytes(file, text, options);
}

KeyFileOutcome ReadKeyBytes(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options) {
    if (text.empty()) return KeyFileOutcome{std::nullopt, Failure(MakeError(Reason::EmptyFile)), false};
    if (SniffPublicKeyForm(text)) return FromResult(LoadPublic(text), text);

    auto key = LoadPrivate(file, text, options);
    // A PEM public key after other text (a certificate first, say) is no
    // private key but still a public one.
    if (!key && key.reason() == Reason::NotKeyFile) {
        if (auto pub = LoadPublic(text)) return FromResult(std::move(pub), text);
    }
    const bool library_stage = !key && key.error().file && IsLibraryFormat(key.error().file->format);
    KeyFileOutcome outcome = FromResult(std::move(key), text);
    if (outcome.failure) outcome.failure->library_stage = library_stage;
    return outcome;
}

}  // namespace varnel::cli
