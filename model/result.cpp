#include <varnel/result.hpp>

namespace varnel {
namespace {

struct ReasonWords {
    std::string_view token;
    std::string_view text;
};

constexpr ReasonWords Words(Reason reason) noexcept {
    switch (reason) {
        case Reason::NotFound:
            return {"no-such-file", "no such file"};
        case Reason::IsDirectory:
            return {"is-a-directory", "is a directory"};
        case Reason::PermissionDenied:
            return {"permission-denied", "permission denied"};
        case Reason::NotRegularFile:
            return {"not-a-regular-file", "not a regular file"};
        case Reason::EmptyFile:
            return {"empty-file", "empty file"};
        case Reason::Io:
            return {"io-error", "input/output error"};
        case Reason::IsSymlink:
            return {"is-a-symlink", "is a symbolic link"};
        case Reason::Exists:
            return {"exists", "already exists"};
        case Reason::Changed:
            return {"file-changed", "changed since it was read"};
        case Reason::HardLinked:
            return {"hard-linked", "has other hard links"};
        case Reason::NotKeyFile:
            return {"not-a-key-file", "not a key file"};
        case Reason::Damaged:
            return {"damaged", "damaged key file"};
        case Reason::PassphraseMissing:
            return {"passphrase-missing", "encrypted; no pass phrase given"};
        case Reason::PassphraseWrong:
            return {"wrong-passphrase", "wrong pass phrase"};
        case Reason::PassphraseWrongOrDamaged:
            return {"wrong-passphrase-or-damaged", "wrong pass phrase, or a damaged file"};
        case Reason::UnsupportedCipher:
            return {"unsupported-cipher", "unsupported cipher"};
        case Reason::UnsupportedKdf:
            return {"unsupported-kdf", "unsupported key derivation"};
        case Reason::UnsupportedKeyType:
            return {"unsupported-key-type", "unsupported key type"};
        case Reason::UnsupportedFormat:
            return {"unsupported-format", "unsupported variant of the format"};
        case Reason::LimitExceeded:
            return {"limit-exceeded", "past a limit"};
        case Reason::InvalidKey:
            return {"invalid-key", "not a valid key"};
        case Reason::NoPrivateKey:
            return {"public-key-only", "public key only"};
        case Reason::WrongKeyType:
            return {"wrong-key-type", "a key of another type"};
        case Reason::InvalidArgument:
            return {"invalid-argument", "invalid argument"};
        case Reason::SignatureInvalid:
            return {"bad-signature", "signature does not verify"};
        case Reason::NotAllowed:
            return {"not-allowed", "signer not allowed"};
        case Reason::NoAgent:
            return {"no-agent", "no connection to an authentication agent"};
        case Reason::AgentRefused:
            return {"agent-refused", "agent refused operation"};
        case Reason::Failed:
            break;
    }
    return {"failed", "the operation failed"};
}

}  // namespace

std::string_view ReasonToken(Reason reason) noexcept { return Words(reason).token; }
std::string_view ReasonText(Reason reason) noexcept { return Words(reason).text; }

std::string Error::Describe() const {
    std::string text(ReasonText(reason));
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace varnel
