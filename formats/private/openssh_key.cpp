#include "formats/private/openssh_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string>

#include "crypto/kdf_budget.hpp"
#include "crypto/openssh_ciphers.hpp"
#include "formats/private/key_file_facts.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::string_view kBeginLine = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEndLine = "-----END OPENSSH PRIVATE KEY-----";
// The magic ends in its NUL byte.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kNone = "none";
constexpr std::string_view kBcrypt = "bcrypt";
constexpr std::size_t kCheckLength = 4;

// The Base64 text between the armour lines. The private section is one
// SSH string (at most ByteReader::kMaxString bytes); with the header, the
// public blob and the Base64 overhead a genuine file stays far below twice
// that, so a longer text is refused before it is decoded.
constexpr std::size_t kMaxArmourText = 2 * ByteReader::kMaxString;
// ssh-keygen writes its Base64 in lines of this many characters.
constexpr std::size_t kLineLength = 70;

Error Damaged(std::string detail) { return MakeError(Reason::Damaged, std::move(detail)); }

// ---- Reading -----------------------------------------------------------------

// The decoded bytes between the armour lines. The BEGIN line must be the
// first line, exactly, as ssh-keygen requires; lines may end in LF or CR LF
// (a file carried through Windows); the END line needs its line end in a
// file, as in ssh-keygen, not in key text given in place of a file name.
// What follows the END line is ignored, as ssh-keygen ignores it. Blanks and
// tabs inside the Base64 are skipped, as ssh-keygen skips them.
Result<SecureBytes> Unarmour(const KeyText& text) {
    ByteReader in = text.Reader();
    std::string_view line;
    if (!text.ReadLine(in, line) || line != kBeginLine) return MakeError(Reason::NotKeyFile);

    SecureString base64;
    bool ended = false;
    while (text.ReadLine(in, line)) {
        if (line == kEndLine) {
            ended = true;
            break;
        }
        // The decoder reads a NUL-terminated text.
        if (line.find('\0') != std::string_view::npos) return Damaged("a NUL byte in the Base64 text");
        if (base64.size() + line.size() > kMaxArmourText)
            return MakeError(Reason::LimitExceeded, "Base64 text of the OpenSSH key file");
        base64.append(line);
    }
    if (!ended) return Damaged("no END line");

    SecureBytes decoded(base64.size() / 4 * 3 + 3);
    const int n = Base64Decode(base64.c_str(), decoded.data(), decoded.size());
    if (n < 0) return Damaged("Base64 text");
    decoded.resize(static_cast<std::size_t>(n));
    return decoded;
}

// The fields before the private section, checked as far as they can be
// without the pass phrase.
struct Header {
    const OpensshCipher* cipher = nullptr;
    std::string_view kdf;
    std::span<const std::uint8_t> salt;
    std::uint32_t rounds = 0;
    std::span<const std::uint8_t> public_blob;
    std::span<const std::uint8_t> section;  // encrypted unless the cipher is "none"
    std::span<const std::uint8_t> tag;      // the AEAD ciphers' tag
};

// kdf options: empty for "none"; string salt, uint32 rounds for "bcrypt".
Outcome ReadKdfOptions(ByteReader options, const OpenSshReadOptions& limits, Header& header) {
    if (header.kdf == kNone) {
        if (!options.empty()) return Damaged("options for KDF none");
        if (header.cipher->mode != OpensshCipherMode::None)
            return Damaged("cipher " + std::string(header.cipher->name) + " without a KDF");
        return {};
    }
    if (header.cipher->mode == OpensshCipherMode::None) return Damaged("KDF bcrypt with cipher none");
    if (!options.ReadString(header.salt, kMaxBcryptSaltLength) || !options.ReadU32(header.rounds) ||
        !options.empty())
        return Damaged("bcrypt options");
    if (header.salt.empty() || header.rounds == 0) return Damaged("bcrypt options");
    const std::uint32_t most = std::min(limits.max_rounds, kMaxBcryptRounds);
    if (header.rounds > most)
        return MakeError(Reason::LimitExceeded, "bcrypt rounds " + std::to_string(header.rounds) +
                                                    " (at most " + std::to_string(most) + ")");
    return {};
}

Result<Header> ReadHeader(ByteReader in, const OpenSshReadOptions& limits) {
    Header header;
    if (!in.SkipPrefix(kMagic)) return Damaged("not an openssh-key-v1 file");

    std::string_view cipher;
    ByteReader options;
    if (!in.ReadString(cipher) || !in.ReadString(header.kdf) || !in.ReadString(options))
        return Damaged("header");
    header.cipher = FindOpensshCipher(cipher);
    if (header.cipher == nullptr) return MakeError(Reason::UnsupportedCipher, std::string(cipher));
    if (header.kdf != kNone && header.kdf != kBcrypt)
        return MakeError(Reason::UnsupportedKdf, std::string(header.kdf));
    if (auto read = ReadKdfOptions(options, limits, header); !read) return std::move(read).error();

    std::uint32_t count = 0;
    if (!in.ReadU32(count)) return Damaged("header");
    if (count == 0) return Damaged("no key");
    if (count > 1) return MakeError(Reason::UnsupportedFormat, "files with more than one key");

    if (!in.ReadString(header.public_blob) || !in.ReadString(header.section) ||
        !in.ReadBytes(header.cipher->tag_length, header.tag))
        return Damaged("key sections");
    if (!in.empty()) return Damaged("bytes after the private section");
    const std::size_t block = header.cipher->block_size;
    if (header.section.empty() || header.section.size() % block != 0)
        return Damaged("private section not a whole number of cipher blocks");
    return header;
}

