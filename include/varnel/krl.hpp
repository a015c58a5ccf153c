// Key revocation lists, the binary format OpenSSH's sshd reads from its
// RevokedKeys file: certificates revoked by serial number (single, ranges)
// and by key id, per CA or for every CA; plain keys revoked by their blob
// or by the SHA-1 or SHA-256 digest of it.
#pragma once

#include <varnel/export.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <varnel/certificate.hpp>
#include <varnel/key.hpp>
#include <varnel/result.hpp>
#include <varnel/secure.hpp>

namespace VARNEL_PUBLIC varnel {

// The largest KRL read (64 MiB): a list of millions of serials fits.
inline constexpr std::size_t kMaxKrlFileBytes = std::size_t{64} * 1024 * 1024;

// What a KRL revokes for one CA (or for every CA when `ca` is empty).
struct KrlCaSection {
    Bytes ca;  // the CA's public blob; empty: any CA
    // Revoked serials as ranges {first, last} (last included), sorted: no
    // two overlap or touch. Serial 0 (no serial) is never revoked by number.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> serials;
    std::set<std::string> key_ids;
};

class Krl {
public:
    Krl() = default;

    // The bytes of a KRL file. Damaged for a broken one; a signature
    // section is checked against its key and refused when it fails.
    static Result<Krl> FromBytes(std::span<const std::uint8_t> bytes);
    static Result<Krl> Load(std::string_view path);
    // The file's bytes: header, then a section per CA, then the keys and
    // digests, each list sorted as the format asks.
    Bytes ToBytes() const;

    std::uint64_t version = 0;
    std::uint64_t generated = 0;  // seconds since 1970 UTC; 0: ToBytes takes the current time
    std::string comment;

    // Revocations. `ca` none: for any CA. RevokeSerials refuses serial 0
    // and a range whose end is before its start.
    Outcome RevokeSerials(const std::optional<SshKey>& ca, std::uint64_t first, std::uint64_t last);
    // Many at once, in any order: one merge instead of one per range.
    Outcome RevokeSerialRanges(const std::optional<SshKey>& ca,
                               std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);
    void RevokeKeyId(const std::optional<SshKey>& ca, const std::string& key_id);
    // A plain key by its blob.
    void RevokeKey(const SshKey& key);
    // A certificate: by its serial, or by its key id when the serial is 0.
    void RevokeCertificate(const Certificate& certificate);
    Outcome RevokeSha1(std::span<const std::uint8_t> digest);    // 20 bytes
    Outcome RevokeSha256(std::span<const std::uint8_t> digest);  // 32 bytes

    // A plain key revoked by blob or digest.
    bool IsRevoked(const SshKey& key) const;
    // A certificate revoked by serial or key id (for its CA or any), or its
    // subject key or its CA key revoked.
    bool IsRevoked(const Certificate& certificate) const;

    const std::vector<KrlCaSection>& CaSections() const noexcept { return sections_; }
    const std::set<Bytes>& Keys() const noexcept { return keys_; }
    const std::set<Bytes>& Sha1Digests() const noexcept { return sha1s_; }
    const std::set<Bytes>& Sha256Digests() const noexcept { return sha256s_; }

    // What ssh-keygen -Q -l prints: the header as comments, then the
    // revocations one a line, as ssh-keygen -k reads them.
    std::string Describe() const;

private:
    KrlCaSection& SectionFor(const std::optional<SshKey>& ca);
    bool CertificateRevoked(const Certificate& certificate) const;
    Outcome ReadCertificates(std::span<const std::uint8_t> section);

    std::vector<KrlCaSection> sections_;
    std::set<Bytes> keys_;
    std::set<Bytes> sha1s_;
    std::set<Bytes> sha256s_;
};

// Adds the lines of an ssh-keygen -k revocation file: "serial: N", "serial: N-M",
// "id: ID", "key: LINE", "sha1: LINE", "sha256: LINE", "hash: SHA256:...",
// or a bare public key (or certificate) line; blank lines and "#" comments
// skipped. Serials and ids need `ca` unless `wildcard_ca`. InvalidArgument
// naming the line for anything else; nothing is added then.
Outcome AddKrlSpec(Krl& krl, std::string_view text, const std::optional<SshKey>& ca,
                   bool wildcard_ca = false);

}  // namespace varnel
