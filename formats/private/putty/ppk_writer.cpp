#include "formats/private/putty/ppk_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include <openssl/rand.h>

#include "formats/private/putty/ppk_crypto.hpp"
#include "formats/private/putty/ppk_fields.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "ssh/buffer.hpp"

namespace varnel {
namespace {

// puttygen's Base64 lines.
constexpr std::size_t kBase64LineLength = 64;
constexpr std::string_view kClearName = "none";
constexpr std::string_view kEncryptedName = "aes256-cbc";

std::string_view FlavourName(Argon2Flavour flavour) noexcept {
    switch (flavour) {
        case Argon2Flavour::Argon2d:
            return "Argon2d";
        case Argon2Flavour::Argon2i:
            return "Argon2i";
        case Argon2Flavour::Argon2id:
            break;
    }
    return "Argon2id";
}

void AppendHex(SecureString& text, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
}

// "<prefix><count>" and the Base64 text of `blob` in lines of 64.
void AppendBlobLines(SecureString& text, std::string_view prefix, std::span<const std::uint8_t> blob) {
    const std::size_t chars = Base64EncodedLength(blob.size());
    SecureString base64(chars + 1, '\0');
    Base64Encode(blob.data(), blob.size(), base64.data(), base64.size());
    base64.resize(chars);  // the terminator off
    const std::size_t lines = (chars + kBase64LineLength - 1) / kBase64LineLength;
    text += prefix;
    text += std::to_string(lines);
    text += '\n';
    for (std::size_t at = 0; at < chars; at += kBase64LineLength) {
        text.append(base64, at, kBase64LineLength);
        text += '\n';
    }
}

// The private fields, padded for the cipher when encrypted: to whole
// blocks with the first bytes of the SHA-1 digest of the unpadded fields,
// as puttygen pads them (never a whole block of padding).
Result<SecureBytes> PaddedPrivateFields(const ppk::PrivateFields& fields, const Key& key, bool encrypted) {
    SshBuffer out;
    if (auto written = fields.write(key, out); !written) return std::move(written).error();
    SecureBytes blob(out.Data(), out.Data() + out.Remaining());
    if (!encrypted) return blob;
    const std::size_t padding = (ppk::kCipherBlock - blob.size() % ppk::kCipherBlock) % ppk::kCipherBlock;
    SecureBytes digest(DigestLength(DigestKind::Sha1));
    if (!DigestInto(DigestKind::Sha1, {blob}, digest)) return MakeError(Reason::Failed, "SHA-1");
    static_assert(ppk::kCipherBlock <= 20, "the padding comes from one SHA-1 digest");
    blob.insert(blob.end(), digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(padding));
    return blob;
}

// The largest pass count the reader takes at this memory size.
std::uint32_t MostPasses(std::uint32_t memory_kib) noexcept {
    if (memory_kib == 0) return kMaxArgon2Passes;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kMaxArgon2Passes, kMaxArgon2WorkKib / memory_kib));
}

// The keys under the first pass count of 1, 2, 3, 5, 8, ... whose
// derivation takes at least `target_ms`; `params.passes` is left at it.
KdfStatus DeriveTimed(Argon2Params& params, std::uint32_t target_ms, std::string_view passphrase,
                      ppk::FileKeys& keys) {
    using Clock = std::chrono::steady_clock;
    const auto target = std::chrono::milliseconds(target_ms);
    const std::uint32_t most = std::max<std::uint32_t>(1, MostPasses(params.memory_kib));
    std::uint32_t before = 1;
    params.passes = 1;
    for (;;) {
        const auto start = Clock::now();
        const KdfStatus status = ppk::DeriveArgon2Keys(params, passphrase, keys);
        if (status != KdfStatus::Ok || Clock::now() - start >= target || params.passes == most) return status;
        const std::uint32_t next = std::min<std::uint64_t>(std::uint64_t{before} + params.passes, most);
        before = params.passes;
        params.passes = next;
    }
}

