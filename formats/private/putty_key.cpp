#include "formats/private/putty_key.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <openssl/crypto.h>

#include <varnel/secure.hpp>

#include "crypto/kdf_budget.hpp"
#include "formats/private/key_file_facts.hpp"
#include "formats/private/putty/ppk_crypto.hpp"
#include "formats/private/putty/ppk_fields.hpp"
#include "formats/private/putty/ppk_text.hpp"
#include "model/key_type.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

// The PuTTY private key file, versions 1, 2 and 3: LF-ended lines (a CR before
// the LF is dropped; the last line needs its LF unless the text was given in
// place of a file name), in exactly this order, each prefix compared with
// its case and its blank:
//
//   PuTTY-User-Key-File-3: <key type>   (or -2:, -1:) a name of the table below;
//                                       "ssh-rsa" and "ssh-dss" are
//                                       compared on 7 characters
//   Encryption: <name>                  "none", or "aes256-cbc": encrypted
//   Comment: <text>
//   Public-Lines: <count>               a decimal count as atoi reads it,
//   <count lines of Base64>             then the public blob, whose type
//                                       must be the header's
//   Key-Derivation: <Argon2 flavour>    version 3, encrypted only:
//   Argon2-Memory: <KiB>                "Argon2id", "Argon2i" or "Argon2d";
//   Argon2-Passes: <count>              decimal numbers of digits only;
//   Argon2-Parallelism: <lanes>         the salt in hex, either case
//   Argon2-Salt: <hex>
//   Private-Lines: <count>              the private blob, AES-256-CBC under
//   <count lines of Base64>             the pass phrase when encrypted: the
//                                       type's private fields, then padding
//   Private-MAC: <hex digits>           either case: 40 (HMAC-SHA-1) for
//                                       versions 1 and 2, 64 (HMAC-SHA-256)
//                                       for version 3
//
// Each Base64 line is its first blank-delimited word, decoded into an area
// of 8192 bytes; a line that does not decode, or not into that area,
// contributes nothing. Key material: see formats/private/putty/ppk_crypto.hpp.
// Versions 2 and 3 MAC the strings key type, encryption name, comment (each
// as the file spells it), public blob and decrypted private blob; version 1
// MACs the decrypted private blob alone, as it stands.
constexpr std::string_view kHeaderPrefix = "PuTTY-User-Key-File-";
constexpr std::string_view kVersion2Prefix = "PuTTY-User-Key-File-2: ";
constexpr std::string_view kVersion1Prefix = "PuTTY-User-Key-File-1: ";
constexpr std::string_view kVersion3Prefix = "PuTTY-User-Key-File-3: ";
constexpr std::string_view kEncryptionPrefix = "Encryption: ";
constexpr std::string_view kClearName = "none";
constexpr std::string_view kEncryptedName = "aes256-cbc";
constexpr std::string_view kCommentPrefix = "Comment: ";
constexpr std::string_view kPublicLinesPrefix = "Public-Lines: ";
constexpr std::string_view kPrivateLinesPrefix = "Private-Lines: ";
constexpr std::string_view kMacPrefix = "Private-MAC: ";
constexpr std::string_view kKdfPrefix = "Key-Derivation: ";
constexpr std::string_view kMemoryPrefix = "Argon2-Memory: ";
constexpr std::string_view kPassesPrefix = "Argon2-Passes: ";
constexpr std::string_view kParallelismPrefix = "Argon2-Parallelism: ";
constexpr std::string_view kSaltPrefix = "Argon2-Salt: ";
// puttygen writes a salt of 16 bytes; no salt needs more than this.
constexpr std::size_t kMaxSaltBytes = 1024;
// The area each Base64 line is decoded into.
constexpr std::size_t kLineDecodeArea = 8192;
// The largest blob a file may carry: the cursor's string ceiling (256 KiB),
// far above the few KiB of the largest key's private numbers.
constexpr std::size_t kMaxBlobBytes = ByteReader::kMaxString;
constexpr std::size_t kLongestMac = ppk::kMaxMacLength;

struct PpkFile {
    int version = 2;
    const ppk::PrivateFields* fields = nullptr;
    const KeyType* row = nullptr;
    // As the file spells them: the MAC covers them.
    std::string_view key_type;
    std::string_view encryption;
    std::string_view comment;
    bool encrypted = false;
    Bytes public_blob;
    SecureBytes private_blob;
    std::array<std::uint8_t, kLongestMac> mac{};
    std::size_t mac_length = 0;
    // Version 3, encrypted: the key derivation's lines.
    Argon2Flavour flavour = Argon2Flavour::Argon2id;
    std::string_view kdf;  // the flavour as the file names it
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    Bytes salt;
};

