// Key files: reading a private key from any format the component knows,
// and the keys of a public key file (.pub, authorized_keys, known_hosts,
// RFC 4716, PEM), each with where it came from.
#pragma once

#include <varnel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/files.hpp>
#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

// The largest key file read (10 MiB): no private key file comes near it.
inline constexpr std::size_t kMaxKeyFileBytes = std::size_t{10} * 1024 * 1024;

// --- Private keys ---------------------------------------------------------

// The private key file formats. Every one is read; Pem, Pkcs8, OpenSsh, Ppk2
// and Ppk3 are also written.
enum class PrivateFormat {
    Unknown,
    Pem,       // traditional PEM: "RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY"
    Pkcs8,     // PEM PKCS#8: "PRIVATE KEY", "ENCRYPTED PRIVATE KEY"
    Pkcs8Der,  // DER PKCS#8, clear or encrypted
    Pkcs12,
    OpenSsh,  // "OPENSSH PRIVATE KEY", as ssh-keygen writes it
    Ssh1,     // SSH protocol 1 (RSA)
    Ppk1,     // PuTTY key files, versions 1 to 3
    Ppk2,
    Ppk3,
    VanDyke,
    SshCom,
};

// A short stable name: "pem", "pkcs8", "pkcs8-der", "pkcs12", "openssh",
// "ssh1", "ppk1", "ppk2", "ppk3", "vandyke", "sshcom"; "unknown".
std::string_view FormatName(PrivateFormat format) noexcept;
// The format of a name FormatName gives; "ppk" also names Ppk3. None for any
// other name.
std::optional<PrivateFormat> PrivateFormatFromName(std::string_view name) noexcept;

// One cost parameter of a key derivation, named as its format names it:
// "rounds" (bcrypt), "iterations" (PBKDF2, PKCS#5 v1, PKCS#12), "memory_kib",
// "passes", "parallelism" (Argon2), "N", "r", "p" (scrypt).
struct KdfParameter {
    std::string name;
    std::uint64_t value = 0;
    friend bool operator==(const KdfParameter&, const KdfParameter&) = default;
};

// What a private key file tells without its pass phrase.
struct KeyFileInfo {
    PrivateFormat format = PrivateFormat::Unknown;
    bool encrypted = false;  // the private half needs a pass phrase
    std::string cipher;      // as the file names it ("aes256-ctr", "DES-EDE3-CBC"); empty when clear
    std::string kdf;         // "bcrypt", "Argon2id", "PBKDF2", ...; empty when none or not named
    std::vector<KdfParameter> kdf_cost;  // the derivation's cost, in the file's order
    std::string comment;                 // where the file keeps it in the clear
    std::optional<SshKey> public_key;    // where the file keeps it in the clear (or the file is clear)
};

// What a private key file is, without a pass phrase and without asking for
// one: its format, whether it is encrypted, cipher and key derivation with
// its cost, and the comment and public key where the format keeps them in
// the clear (OpenSSH, PuTTY and SSH1 files do; a clear file of any format
// gives its public key). NotKeyFile when no private key format knows the
// bytes (detail: what they look like, such as "a public key"); the reasons of
// a damaged file as a load gives them.
Result<KeyFileInfo> InspectKeyFile(std::string_view path);
Result<KeyFileInfo> InspectKeyBytes(std::span<const std::uint8_t> bytes);

// Asked for a pass phrase only when the file is encrypted, and told first
// what the file is (as InspectKeyBytes tells it). None: the caller has none
// to give (the load fails with PassphraseMissing).
using PassphraseSource = std::function<std::optional<SecureString>(const KeyFileInfo&)>;

// The private key of a file (at most kMaxKeyFileBytes) or of bytes. A load
// that fails once the format is known (no pass phrase given, a wrong one)
// carries what the file told in its error's `file`. NotKeyFile when no
// reader knows the bytes (InspectKeyBytes tells what they look like).
Result<SshKey> LoadPrivateKey(std::string_view path, const PassphraseSource& passphrase = {});
Result<SshKey> ParsePrivateKey(std::span<const std::uint8_t> bytes, const PassphraseSource& passphrase = {});

// Where a text came from: a file, whose last line needs its line end like
// every other, or a text given in place of a file (pasted, typed, held in a
// string), whose last line may end without one.
enum class TextOrigin { File, Given };

// A private key and what its file told.
struct PrivateKeyRead {
    SshKey key;
    KeyFileInfo info;
};

// ParsePrivateKey, with the file's facts beside the key.
Result<PrivateKeyRead> ReadPrivateKey(std::span<const std::uint8_t> bytes,
                                      const PassphraseSource& passphrase = {},
                                      TextOrigin origin = TextOrigin::File);

// The cipher of an encrypted traditional PEM block. AES-128-CBC is what
// `ssh-keygen -m PEM` writes and what every SSH tool reads; DES-EDE3-CFB is
// what Keys::Save writes (puttygen, paramiko and Go read no CFB mode, and
// puttygen no AES-256-CBC).
enum class PemCipher { Aes128Cbc, DesEde3Cfb };