// The private section in the clear. The check integers are compared later,
// where a mismatch is told apart from a damaged clear file.
Result<SecureBytes> Decrypt(const Header& header, std::string_view passphrase) {
    const OpensshCipher& cipher = *header.cipher;
    if (cipher.mode == OpensshCipherMode::None)
        return SecureBytes(header.section.begin(), header.section.end());
    if (passphrase.empty())
        return MakeError(Reason::PassphraseMissing,
                         std::string(cipher.name) + ", " + std::string(header.kdf));

    if (header.rounds <= kMaxBcryptRounds) {
        if (auto charged = kdf::Charge(kdf::Scaled(header.rounds, kMaxBcryptRounds)); !charged) {
            return std::move(charged).error();
        }
    }
    SecureBytes key_iv(cipher.key_length + cipher.iv_length);
    switch (BcryptPbkdf(passphrase, header.salt, header.rounds, key_iv)) {
        case KdfStatus::Ok:
            break;
        case KdfStatus::LimitExceeded:
            return MakeError(Reason::LimitExceeded, "bcrypt parameters");
        case KdfStatus::Invalid:
            return Damaged("bcrypt options");
        case KdfStatus::Failed:
            return MakeError(Reason::Failed, "bcrypt_pbkdf");
    }
    SecureBytes plain;
    if (!OpensshDecrypt(cipher, key_iv, header.section, header.tag, plain)) {
        // For the AEAD ciphers a failure is the tag: the key, so the pass
        // phrase, was not the one the file was written with.
        if (cipher.tag_length != 0) return MakeError(Reason::PassphraseWrong);
        return MakeError(Reason::Failed, std::string(cipher.name));
    }
    return plain;
}

// What ssh-keygen takes after the comment: the bytes 1, 2, 3, ... (mod 256)
// of any length, and nothing else. Writers pad to their cipher's block
// (ssh-keygen) or further (puttygen pads a clear section to 16 bytes); the
// section's length as a whole is checked against the block size before.
bool IsPadding(std::span<const std::uint8_t> rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != static_cast<std::uint8_t>(i + 1)) return false;
    }
    return true;
}

// check, check, type name, the row's fields, comment, padding.
Result<Key> ReadSection(std::span<const std::uint8_t> plain, const Header& header, const Key& public_key) {
    const bool encrypted = header.cipher->mode != OpensshCipherMode::None;
    ByteReader in(plain);
    std::span<const std::uint8_t> check1;
    std::span<const std::uint8_t> check2;
    if (!in.ReadBytes(kCheckLength, check1) || !in.ReadBytes(kCheckLength, check2))
        return Damaged("private section");
    // Without an AEAD tag, differing check integers are how a wrong pass
    // phrase shows; with a tag (which passed) or in the clear they can only
    // mean a broken file.
    if (CRYPTO_memcmp(check1.data(), check2.data(), kCheckLength) != 0) {
        if (encrypted && header.cipher->tag_length == 0) return MakeError(Reason::PassphraseWrong);
        return Damaged("check integers differ");
    }

    std::string_view name;
    if (!in.ReadString(name)) return Damaged("private section");
    if (name != public_key.type().name)
        return MakeError(Reason::InvalidKey, "private key of type " + std::string(name) + " under a " +
                                                 std::string(public_key.type().name) + " public key");
    auto key = public_key.type().read_openssh_private(in);
    if (!key) return key;

    std::string_view comment;
    if (!in.ReadString(comment)) return Damaged("private section");
    if (!IsPadding(in.rest())) return Damaged("padding");
    if (!SamePublicKey(*key, public_key))
        return MakeError(Reason::InvalidKey, "the public key does not match the private key");
    key->comment = std::string(comment);
    return key;
}

// ---- Writing -----------------------------------------------------------------

Outcome RandomBytes(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        return MakeError(Reason::Failed, "RAND_bytes");
    return {};
}

// check, check, type name, fields, comment, padding to the block size.
Result<SecureBytes> PrivateSection(const Key& key, std::size_t block) {
    std::array<std::uint8_t, kCheckLength> check{};
    if (auto random = RandomBytes(check); !random) return std::move(random).error();
    SshBuffer out;
    out.Append(check.data(), check.size());
    out.Append(check.data(), check.size());
    SecureWipe(check.data(), check.size());
    const KeyType& row = key.type();
    out.WriteString(row.name.data(), row.name.size());
    if (auto written = row.write_openssh_private(key, out); !written) return std::move(written).error();
    out.WriteString(key.comment.data(), key.comment.size());
    for (std::uint8_t pad = 1; out.Remaining() % block != 0; ++pad) out.Append(&pad, 1);
    return SecureBytes(out.Data(), out.Data() + out.Remaining());
}