// The lines of the text, read in turn.
class Lines {
public:
    Lines(std::span<const std::uint8_t> text, bool last_line_may_end_the_text) noexcept
        : in_(text), unterminated_last_line_(last_line_may_end_the_text) {}

    bool Next(std::string_view& line) noexcept { return in_.ReadLine(line, unterminated_last_line_); }
    // The bytes of the text not read yet.
    std::size_t Left() const noexcept { return in_.size(); }

    // The rest of the next line after `prefix` (a name and ": ").
    Result<std::string_view> Field(std::string_view prefix) {
        std::string_view line;
        if (!Next(line) || !line.starts_with(prefix))
            return MakeError(Reason::Damaged,
                             "no " + std::string(prefix.substr(0, prefix.size() - 2)) + " line");
        return line.substr(prefix.size());
    }

private:
    ByteReader in_;
    bool unterminated_last_line_;
};

Outcome ReadHeader(Lines& lines, PpkFile& file) {
    std::string_view line;
    if (!lines.Next(line) || !line.starts_with(kHeaderPrefix)) return MakeError(Reason::NotKeyFile);
    if (line.starts_with(kVersion3Prefix)) {
        line.remove_prefix(kVersion3Prefix.size());
        file.version = 3;
    } else if (line.starts_with(kVersion2Prefix)) {
        line.remove_prefix(kVersion2Prefix.size());
        file.version = 2;
    } else if (line.starts_with(kVersion1Prefix)) {
        line.remove_prefix(kVersion1Prefix.size());
        file.version = 1;
    } else {
        const std::string_view rest = line.substr(kHeaderPrefix.size());
        const std::size_t colon = rest.find(": ");
        const std::string_view version = rest.substr(0, colon);
        if (colon != std::string_view::npos && !version.empty() &&
            version.find_first_not_of("0123456789") == std::string_view::npos)
            return MakeError(Reason::UnsupportedFormat, "PuTTY key file version " + std::string(version));
        return MakeError(Reason::Damaged, "PuTTY key file header");
    }
    file.key_type = line;
    file.fields = ppk::FieldsOfHeaderName(line);
    file.row = file.fields != nullptr ? FindKeyType(file.fields->name) : nullptr;
    if (file.row == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(line));

    auto encryption = lines.Field(kEncryptionPrefix);
    if (!encryption) return std::move(encryption).error();
    file.encryption = *encryption;
    if (file.encryption != kClearName && file.encryption != kEncryptedName)
        return MakeError(Reason::UnsupportedCipher, std::string(file.encryption));
    file.encrypted = file.encryption == kEncryptedName;

    auto comment = lines.Field(kCommentPrefix);
    if (!comment) return std::move(comment).error();
    file.comment = *comment;
    return {};
}

// The "<prefix><count>" line, then that many Base64 lines into `blob`.
template <class Blob>
Outcome ReadBlobLines(Lines& lines, std::string_view prefix, Blob& blob) {
    auto count_text = lines.Field(prefix);
    if (!count_text) return std::move(count_text).error();
    const long long count = ppk::LineCount(*count_text);
    // What the rest of the text can decode to, within the blob ceiling.
    blob.reserve(std::min(lines.Left() / 4 * 3, kMaxBlobBytes));
    for (long long i = 0; i < count; ++i) {
        std::string_view line;
        if (!lines.Next(line)) return MakeError(Reason::Damaged, "the file ends inside its Base64 lines");
        // The line is decoded straight onto the blob's end, into as much of
        // the area as its characters can fill (three bytes for every four,
        // a started group counted whole, as the decoder asks room for it).
        const std::size_t before = blob.size();
        const std::size_t room = std::min(kLineDecodeArea, (line.size() + 3) / 4 * 3);
        blob.resize(before + room);
        const int decoded = ppk::DecodeLineWord(line, std::span(blob).subspan(before, room));
        blob.resize(before + static_cast<std::size_t>(std::max(decoded, 0)));
        if (decoded <= 0) continue;
        if (before + static_cast<std::size_t>(decoded) > kMaxBlobBytes) {
            blob.resize(before);
            return MakeError(Reason::LimitExceeded, "key blobs of at most 256 KiB");
        }
    }
    return {};
}

// A "<prefix><decimal>" line.
Outcome ReadNumberLine(Lines& lines, std::string_view prefix, std::uint32_t& value) {
    auto text = lines.Field(prefix);
    if (!text) return std::move(text).error();
    switch (ppk::ParseDecimal(*text, value)) {
        case ppk::Decimal::Ok:
            return {};
        case ppk::Decimal::TooLarge:
            return MakeError(Reason::LimitExceeded, std::string(prefix.substr(0, prefix.size() - 2)));
        case ppk::Decimal::NotANumber:
            break;
    }
    return MakeError(Reason::Damaged, std::string(prefix.substr(0, prefix.size() - 2)) + " line");
}

