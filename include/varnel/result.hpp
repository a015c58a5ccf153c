// Results that say why: a value, or an error naming what stopped the work.
// Inside the component every operation that can fail for a reason a caller
// may want to act on returns one of these; the automation-shaped Keys class
// turns the reasons into its status codes in one place (core/status_map.cpp).
// Public, so that a library user may learn why a load failed.
#pragma once

#include <varnel/export.hpp>

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace VARNEL_PUBLIC varnel {

struct KeyFileInfo;  // <varnel/key_files.hpp>

enum class Reason {
    // The input.
    NotFound,          // no file of that name
    IsDirectory,       // the name is a folder
    PermissionDenied,  // the file exists but may not be read or written
    NotRegularFile,    // a device, socket or FIFO where a file was expected
    EmptyFile,         // the file holds no bytes
    Io,                // the system refused a read or write; detail: its words
    IsSymlink,         // a symbolic link where a file was to be replaced
    Exists,            // the target exists and may not be replaced
    Changed,           // the file changed, or is being changed, since it was read
    HardLinked,        // the file has other names, which a replacement would leave behind
    // The text.
    NotKeyFile,                // no reader recognised it; detail: what it looks like, if known
    Damaged,                   // a known format whose structure is broken
    PassphraseMissing,         // encrypted, and no pass phrase was given
    PassphraseWrong,           // the format proves it (MAC, check integers, padding)
    PassphraseWrongOrDamaged,  // the format cannot tell the two apart
    UnsupportedCipher,         // detail: the cipher's name
    UnsupportedKdf,            // detail: the KDF's name
    UnsupportedKeyType,        // detail: the key type's name
    UnsupportedFormat,         // a known format's variant this component does not handle
    LimitExceeded,             // detail: which limit
    // The key.
    InvalidKey,    // numbers that do not make a key: a point off its curve, a mismatched pair
    NoPrivateKey,  // the operation needs the private half
    WrongKeyType,  // a key of another type than asked for
    // The operation.
    InvalidArgument,   // a size, a name or a value the operation does not take
    SignatureInvalid,  // a signature that does not verify
    NotAllowed,        // a valid signature by a key no allowed signer entry lets sign for this use
    NoAgent,           // no key agent to talk to; detail: why (no SSH_AUTH_SOCK, the system's words)
    AgentRefused,      // the agent answered the request with a failure
    Failed,            // the crypto library refused; nothing more is known
};

// A short stable token for each reason, for machine-readable output
// ("no-such-file", "wrong-passphrase", ...).
std::string_view ReasonToken(Reason reason) noexcept;
// The reason in plain words, for people ("encrypted; no pass phrase given").
std::string_view ReasonText(Reason reason) noexcept;

struct Error {
    Reason reason = Reason::Failed;
    std::string detail;  // a name (cipher, key type, limit) or the system's words; may be empty
    // A private key load that failed once the file's format was known (no
    // pass phrase, a wrong one): what the file told. Null otherwise.
    std::shared_ptr<const KeyFileInfo> file;

    // "reason text" or "reason text (detail)".
    std::string Describe() const;
};

inline Error MakeError(Reason reason, std::string detail = {}) {
    return Error{reason, std::move(detail), {}};
}

// A value of T or an Error. Small by design: std::expected is C++23 and the
// fuzz build's compiler lacks it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }
    Reason reason() const { return error().reason; }

private:
    std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }
    Reason reason() const { return error_.reason; }

private:
    Error error_;
    bool failed_ = false;
};

using Outcome = Result<void>;

}  // namespace varnel
