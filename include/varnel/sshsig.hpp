// SSH signatures of files and messages: the signature objects ssh-keygen -Y
// makes and checks (magic "SSHSIG", the signer's public key, a namespace
// that keeps a signature for one purpose from passing for another, the hash
// of the message and the key's signature over all of it), their armored
// text, and the allowed_signers files that say which key may sign for whom.
//
// Messages are hashed as they are read, so a message of any size is signed
// and checked in constant memory.
#pragma once

#include <varnel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/certificate.hpp>
#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

// --- Message hashes -------------------------------------------------------

// The hash of the message that a signature covers: "sha512" unless asked.
enum class SigHash { Sha256, Sha512 };

std::string_view SigHashName(SigHash hash) noexcept;
// "sha256" or "sha512", as the signature names them; none for anything else.
std::optional<SigHash> SigHashFromName(std::string_view name) noexcept;

// Where a message comes from, piece by piece: fills the start of `room` and
// gives the count, 0 at the end of the message, or the reason it could not
// be read.
using MessageReader = std::function<Result<std::size_t>(std::span<std::uint8_t> room)>;

// The hash of a message fed in pieces.
class MessageHasher {
public:
    explicit MessageHasher(SigHash hash);
    MessageHasher(MessageHasher&& other) noexcept;
    MessageHasher& operator=(MessageHasher&& other) noexcept;
    MessageHasher(const MessageHasher&) = delete;
    MessageHasher& operator=(const MessageHasher&) = delete;
    ~MessageHasher();

    SigHash hash() const noexcept { return hash_; }
    void Update(std::span<const std::uint8_t> piece);
    // The digest of everything fed; the hasher is spent afterwards.
    Result<Bytes> Finish();

private:
    struct State;
    SigHash hash_;
    std::unique_ptr<State> state_;
};

// The hash of everything `reader` gives, read in pieces of a fixed size.
Result<Bytes> HashMessage(SigHash hash, const MessageReader& reader);
Result<Bytes> HashMessage(SigHash hash, std::span<const std::uint8_t> message);

// --- Signatures -----------------------------------------------------------

struct SshSignature {
    SshKey key;  // the key that signed (for a certificate, its subject key)
    // The certificate the signature carries in place of the plain key, when
    // the signer is one: it names the key an allowed_signers cert-authority
    // line trusts. What the key signs does not include it, so a certificate
    // may be set on a signature after it is made.
    std::optional<Certificate> certificate;
    std::string name_space;      // what the signature is for: "git", "file", an e-mail domain
    std::string hash_algorithm;  // the message hash as the signature names it
    Bytes signature;             // the key's SSH signature blob (algorithm name, signature)
};

// The binary signature object, and its armored text:
// "-----BEGIN SSH SIGNATURE-----", Base64 in lines of 70, the END line.
Bytes SshSignatureBlob(const SshSignature& signature);
std::string ArmorSshSignature(const SshSignature& signature);

// A signature object read back. Damaged for a wrong magic, a truncated
// field or bytes after the last one; UnsupportedFormat for another version;
// UnsupportedKeyType for a signer's key type the component does not read;
// for a certificate signer, the certificate's own reasons (a CA signature
// that does not verify among them).
Result<SshSignature> ParseSshSignatureBlob(std::span<const std::uint8_t> blob);
// The armored text (a file's whole content; surrounding blank lines and
// CR LF line ends are accepted). Damaged when the BEGIN or END line or the
// Base64 between them is missing or broken.
Result<SshSignature> ParseArmoredSshSignature(std::string_view text);

// Signs a message hash under `name_space` (which must not be empty); an RSA
// key signs with rsa-sha2-512. NoPrivateKey for a public key,
// InvalidArgument for an empty namespace or a digest of the wrong length.
Result<SshSignature> SignMessageHash(const SshKey& key, std::string_view name_space, SigHash hash,
                                     std::span<const std::uint8_t> digest);
Result<SshSignature> SignMessage(const SshKey& key, std::string_view name_space,
                                 std::span<const std::uint8_t> message, SigHash hash = SigHash::Sha512);
Result<SshSignature> SignStream(const SshKey& key, std::string_view name_space, const MessageReader& reader,
                                SigHash hash = SigHash::Sha512);

// Checks that `signature` is the signature of a message by the key it
// carries, under `name_space`. It says nothing of whether that key may sign
// for anyone: that is the allowed signers' part. SignatureInvalid, with the
// reason in the detail, for another namespace, a hash the signature does
// not name, an RSA signature over SHA-1, or one that does not verify.
Outcome VerifyMessageHash(const SshSignature& signature, std::string_view name_space,
                          std::span<const std::uint8_t> digest);