Outcome ReadArgon2Lines(Lines& lines, PpkFile& file) {
    auto kdf = lines.Field(kKdfPrefix);
    if (!kdf) return std::move(kdf).error();
    file.kdf = *kdf;
    if (*kdf == "Argon2id") {
        file.flavour = Argon2Flavour::Argon2id;
    } else if (*kdf == "Argon2i") {
        file.flavour = Argon2Flavour::Argon2i;
    } else if (*kdf == "Argon2d") {
        file.flavour = Argon2Flavour::Argon2d;
    } else {
        return MakeError(Reason::UnsupportedKdf, std::string(*kdf));
    }
    if (auto read = ReadNumberLine(lines, kMemoryPrefix, file.memory_kib); !read) return read;
    if (auto read = ReadNumberLine(lines, kPassesPrefix, file.passes); !read) return read;
    if (auto read = ReadNumberLine(lines, kParallelismPrefix, file.parallelism); !read) return read;
    auto salt = lines.Field(kSaltPrefix);
    if (!salt) return std::move(salt).error();
    if (salt->size() / 2 > kMaxSaltBytes)
        return MakeError(Reason::LimitExceeded, "Argon2 salts of at most 1024 bytes");
    file.salt.assign(salt->size() / 2, 0);
    if (salt->size() % 2 != 0 || !ppk::ParseHex(*salt, file.salt))
        return MakeError(Reason::Damaged, "Argon2-Salt line");
    return {};
}

Result<PpkFile> ReadFile(Lines& lines) {
    PpkFile file;
    if (auto read = ReadHeader(lines, file); !read) return std::move(read).error();
    if (auto read = ReadBlobLines(lines, kPublicLinesPrefix, file.public_blob); !read)
        return std::move(read).error();
    if (file.version == 3 && file.encrypted) {
        if (auto read = ReadArgon2Lines(lines, file); !read) return std::move(read).error();
    }
    if (auto read = ReadBlobLines(lines, kPrivateLinesPrefix, file.private_blob); !read)
        return std::move(read).error();
    auto mac = lines.Field(kMacPrefix);
    if (!mac) return std::move(mac).error();
    file.mac_length = ppk::MacLength(file.version);
    if (!ppk::ParseHex(*mac, std::span(file.mac).first(file.mac_length)))
        return MakeError(Reason::Damaged, "Private-MAC line");
    return file;
}

// The MAC the keys give the file's contents, compared with the stored one
// in constant time.
bool MacMatches(const PpkFile& file, const ppk::FileKeys& keys) {
    std::array<std::uint8_t, kLongestMac> computed{};
    const auto out = std::span(computed).first(file.mac_length);
    const ppk::MacInput input{.key_type = file.key_type,
                              .encryption = file.encryption,
                              .comment = file.comment,
                              .public_blob = file.public_blob,
                              .private_blob = file.private_blob};
    bool ok = ppk::FileMac(file.version, keys.mac_key, input, out);
    ok = ok && CRYPTO_memcmp(computed.data(), file.mac.data(), out.size()) == 0;
    OPENSSL_cleanse(computed.data(), computed.size());
    return ok;
}

// The file's Argon2 parameters against the ceilings, before any work.
Outcome CheckArgon2Limits(const PpkFile& file, const PuttyLimits& limits) {
    if (file.memory_kib > limits.argon2_memory_kib)
        return MakeError(Reason::LimitExceeded,
                         "Argon2 memory of at most " + std::to_string(limits.argon2_memory_kib) + " KiB");
    if (file.passes > limits.argon2_passes)
        return MakeError(Reason::LimitExceeded,
                         "at most " + std::to_string(limits.argon2_passes) + " Argon2 passes");
    if (file.parallelism > limits.argon2_parallelism)
        return MakeError(Reason::LimitExceeded,
                         "at most " + std::to_string(limits.argon2_parallelism) + " Argon2 lanes");
    if (std::uint64_t{file.memory_kib} * file.passes > limits.argon2_work_kib)
        return MakeError(Reason::LimitExceeded, "Argon2 memory times passes of at most " +
                                                    std::to_string(limits.argon2_work_kib) + " KiB");
    return {};
}