// How a private key is written. The cost parameters left at 0 take the
// format's defaults.
struct WriteOptions {
    // Pem writes Ed25519 keys as PKCS#8 (they have no traditional form).
    PrivateFormat format = PrivateFormat::OpenSsh;
    // Empty: the file is written in the clear.
    SecureString passphrase;
    // OpenSSH: bcrypt rounds (default 16, as ssh-keygen).
    std::uint32_t bcrypt_rounds = 0;
    // PuTTY version 3: Argon2id memory (default 8192 KiB), passes and lanes
    // (default 1). Passes left at 0 are chosen as puttygen chooses them: the
    // first of 1, 2, 3, 5, 8, ... whose derivation takes
    // argon2_target_milliseconds (default 100) on this machine.
    std::uint32_t argon2_memory_kib = 0;
    std::uint32_t argon2_passes = 0;
    std::uint32_t argon2_parallelism = 0;
    std::uint32_t argon2_target_milliseconds = 0;
    // Pem, encrypted: the cipher of the traditional block.
    PemCipher pem_cipher = PemCipher::Aes128Cbc;
    // SavePrivateKey: replace an existing file (never a symbolic link).
    bool replace = true;
};

// The file text of a key with its private half. NoPrivateKey for a public
// key; UnsupportedKeyType for a type the format cannot hold;
// UnsupportedFormat for a format that is read only; InvalidArgument for cost
// parameters the format refuses.
Result<SecureBytes> EncodePrivateKey(const SshKey& key, const WriteOptions& options = {});
// The same, written atomically to `path`, readable by its owner only.
Outcome SavePrivateKey(std::string_view path, const SshKey& key, const WriteOptions& options = {});

// --- Public key forms -----------------------------------------------------

enum class PublicFormat {
    OpenSsh,  // one "type Base64 comment" line, as a .pub file
    Rfc4716,  // "---- BEGIN SSH2 PUBLIC KEY ----" with its Comment header
    Pem,      // "PUBLIC KEY" (SubjectPublicKeyInfo)
    Ssh1,     // "bits e n comment": RSA only
    Xml,      // <RSAKeyValue> or <DSAKeyValue>: RSA and DSA only
};

// The public half of `key` in `form`, ending in a line end.
// UnsupportedKeyType for a type the form cannot hold.
Result<std::string> EncodePublicKey(const SshKey& key, PublicFormat form);
// The same, written atomically to `path` (world-readable).
Outcome SavePublicKey(std::string_view path, const SshKey& key, PublicFormat form, bool replace = true);

// The XML key value (<RSAKeyValue>, <DSAKeyValue>), with the private
// numbers when asked for. UnsupportedKeyType for other types; NoPrivateKey
// when the private numbers are asked for and the key has none.
Result<SecureString> EncodeXmlKey(const SshKey& key, bool include_private);
// The key of an XML key value: private when its private numbers are all
// there, public otherwise. UnsupportedKeyType for another element.
Result<SshKey> ParseXmlKey(std::string_view xml);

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

// The one key of a public key text: a PEM or RFC 4716 file's key, or the
// first line of key lines that holds something (that line's reason when it
// is no key). NotKeyFile when the text is no public key form.
Result<SshKey> ParsePublicKey(std::span<const std::uint8_t> bytes);

// The same with the form it was read in: "openssh" or "ssh1-public" (a key
// line), "rfc4716", "public-pem" ("PUBLIC KEY") or "public-pkcs1" ("RSA
// PUBLIC KEY").
struct PublicKeyRead {
    SshKey key;
    std::string form;
};
Result<PublicKeyRead> ReadPublicKey(std::span<const std::uint8_t> bytes);

// Whether a text is in a public key form (key lines, RFC 4716, PEM public
// key), judged on its first meaningful lines; and whether those are key
// lines, which PublicKeyReader reads.
bool IsPublicKeyText(std::span<const std::uint8_t> bytes);
bool IsPublicKeyLines(std::span<const std::uint8_t> bytes);

// What a text looks like, judged on its start, in words for a message about
// a file that is no key file: "an OpenSSH public key", "a PEM CERTIFICATE
// block", "binary data"; empty when nothing is recognised.
std::string DescribeKeyText(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Reading a key input once
// ---------------------------------------------------------------------------

// Key lines (a .pub file, authorized_keys, known_hosts) read as they come:
// fed in pieces of any size, it keeps only the line it is reading (a line
// longer than 64 KiB is refused, not held) and calls back once for every
// line that holds something, with its number from 1 and its entry or the
// reason it is none.
class PublicKeyReader {
public:
    using Callback = std::function<void(std::size_t line, Result<PublicKeyEntry>&& entry)>;
    explicit PublicKeyReader(Callback callback);
    PublicKeyReader(PublicKeyReader&&) noexcept;
    PublicKeyReader& operator=(PublicKeyReader&&) noexcept;
    ~PublicKeyReader();

    void Feed(std::span<const std::uint8_t> bytes);
    // The last line, when the text does not end with a line end.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// An input read the way every loader here reads a key file.
struct KeyInput {
    SecureBytes bytes;    // the whole input; empty when it was listed
    bool listed = false;  // key lines, handed to the reader as they were read
};

// Reads `in` once, in pieces. With `lines`, an input of key lines is fed to
// it as it is read and not kept (no size bound). Anything else is read whole,
// in a buffer sized to the file, up to kMaxKeyFileBytes; a regular file
// larger than that is refused before a byte is read (after its first piece
// when key lines were asked for), and an input whose
// first piece proves it no key file (binary data before any armour, in no
// binary key format) is refused after that piece. EmptyFile, LimitExceeded,
// NotKeyFile ("binary data"), and the reasons of the reads.
Result<KeyInput> ReadKeyInput(InputFile& in, PublicKeyReader* lines = nullptr);

}  // namespace varnel