// ssh-keygen's armour: LF line ends, 70 characters a line.
SecureString Armour(const SshBuffer& body) {
    SecureString base64(Base64EncodedLength(body.Remaining()) + 1, '\0');
    const int n = Base64Encode(body.Data(), body.Remaining(), base64.data(), base64.size());
    base64.resize(n < 0 ? 0 : static_cast<std::size_t>(n));

    SecureString text;
    text.reserve(kBeginLine.size() + kEndLine.size() + base64.size() + base64.size() / kLineLength + 4);
    text.append(kBeginLine).append("\n");
    for (std::size_t at = 0; at < base64.size(); at += kLineLength) {
        text.append(std::string_view(base64).substr(at, kLineLength)).append("\n");
    }
    text.append(kEndLine).append("\n");
    return text;
}

}  // namespace

Result<Key> ReadOpenSshPrivateKey(const KeyText& text, std::string_view passphrase,
                                  const OpenSshReadOptions& options) {
    auto decoded = Unarmour(text);
    if (!decoded) return std::move(decoded).error();
    auto header = ReadHeader(ByteReader(*decoded), options);
    if (!header) return std::move(header).error();
    // The public blob names the type: a type no row reads (security keys,
    // certificates) is reported before any pass phrase work.
    auto public_key = ReadPublicBlob(header->public_blob);
    if (!public_key) return std::move(public_key).error();
    if (!public_key->type().holds_private)
        return MakeError(Reason::UnsupportedKeyType, std::string(public_key->type().name));
    auto plain = Decrypt(*header, passphrase);
    if (!plain) return std::move(plain).error();
    return ReadSection(*plain, *header, *public_key);
}

// The header and the public blob are in the clear; the comment is in the
// private section, clear only in a clear file.
Result<KeyFileFacts> ReadOpenSshFacts(const KeyText& text) {
    auto decoded = Unarmour(text);
    if (!decoded) return std::move(decoded).error();
    auto header = ReadHeader(ByteReader(*decoded), {});
    if (!header) return std::move(header).error();
    auto public_key = ReadPublicBlob(header->public_blob);
    if (!public_key) return std::move(public_key).error();
    KeyFileFacts facts;
    facts.format = PrivateFormat::OpenSsh;
    facts.encrypted = header->cipher->mode != OpensshCipherMode::None;
    if (facts.encrypted) {
        facts.cipher = std::string(header->cipher->name);
        facts.kdf = std::string(header->kdf);
        facts.kdf_cost.push_back({"rounds", header->rounds});
    }
    facts.public_key = std::move(*public_key);
    return facts;
}

Result<SecureString> WriteOpenSshPrivateKey(const Key& key, std::string_view passphrase,
                                            const OpenSshWriteOptions& options) {
    if (!key.type().is_complete(key)) return MakeError(Reason::NoPrivateKey);
    const bool encrypt = !passphrase.empty();
    const OpensshCipher* cipher = FindOpensshCipher(encrypt ? options.cipher : kNone);
    if (cipher == nullptr) return MakeError(Reason::UnsupportedCipher, std::string(options.cipher));
    if (encrypt && cipher->mode == OpensshCipherMode::None)
        return MakeError(Reason::InvalidArgument, "a pass phrase with cipher none");
    if (encrypt && (options.rounds == 0 || options.rounds > kMaxBcryptRounds))
        return MakeError(Reason::InvalidArgument, "bcrypt rounds " + std::to_string(options.rounds));

    auto section = PrivateSection(key, cipher->block_size);
    if (!section) return std::move(section).error();

    SshBuffer body;
    body.Append(kMagic);
    body.WriteText(cipher->name);
    SecureBytes encrypted;
    Bytes tag;
    if (!encrypt) {
        body.WriteText(kNone);
        body.WriteUint32(0);  // no KDF options
        encrypted = std::move(*section);
    } else {
        std::array<std::uint8_t, kOpenSshSaltLength> salt{};
        if (auto random = RandomBytes(salt); !random) return std::move(random).error();
        SecureBytes key_iv(cipher->key_length + cipher->iv_length);
        if (BcryptPbkdf(passphrase, salt, options.rounds, key_iv) != KdfStatus::Ok)
            return MakeError(Reason::Failed, "bcrypt_pbkdf");
        if (!OpensshEncrypt(*cipher, key_iv, *section, encrypted, tag))
            return MakeError(Reason::Failed, std::string(cipher->name));
        SshBuffer kdf_options;
        kdf_options.WriteString(salt.data(), salt.size());
        kdf_options.WriteUint32(options.rounds);
        body.WriteText(kBcrypt);
        body.WriteString(kdf_options.Data(), kdf_options.Remaining());
    }
    body.WriteUint32(1);
    const Bytes blob = PublicBlob(key);
    body.WriteString(blob.data(), blob.size());
    body.WriteString(encrypted.data(), encrypted.size());
    if (!tag.empty()) body.Append(tag.data(), tag.size());
    return Armour(body);
}

}  // namespace varnel
