#include "cli/key_input.hpp"

#include <array>
#include <string_view>

#include "api/key_access.hpp"
#include "cli/commands.hpp"
#include "cli/input_file.hpp"
#include "cli/passphrase.hpp"
#include "core/status_map.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/public/public_key_file.hpp"

namespace varnel::cli {
namespace {

// The first piece read, from which the kind of file is told: every form's
// first line fits in it unless the line is past the key line limit.
constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;

const char* KeySourceName(KeySource source) noexcept {
    switch (source) {
        case KeySource::Pem:
            return "pem";
        case KeySource::Pkcs12:
            return "pkcs12";
        case KeySource::Pkcs8Der:
            return "pkcs8-der";
        case KeySource::OpenSsh:
            return "openssh";
        case KeySource::Ssh1:
            return "ssh1";
        case KeySource::Putty:
            return "putty";
        case KeySource::VanDyke:
            return "vandyke";
        case KeySource::SshCom:
            return "sshcom";
        case KeySource::None:
            break;
    }
    return "unknown";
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

// The reason a private key read gave, corrected by what the file's headers
// say where a reader cannot tell yet: an encrypted file that no reader took
// needs a pass phrase (none was given) or had a wrong one.
Error Corrected(Error error, const KeyFacts& facts, bool had_passphrase) {
    if (!facts.encrypted || error.reason == Reason::UnsupportedCipher ||
        error.reason == Reason::UnsupportedKdf || error.reason == Reason::LimitExceeded)
        return error;
    if (!had_passphrase) return MakeError(Reason::PassphraseMissing, error.detail);
    if (error.reason == Reason::NotKeyFile || error.reason == Reason::Damaged)
        return MakeError(Reason::PassphraseWrongOrDamaged);
    return error;
}

Result<FileKey> Loaded(Result<varnel::LoadedKey> read) {
    if (!read) return std::move(read).error();
    const KeySource source = read->source;
    return FileKey{
        std::move(read->key), KeySourceName(source), IsForeignFormat(source) ? kOkForeignFormat : kOk, {}};
}

Result<varnel::LoadedKey> TryPassphrase(std::span<const std::uint8_t> text, std::string_view passphrase,
                                        const KeyFacts& facts, KeySource& stage) {
    auto read = ReadPrivateKeyFile(text, false, passphrase, &stage);
    if (read) return read;
    return Corrected(std::move(read).error(), facts, !passphrase.empty());
}

// The detail of a PassphraseMissing after every try at the prompt was
// empty.
constexpr std::string_view kNothingEntered = "nothing entered";

// Asked on the terminal, up to kPassphraseTries times while the answer is
// wrong or empty; the end of input stops asking.
Result<varnel::LoadedKey> AskAndLoad(const std::string& file, std::span<const std::uint8_t> text,
                                     const KeyFacts& facts, Error missing, KeySource& stage) {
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
        auto read = TryPassphrase(text, *asked, facts, stage);
        if (read || !IsWrongPassphrase(read.reason())) return read;
        if (attempt + 1 < kPassphraseTries) Complain(file, "wrong pass phrase; try again");
        missing = std::move(read).error();
    }
    return missing;
}

Result<FileKey> LoadPrivate(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options, const KeyFacts& facts, KeySource& stage) {
    if (options.passphrase) return Loaded(TryPassphrase(text, *options.passphrase, facts, stage));
    auto read = TryPassphrase(text, {}, facts, stage);
    if (!read && read.reason() == Reason::PassphraseMissing && options.may_prompt && CanPrompt())
        read = AskAndLoad(file, text, facts, std::move(read).error(), stage);
    return Loaded(std::move(read));
}

Result<FileKey> LoadPublic(std::span<const std::uint8_t> text) {
    auto read = ReadPublicKeyText(text);
    if (!read) return std::move(read).error();
    return FileKey{std::move(read->key), std::string(PublicKeyFormName(read->form)), kOk, {}};
}

KeyFileOutcome FromResult(Result<FileKey> read, std::span<const std::uint8_t> text) {
    KeyFileOutcome outcome;
    if (read) {
        if (!read->key.HasPrivate()) read->looks_like = DescribeKeyText(text).looks_like;
        outcome.key = std::move(*read);
    } else {
        outcome.failure = Failure(std::move(read).error(), DescribeKeyText(text));
    }
    return outcome;
}

}  // namespace

SshKey ToValue(Key key) { return KeyAccess::Wrap(std::move(key)); }

Status LoadFailure::status() const noexcept { return LoadStatus(error, library_stage); }

std::string LoadFailure::Message() const {
    switch (error.reason) {
        case Reason::NotKeyFile: {
            std::string text = "not a key file";
            if (!facts.looks_like.empty()) text += " (" + facts.looks_like + ")";
            if (!facts.hint.empty()) text += "; " + facts.hint;
            return text;
        }
        case Reason::PassphraseMissing: {
            if (error.detail == kNothingEntered) return "encrypted; no pass phrase was entered";
            std::string detail = facts.cipher;
            if (!facts.kdf.empty()) detail += (detail.empty() ? "" : ", ") + facts.kdf;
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

    const KeyFacts facts = DescribeKeyText(text);
    KeySource stage = KeySource::None;
    auto key = LoadPrivate(file, text, options, facts, stage);
    // A PEM public key after other text (a certificate first, say) is no
    // private key but still a public one.
    if (!key && key.reason() == Reason::NotKeyFile) {
        if (auto pub = LoadPublic(text)) return FromResult(std::move(pub), text);
    }
    KeyFileOutcome outcome = FromResult(std::move(key), text);
    if (outcome.failure)
        outcome.failure->library_stage =
            stage == KeySource::Pem || stage == KeySource::Pkcs12 || stage == KeySource::Pkcs8Der;
    return outcome;
}

}  // namespace varnel::cli
