// Reading a key file the way every subcommand does. The file is checked and
// opened first (so that a missing file is "no such file", never key text),
// then told apart by its content:
//  - lines of public keys (a .pub file, authorized_keys, known_hosts): read
//    line by line, in one pass, each line's key or error handed on as it
//    comes;
//  - another public key file (PEM, PKCS#1, RFC 4716): its key;
//  - anything else: the private key readers, asking for a pass phrase on
//    the terminal only when the file is known to be encrypted, and not at
//    all when the command needs the public half only and the file keeps it
//    in the clear (OpenSSH, PuTTY and SSH1 files).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <varnel/errors.hpp>
#include <varnel/key.hpp>
#include <varnel/key_files.hpp>
#include <varnel/secure.hpp>

namespace varnel::cli {

inline constexpr char kStandardInputName[] = "-";

// Tries at a pass phrase on the terminal, as ssh-keygen gives.
inline constexpr int kPassphraseTries = 3;

struct FileKey {
    SshKey key;
    std::string format;      // the stage that read it: "pem", "putty", ..., "public-pem", "rfc4716"
    Status status = kOk;     // what Load gives: 0, or 1 for PuTTY, VanDyke and SSH.com files
    std::string looks_like;  // for a public key file: "an OpenSSH public key", ...
    // A private key file: what it told before any pass phrase (format,
    // cipher, key derivation and cost).
    std::optional<KeyFileInfo> file;
    // The private half was not read: the command asked for the public half
    // and the file keeps it in the clear.
    bool public_half_only = false;
};

// What the file told, for the messages and JSON of a file that did not load.
struct KeyFacts {
    std::string looks_like;  // "an OpenSSH public key", "a PEM CERTIFICATE block", ...; empty: unknown
    std::optional<KeyFileInfo> file;
    // The SSH type name the file names in the clear; empty when not known.
    std::string key_type() const;
};

struct LoadFailure {
    Error error;
    KeyFacts facts;             // what the file looks like, its cipher and key derivation
    bool library_stage = true;  // the crypto library's readers gave the reason (Load's status 30007)
    Status status() const noexcept;
    // "no such file", "encrypted (aes256-cbc); no pass phrase given: use ...", ...
    std::string Message() const;
};

struct LoadOptions {
    std::optional<SecureString> passphrase;  // from a file or the environment
    bool may_prompt = false;                 // ask on the terminal when the file is encrypted
    // The command needs the public half only: without a pass phrase given, a
    // file that keeps it in the clear is not decrypted (and none is asked
    // for).
    bool public_half_only = false;
};

// Each line of a file of key lines that holds something, as it is read.
using KeyLineCallback = PublicKeyReader::Callback;

struct KeyFileOutcome {
    std::optional<FileKey> key;          // the file held one key
    std::optional<LoadFailure> failure;  // the file could not be read (or, for lines, a read broke off)
    bool listed = false;                 // the file was key lines, handed to the callback
};

// Reads FILE, or standard input for "-". With `on_line`, a file of key
// lines is listed through it; without, its first key line is the file's key.
KeyFileOutcome ReadKeyFile(const std::string& file, const LoadOptions& options,
                           const KeyLineCallback* on_line = nullptr);

// The same for a file already read whole (`text`, as read from `file`): no
// listing of key lines, its first key line is its key.
KeyFileOutcome ReadKeyBytes(const std::string& file, std::span<const std::uint8_t> text,
                            const LoadOptions& options);

}  // namespace varnel::cli