Outcome VerifyMessage(const SshSignature& signature, std::string_view name_space,
                      std::span<const std::uint8_t> message);
// The message is read through once, hashed with the hash the signature
// names (InvalidArgument when it names neither sha256 nor sha512).
Outcome VerifyStream(const SshSignature& signature, std::string_view name_space, const MessageReader& reader);

// --- Times ----------------------------------------------------------------

// Seconds since 1970 of "YYYYMMDD", "YYYYMMDDHHMM" or "YYYYMMDDHHMMSS", in
// the local time zone, or in UTC with a "Z" (or "UTC") after it, as the
// allowed_signers options and ssh-keygen's verify-time take them.
Result<std::int64_t> ParseSignatureTime(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS" in the local time zone, as ssh-keygen shows times.
std::string FormatSignatureTime(std::int64_t seconds);

// --- Allowed signers ------------------------------------------------------

// One line of an allowed_signers file:
//   principals [options] keytype base64 [comment]
// principals: comma-separated patterns (* and ?, ! to exclude); options:
// cert-authority, namespaces="pattern,...", valid-after=TIME,
// valid-before=TIME.
struct AllowedSigner {
    std::size_t line = 0;    // from 1
    std::string principals;  // as written, quotes removed
    SshKey key;
    bool cert_authority = false;
    std::optional<std::string> namespaces;
    std::optional<std::int64_t> valid_after;
    std::optional<std::int64_t> valid_before;
};

// Why a line was not used: it could not be read, or it listed the key but
// its options refused this use. `message` is in ssh-keygen's words.
struct AllowedSignersNote {
    std::size_t line = 0;
    std::string message;
};

class AllowedSigners {
public:
    // Every line that can be read; the others are kept as problems (with
    // their line) and the file is still used. A file that cannot be read
    // is an error (NotFound, PermissionDenied, ...).
    static Result<AllowedSigners> Load(std::string_view path);
    static AllowedSigners Parse(std::string_view text, std::string source = "allowed_signers");

    const std::string& source() const noexcept { return source_; }
    const std::vector<AllowedSigner>& entries() const noexcept { return entries_; }
    const std::vector<AllowedSignersNote>& problems() const noexcept { return problems_; }

    // The first line that lets `principal` sign under `name_space` at
    // `time` with the signature's signer: a line of its key, or for a
    // certificate a cert-authority line of its CA, the certificate a user
    // certificate valid at `time` that lists `principal`. NotAllowed when
    // there is none; `notes` (when given) gets each line that listed the
    // signer and refused, and why.
    Result<AllowedSigner> Authorize(const SshSignature& signature, std::string_view principal,
                                    std::string_view name_space, std::int64_t time,
                                    std::vector<AllowedSignersNote>* notes = nullptr) const;
    // The same for a plain key.
    Result<AllowedSigner> Authorize(const SshKey& signer, std::string_view principal,
                                    std::string_view name_space, std::int64_t time,
                                    std::vector<AllowedSignersNote>* notes = nullptr) const;
    // The principals of the first line that lists the signer and is valid at
    // `time`, one name each (for a certificate, those of its principals the
    // cert-authority line's patterns match). NotAllowed when no line does.
    Result<std::vector<std::string>> FindPrincipals(const SshSignature& signature, std::int64_t time,
                                                    std::vector<AllowedSignersNote>* notes = nullptr) const;
    Result<std::vector<std::string>> FindPrincipals(const SshKey& signer, std::int64_t time,
                                                    std::vector<AllowedSignersNote>* notes = nullptr) const;
    // The principals field of every line whose patterns match `principal`.
    std::vector<std::string> MatchPrincipals(std::string_view principal) const;

private:
    Result<AllowedSigner> AuthorizeSigner(const SshKey& key, const Certificate* certificate,
                                          std::string_view principal, std::string_view name_space,
                                          std::int64_t time, std::vector<AllowedSignersNote>* notes) const;
    Result<std::vector<std::string>> FindSigner(const SshKey& key, const Certificate* certificate,
                                                std::int64_t time,
                                                std::vector<AllowedSignersNote>* notes) const;

    std::string source_;
    std::vector<AllowedSigner> entries_;
    std::vector<AllowedSignersNote> problems_;
};

// True when `name` matches a comma-separated list of patterns ("*" any run,
// "?" one character) and no "!"-pattern of the list.
bool MatchPatternList(std::string_view name, std::string_view patterns);

}  // namespace varnel