// The keys a pass phrase gives the file.
Outcome DeriveKeys(const PpkFile& file, std::string_view passphrase, const PuttyLimits& limits,
                   ppk::FileKeys& keys) {
    if (file.version < 3) {
        if (!ppk::DeriveSha1Keys(passphrase, file.encrypted, keys)) return MakeError(Reason::Failed, "SHA-1");
        return {};
    }
    if (!file.encrypted) return {};  // no cipher, an empty MAC key
    if (auto within = CheckArgon2Limits(file, limits); !within) return within;
    // A missing pass phrase derives nothing.
    if (passphrase.empty()) return MakeError(Reason::PassphraseMissing);
    if (auto charged =
            kdf::Charge(kdf::Scaled(std::uint64_t{file.memory_kib} * file.passes, kMaxArgon2WorkKib));
        !charged) {
        return charged;
    }
    const Argon2Params params{.flavour = file.flavour,
                              .memory_kib = file.memory_kib,
                              .passes = file.passes,
                              .parallelism = file.parallelism,
                              .salt = file.salt};
    switch (ppk::DeriveArgon2Keys(params, passphrase, keys)) {
        case KdfStatus::Ok:
            return {};
        case KdfStatus::LimitExceeded:
            return MakeError(Reason::LimitExceeded, "Argon2 parameters");
        case KdfStatus::Invalid:
            return MakeError(Reason::Damaged, "Argon2 parameters");
        case KdfStatus::Failed:
            break;
    }
    return MakeError(Reason::Failed, "Argon2");
}

// Decrypts the private blob when the file is encrypted and checks the MAC.
Outcome Unlock(PpkFile& file, std::string_view passphrase, const PuttyLimits& limits) {
    ppk::FileKeys keys;
    if (auto derived = DeriveKeys(file, passphrase, limits, keys); !derived) return derived;
    if (file.encrypted) {
        if (file.private_blob.size() % ppk::kCipherBlock != 0)
            return MakeError(Reason::Damaged, "private blob not a whole number of cipher blocks");
        if (!ppk::DecryptCbc(keys, file.private_blob)) return MakeError(Reason::Failed, "AES-256-CBC");
    }
    if (MacMatches(file, keys)) return {};
    // Only an encrypted file's MAC depends on the pass phrase. A file
    // encrypted under the empty pass phrase still loads without one.
    if (!file.encrypted) return MakeError(Reason::Damaged, "the MAC does not match the file");
    return MakeError(passphrase.empty() ? Reason::PassphraseMissing : Reason::PassphraseWrong);
}

Result<Key> BuildKey(const PpkFile& file) {
    auto key = ReadPublicBlob(file.public_blob);
    if (!key) return key;
    if (&key->type() != file.row)
        return MakeError(Reason::Damaged, "the public key is not of the header's type");
    ByteReader fields(file.private_blob);
    if (auto read = file.fields->read(fields, *key); !read) return std::move(read).error();
    key->comment = std::string(file.comment);
    return key;
}

constexpr PrivateFormat kFormatOfVersion[] = {PrivateFormat::Ppk1, PrivateFormat::Ppk2, PrivateFormat::Ppk3};

}  // namespace

// Everything but the private blob is in the clear: the whole file is read,
// the MAC left unchecked (it needs the pass phrase).
Result<KeyFileFacts> ReadPuttyFacts(const KeyText& text) {
    Lines lines(text.bytes, text.ends_with_line_end);
    auto file = ReadFile(lines);
    if (!file) return std::move(file).error();
    auto key = ReadPublicBlob(file->public_blob);
    if (!key) return std::move(key).error();
    if (&key->type() != file->row)
        return MakeError(Reason::Damaged, "the public key is not of the header's type");
    key->comment = std::string(file->comment);
    KeyFileFacts facts;
    facts.format = kFormatOfVersion[file->version - 1];
    facts.encrypted = file->encrypted;
    if (file->encrypted) facts.cipher = std::string(file->encryption);
    if (file->version == 3 && file->encrypted) {
        facts.kdf = std::string(file->kdf);
        facts.kdf_cost = {
            {"memory_kib", file->memory_kib}, {"passes", file->passes}, {"parallelism", file->parallelism}};
    }
    facts.comment = key->comment;
    facts.public_key = std::move(*key);
    return facts;
}

Result<Key> ReadPuttyPrivateKey(std::span<const std::uint8_t> text, bool last_line_may_end_the_text,
                                std::string_view passphrase, const PuttyLimits& limits) {
    Lines lines(text, last_line_may_end_the_text);
    auto file = ReadFile(lines);
    if (!file) return std::move(file).error();
    if (auto unlocked = Unlock(*file, passphrase, limits); !unlocked) return std::move(unlocked).error();
    return BuildKey(*file);
}

}  // namespace varnel
