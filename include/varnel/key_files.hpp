// Key files: reading a private key from any format the component knows,
// and the keys of a public key file (.pub, authorized_keys, known_hosts,
// RFC 4716, PEM), each with where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace varnel {

// The largest key file read (10 MiB): no private key file comes near it.
inline constexpr std::size_t kMaxKeyFileBytes = std::size_t{10} * 1024 * 1024;

// --- Private keys ---------------------------------------------------------

// What a private key file told before any pass phrase was asked.
struct KeyFileInfo {
    std::string format;                // "pem", "pkcs8", "openssh", "putty", ...; empty when not known
    bool encrypted = false;            // the file says its private half is encrypted
    std::string cipher;                // as the file names it; empty when not known or clear
    std::string kdf;                   // key derivation as the file names it; empty when none
    std::string comment;               // where the format keeps it in the clear
    std::optional<SshKey> public_key;  // where the format keeps it in the clear
};

// Asked for a pass phrase only when the file is encrypted; told what the
// file is. None: the caller has none to give (the load fails with
// PassphraseMissing).
using PassphraseSource = std::function<std::optional<SecureString>(const KeyFileInfo&)>;

// The private key of a file (at most kMaxKeyFileBytes) or of bytes.
Result<SshKey> LoadPrivateKey(std::string_view path, const PassphraseSource& passphrase = {});
Result<SshKey> ParsePrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase = {});

// --- Public key files -----------------------------------------------------

struct PublicKeyEntry {
    std::size_t line = 0;  // from 1; 0 for a form that is not line based (PEM, RFC 4716)
    SshKey key;
    std::string comment;
    std::string options;  // authorized_keys options as written; empty when none
    std::string hosts;    // known_hosts host patterns as written; empty when none
    std::string marker;   // "cert-authority" or "revoked"; empty when none
    // A certificate line: the certificate's blob (read it with
    // Certificate::FromBlob, <varnel/certificate.hpp>); `key` is then the
    // certificate's subject key. None for a plain key.
    std::optional<Bytes> certificate;
};

// A line that holds something but no key the component reads.
struct PublicKeyProblem {
    std::size_t line = 0;
    Error error;
};

// The keys of a public key file, in file order, and beside them the lines
// that could not be read.
class PublicKeyList {
public:
    using const_iterator = std::vector<PublicKeyEntry>::const_iterator;

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const PublicKeyEntry& operator[](std::size_t i) const { return entries_[i]; }

    const std::vector<PublicKeyEntry>& entries() const noexcept { return entries_; }
    const std::vector<PublicKeyProblem>& problems() const noexcept { return problems_; }

    void Add(PublicKeyEntry entry) { entries_.push_back(std::move(entry)); }
    void AddProblem(PublicKeyProblem problem) { problems_.push_back(std::move(problem)); }

private:
    std::vector<PublicKeyEntry> entries_;
    std::vector<PublicKeyProblem> problems_;
};

// Every key of a public key file, or NotKeyFile when it holds none in any
// public form (and no line that looks like a key line).
Result<PublicKeyList> LoadPublicKeys(std::string_view path);
Result<PublicKeyList> ParsePublicKeys(std::span<const std::uint8_t> bytes);

}  // namespace varnel