// The keys of the file and, for an encrypted version 3 file, its Argon2
// lines.
Outcome DeriveKeys(const PpkWriteParams& params, std::string_view passphrase, ppk::FileKeys& keys,
                   SecureString& kdf_lines) {
    const bool encrypted = !passphrase.empty();
    if (params.version == 2) {
        if (!ppk::DeriveSha1Keys(passphrase, encrypted, keys)) return MakeError(Reason::Failed, "SHA-1");
        return {};
    }
    if (!encrypted) return {};  // no cipher, an empty MAC key
    std::array<std::uint8_t, kPpkArgon2SaltLength> fresh{};
    std::span<const std::uint8_t> salt = params.salt;
    if (salt.empty()) {
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
            return MakeError(Reason::Failed, "random salt");
        salt = fresh;
    }
    Argon2Params argon2{.flavour = params.flavour,
                        .memory_kib = params.memory_kib,
                        .passes = params.passes,
                        .parallelism = params.parallelism,
                        .salt = salt};
    const KdfStatus status = params.passes == kPpkArgon2TimedPasses
                                 ? DeriveTimed(argon2, params.target_milliseconds, passphrase, keys)
                                 : ppk::DeriveArgon2Keys(argon2, passphrase, keys);
    switch (status) {
        case KdfStatus::Ok:
            break;
        case KdfStatus::Invalid:
        case KdfStatus::LimitExceeded:
            return MakeError(Reason::InvalidArgument, "Argon2 parameters");
        case KdfStatus::Failed:
            return MakeError(Reason::Failed, "Argon2");
    }
    kdf_lines += "Key-Derivation: ";
    kdf_lines += FlavourName(params.flavour);
    kdf_lines += "\nArgon2-Memory: " + std::to_string(params.memory_kib);
    kdf_lines += "\nArgon2-Passes: " + std::to_string(argon2.passes);
    kdf_lines += "\nArgon2-Parallelism: " + std::to_string(params.parallelism);
    kdf_lines += "\nArgon2-Salt: ";
    AppendHex(kdf_lines, salt);
    kdf_lines += '\n';
    return {};
}

}  // namespace

Result<SecureString> WritePuttyPrivateKey(const Key& key, std::string_view passphrase,
                                          const PpkWriteParams& params) {
    if (params.version != 2 && params.version != 3)
        return MakeError(Reason::InvalidArgument, "PuTTY key file version " + std::to_string(params.version));
    const ppk::PrivateFields* fields = ppk::FieldsOf(key);
    if (fields == nullptr) return MakeError(Reason::UnsupportedKeyType, std::string(key.type().name));
    if (!key.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    const std::string_view comment = key.comment.empty() ? kPpkDefaultComment : std::string_view(key.comment);
    if (comment.find_first_of("\r\n") != std::string_view::npos)
        return MakeError(Reason::InvalidArgument, "a comment with a line break");

    const bool encrypted = !passphrase.empty();
    const std::string_view encryption = encrypted ? kEncryptedName : kClearName;
    const Bytes public_blob = PublicBlob(key);
    auto private_blob = PaddedPrivateFields(*fields, key, encrypted);
    if (!private_blob) return std::move(private_blob).error();

    ppk::FileKeys keys;
    SecureString kdf_lines;
    if (auto derived = DeriveKeys(params, passphrase, keys, kdf_lines); !derived)
        return std::move(derived).error();
    std::array<std::uint8_t, ppk::kMaxMacLength> mac{};
    const auto mac_out = std::span(mac).first(ppk::MacLength(params.version));
    const ppk::MacInput input{.key_type = fields->name,
                              .encryption = encryption,
                              .comment = comment,
                              .public_blob = public_blob,
                              .private_blob = *private_blob};
    if (!ppk::FileMac(params.version, keys.mac_key, input, mac_out)) return MakeError(Reason::Failed, "MAC");
    if (encrypted && !ppk::EncryptCbc(keys, *private_blob)) return MakeError(Reason::Failed, "AES-256-CBC");

    SecureString text;
    text += "PuTTY-User-Key-File-" + std::to_string(params.version) + ": ";
    text += fields->name;
    text += "\nEncryption: ";
    text += encryption;
    text += "\nComment: ";
    text += comment;
    text += '\n';
    AppendBlobLines(text, "Public-Lines: ", public_blob);
    text += kdf_lines;
    AppendBlobLines(text, "Private-Lines: ", *private_blob);
    text += "Private-MAC: ";
    AppendHex(text, mac_out);
    text += '\n';
    return text;
}

}  // namespace varnel
