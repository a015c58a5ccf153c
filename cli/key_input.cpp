#include "cli/key_input.hpp"

#include <array>
#include <string_view>

#include <varnel/files.hpp>
#include <varnel/keys.hpp>

#include "cli/commands.hpp"
#include "cli/passphrase.hpp"

namespace varnel::cli {
namespace {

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

// What the reader's own refusal of an input tells: binary data is judged
// on the input's first piece.
KeyFacts FactsOf(const Error& error) {
    KeyFacts facts;
    if (error.reason == Reason::NotKeyFile) facts.looks_like = error.detail;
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

Result<FileKey> LoadPrivate(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options) {
    // A pass phrase given is used: the caller wants the file opened.
    PrivateRead once = ReadOnce(text, options.passphrase, options.public_half_only && !options.passphrase);
    if (once.public_half) {
        KeyFileInfo& info = *once.public_half;
        FileKey key{*info.public_key, FormatWord(info.format), StatusOf(info.format), {}, info, true};
        return key;
    }
    Result<PrivateKeyRead> read = std::move(once.read);
    if (!read && read.reason() == Reason::PassphraseMissing && !options.passphrase && options.may_prompt &&
        CanPrompt())
        read = AskAndLoad(file, text, std::move(read).error());
    if (!read) return std::move(read).error();
    const PrivateFormat format = read->info.format;
    return FileKey{
        std::move(read->key), FormatWord(format), StatusOf(format), {}, std::move(read->info), false};
}

Result<FileKey> LoadPublic(std::span<const std::uint8_t> text) {
    auto read = ReadPublicKey(text);
    if (!read) return std::move(read).error();
    return FileKey{std::move(read->key), std::move(read->form), kOk, {}, {}, false};
}

KeyFileOutcome FromResult(Result<FileKey> read, std::span<const std::uint8_t> text) {
    KeyFileOutcome outcome;
    if (read) {
        if (!read->key.HasPrivate() && !read->file) read->looks_like = DescribeKeyText(text);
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

Status LoadFailure::status() const noexcept { return Keys::LoadStatus(error, library_stage); }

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
    auto opened = file == kStandardInputName ? InputFile::StandardInput() : InputFile::Open(file);
    if (!opened) return KeyFileOutcome{std::nullopt, Failure(std::move(opened).error()), false};

    // Lines are handed on as they are read; a read that breaks off after the
    // first of them ends a listing, not a key.
    bool fed = false;
    std::optional<PublicKeyReader> lines;
    if (on_line != nullptr) {
        lines.emplace([&](std::size_t line, Result<PublicKeyEntry>&& entry) {
            fed = true;
            (*on_line)(line, std::move(entry));
        });
    }
    auto input = ReadKeyInput(*opened, lines ? &*lines : nullptr);
    if (!input) {
        Error error = std::move(input).error();
        KeyFacts facts = FactsOf(error);
        return KeyFileOutcome{std::nullopt, Failure(std::move(error), std::move(facts)), fed};
    }
    if (input->listed) return KeyFileOutcome{std::nullopt, std::nullopt, true};
    return ReadKeyBytes(file, input->bytes, options);
}

KeyFileOutcome ReadKeyBytes(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options) {
    if (text.empty()) return KeyFileOutcome{std::nullopt, Failure(MakeError(Reason::EmptyFile)), false};
    if (IsPublicKeyText(text)) return FromResult(LoadPublic(text), text);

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
