// Key revocation lists:
//
//   "SSHKRL\n\0"  magic
//   uint32  format version (1)
//   uint64  KRL version, uint64 generated (seconds since 1970 UTC), uint64 flags
//   string  reserved, string comment
//   then sections: byte type, string data
//     1 certificates: string CA blob (empty: any CA), string reserved, then
//       subsections: byte type, string data
//         0x20 serial list: uint64 serial, ...
//         0x21 serial range: uint64 first, uint64 last
//         0x22 serial bitmap: uint64 offset, mpint bitmap (bit N: offset + N)
//         0x23 key ids: string id, ...
//     2 explicit keys: string public blob, ...
//     3 SHA-1 digests of public blobs: string digest, ... (sorted)
//     5 SHA-256 digests, the same
//     4 signature: string key, string signature over every byte before it
//       (last sections only)

// GCC 12 at -O3 (the plain release build) warns that inserting into the
// std::set<Bytes> members compares with memcmp over a bound of 2^63 bytes or
// more (-Wstringop-overread): it takes the difference of a vector's end and
// begin as possibly negative. No vector has such a size, so the warning is
// false; it is set aside for this file and that compiler only, before the
// standard headers, where the comparison's code is.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <varnel/krl.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ctime>
#include <iterator>

#include <varnel/files.hpp>

#include "certs/local_time.hpp"
#include "ssh/base64.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'S', 'S', 'H', 'K', 'R', 'L', '\n', '\0'};
constexpr std::uint32_t kFormatVersion = 1;

enum Section : std::uint8_t {
    kCertificates = 1,
    kExplicitKeys = 2,
    kSha1 = 3,
    kSignature = 4,
    kSha256 = 5,
};
enum CertSection : std::uint8_t {
    kSerialList = 0x20,
    kSerialRange = 0x21,
    kSerialBitmap = 0x22,
    kKeyIds = 0x23,
};

constexpr std::size_t kSha1Bytes = 20;
constexpr std::size_t kSha256Bytes = 32;
// How serials are written, each the smallest form for its case: a run at
// least kRangeRun long is a range (16 bytes and a header); serials whose
// gaps stay within kBitmapGap share a bitmap (a bit each); a lone short run
// is listed (8 bytes a serial). A bitmap stops at kMaxBitmapBits.
constexpr std::uint64_t kRangeRun = 128;
constexpr std::uint64_t kBitmapGap = 64;
constexpr std::uint64_t kMaxBitmapBits = std::uint64_t{1} << 24;
// The largest KRL string: a section may hold every serial of a big list.
constexpr std::size_t kMaxSection = kMaxKrlFileBytes;

bool ReadU64(ByteReader& in, std::uint64_t& value) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    ByteReader probe = in;
    if (!probe.ReadU32(high) || !probe.ReadU32(low)) return false;
    in = probe;
    value = (std::uint64_t{high} << 32) | low;
    return true;
}

// A growing byte string without SshBuffer's 10 MiB ceiling: a KRL of a
// million serials is larger.
class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v >> 32));
        U32(static_cast<std::uint32_t>(v));
    }
    void Raw(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    void String(std::span<const std::uint8_t> b) {
        U32(static_cast<std::uint32_t>(b.size()));
        Raw(b);
    }
    void String(std::string_view text) {
        String(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void Section(std::uint8_t type, const Writer& body) {
        U8(type);
        String(body.bytes_);
    }
    bool empty() const noexcept { return bytes_.empty(); }
    Bytes& bytes() noexcept { return bytes_; }

private:
    Bytes bytes_;
};

Error Broken(std::string what) { return MakeError(Reason::Damaged, "KRL: " + std::move(what)); }

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

std::string Timestamp(std::uint64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!LocalTime(tt, tm)) return "<INVALID>";
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &tm));
}

// Shown to a person: control characters as "?".
std::string Visible(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// `ranges` with `added` merged in: sorted, and every two ranges that overlap
// or touch made one.
void MergeSerials(Ranges& ranges, Ranges added) {
    if (added.empty()) return;
    if (!std::is_sorted(added.begin(), added.end())) std::sort(added.begin(), added.end());
    const std::size_t middle = ranges.size();
    // Ranges added after all those held (the common case: serials given in
    // order) are joined from the last held one on; others merged in.
    const bool after = middle == 0 || added.front().first > ranges.back().first;
    if (middle == 0) {
        ranges = std::move(added);
    } else {
        ranges.insert(ranges.end(), added.begin(), added.end());
        if (!after)
            std::inplace_merge(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(middle),
                               ranges.end());
    }
    // Joined in place: each range overlapping or touching the one before
    // grows that one.
    std::size_t kept = after && middle > 0 ? middle - 1 : 0;
    for (std::size_t i = kept + 1; i < ranges.size(); ++i) {
        auto& last = ranges[kept];
        if (last.second == ~std::uint64_t{0} || ranges[i].first <= last.second + 1) {
            last.second = std::max(last.second, ranges[i].second);
        } else {
            ranges[++kept] = ranges[i];
        }
    }
    ranges.resize(kept + 1);
}

bool InRanges(const Ranges& ranges, std::uint64_t serial) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), serial,
                               [](std::uint64_t s, const auto& range) { return s < range.first; });
    if (it == ranges.begin()) return false;
    --it;
    return serial <= it->second;
}

Result<std::optional<SshKey>> CaOf(std::span<const std::uint8_t> blob) {
    if (blob.empty()) return std::optional<SshKey>();
    auto key = SshKey::FromPublicBlob(blob);
    if (!key) return Broken("CA key: " + key.error().Describe());
    return std::optional<SshKey>(std::move(*key));
}

}  // namespace

KrlCaSection& Krl::SectionFor(const std::optional<SshKey>& ca) {
    const Bytes blob = ca ? ca->PublicBlob() : Bytes();
    for (KrlCaSection& section : sections_)
        if (section.ca == blob) return section;
    sections_.push_back(KrlCaSection{blob, {}, {}});
    return sections_.back();
}

Outcome Krl::RevokeSerials(const std::optional<SshKey>& ca, std::uint64_t first, std::uint64_t last) {
    if (first == 0)
        return MakeError(Reason::InvalidArgument, "serial 0 cannot be revoked (it means no serial)");
    if (last < first) return MakeError(Reason::InvalidArgument, "a serial range that ends before it starts");
    MergeSerials(SectionFor(ca).serials, {{first, last}});
    return {};
}

Outcome Krl::RevokeSerialRanges(const std::optional<SshKey>& ca, Ranges ranges) {
    for (const auto& [first, last] : ranges) {
        if (first == 0)
            return MakeError(Reason::InvalidArgument, "serial 0 cannot be revoked (it means no serial)");
        if (last < first)
            return MakeError(Reason::InvalidArgument, "a serial range that ends before it starts");
    }
    MergeSerials(SectionFor(ca).serials, std::move(ranges));
    return {};
}

void Krl::RevokeKeyId(const std::optional<SshKey>& ca, const std::string& key_id) {
    SectionFor(ca).key_ids.insert(key_id);
}

void Krl::RevokeKey(const SshKey& key) { keys_.insert(key.PublicBlob()); }

void Krl::RevokeCertificate(const Certificate& certificate) {
    const std::optional<SshKey> ca(certificate.CaKey());
    if (certificate.Fields().serial == 0) {
        RevokeKeyId(ca, certificate.Fields().key_id);
    } else {
        (void)RevokeSerials(ca, certificate.Fields().serial, certificate.Fields().serial);
    }
}

Outcome Krl::RevokeSha1(std::span<const std::uint8_t> digest) {
    if (digest.size() != kSha1Bytes) return MakeError(Reason::InvalidArgument, "a SHA-1 digest is 20 bytes");
    sha1s_.emplace(digest.begin(), digest.end());
    return {};
}

Outcome Krl::RevokeSha256(std::span<const std::uint8_t> digest) {
    if (digest.size() != kSha256Bytes)
        return MakeError(Reason::InvalidArgument, "a SHA-256 digest is 32 bytes");
    sha256s_.emplace(digest.begin(), digest.end());
    return {};
}

bool Krl::IsRevoked(const SshKey& key) const {
    if (!sha1s_.empty() && sha1s_.count(GetFingerprint(key, Digest::Sha1).bytes) != 0) return true;
    if (!sha256s_.empty() && sha256s_.count(GetFingerprint(key, Digest::Sha256).bytes) != 0) return true;
    return !keys_.empty() && keys_.count(key.PublicBlob()) != 0;
}

bool Krl::CertificateRevoked(const Certificate& certificate) const {
    const Bytes ca = certificate.CaKey().PublicBlob();
    const CertificateFields& fields = certificate.Fields();
    for (const KrlCaSection& section : sections_) {
        if (!section.ca.empty() && section.ca != ca) continue;
        if (section.key_ids.count(fields.key_id) != 0) return true;
        if (fields.serial != 0 && InRanges(section.serials, fields.serial)) return true;
    }
    return false;
}

bool Krl::IsRevoked(const Certificate& certificate) const {
    return IsRevoked(certificate.Key()) || CertificateRevoked(certificate) || IsRevoked(certificate.CaKey());
}

namespace {

// The mpint of a bitmap whose bit N is serial offset + N.
void WriteBitmap(std::uint64_t offset, const Ranges& ranges, std::size_t from, std::size_t to, Writer& body) {
    const std::uint64_t bits = ranges[to - 1].second - offset + 1;
    Bytes bitmap((bits + 7) / 8, 0);
    for (std::size_t i = from; i < to; ++i) {
        for (std::uint64_t serial = ranges[i].first;; ++serial) {
            const std::uint64_t bit = serial - offset;
            bitmap[bitmap.size() - 1 - bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            if (serial == ranges[i].second) break;
        }
    }
    if ((bitmap[0] & 0x80) != 0) bitmap.insert(bitmap.begin(), 0);  // an mpint is never negative
    Writer section;
    section.U64(offset);
    section.String(bitmap);
    body.Section(kSerialBitmap, section);
}

void WriteSerials(const Ranges& ranges, Writer& body) {
    Writer list;
    std::size_t i = 0;
    while (i < ranges.size()) {
        const auto [first, last] = ranges[i];
        if (last - first + 1 >= kRangeRun) {
            Writer range;
            range.U64(first);
            range.U64(last);
            body.Section(kSerialRange, range);
            ++i;
            continue;
        }
        // The short runs that follow within kBitmapGap of each other.
        std::size_t end = i + 1;
        while (end < ranges.size() && ranges[end].second - ranges[end].first + 1 < kRangeRun &&
               ranges[end].first - ranges[end - 1].second <= kBitmapGap &&
               ranges[end].second - first < kMaxBitmapBits)
            ++end;
        std::uint64_t count = 0;
        for (std::size_t k = i; k < end; ++k) count += ranges[k].second - ranges[k].first + 1;
        if (count > 2) {
            WriteBitmap(first, ranges, i, end, body);
        } else {
            for (std::size_t k = i; k < end; ++k) {
                for (std::uint64_t serial = ranges[k].first;; ++serial) {
                    list.U64(serial);
                    if (serial == ranges[k].second) break;
                }
            }
        }
        i = end;
    }
    if (!list.empty()) body.Section(kSerialList, list);
}

}  // namespace

Bytes Krl::ToBytes() const {
    Writer out;
    out.Raw(kMagic);
    out.U32(kFormatVersion);
    out.U64(version);
    out.U64(generated != 0 ? generated : static_cast<std::uint64_t>(std::time(nullptr)));
    out.U64(0);
    out.String(std::string_view());
    out.String(comment);

    for (const KrlCaSection& section : sections_) {
        Writer body;
        body.String(section.ca);
        body.String(std::string_view());
        WriteSerials(section.serials, body);
        Writer ids;
        for (const std::string& id : section.key_ids) ids.String(id);
        if (!ids.empty()) body.Section(kKeyIds, ids);
        out.Section(kCertificates, body);
    }
    const std::pair<std::uint8_t, const std::set<Bytes>*> blobs[] = {
        {kExplicitKeys, &keys_}, {kSha1, &sha1s_}, {kSha256, &sha256s_}};
    for (const auto& [type, set] : blobs) {
        Writer body;
        for (const Bytes& blob : *set) body.String(blob);
        if (!body.empty()) out.Section(type, body);
    }
    return std::move(out.bytes());
}

Outcome Krl::ReadCertificates(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    std::span<const std::uint8_t> ca_blob;
    std::span<const std::uint8_t> reserved;
    if (!in.ReadString(ca_blob) || !in.ReadString(reserved)) return Broken("certificate section header");
    auto ca = CaOf(ca_blob);
    if (!ca) return std::move(ca).error();
    KrlCaSection& section = SectionFor(*ca);
    Ranges read;
    const auto serial = [&read](std::uint64_t first, std::uint64_t last) -> Outcome {
        if (first == 0 || last < first) return Broken("serial 0 or a reversed range");
        if (!read.empty() && read.back().second != ~std::uint64_t{0} && first == read.back().second + 1 &&
            last >= first) {
            read.back().second = last;  // a run, as bitmaps and lists hold them
        } else {
            read.emplace_back(first, last);
        }
        return {};
    };
    while (!in.empty()) {
        std::uint8_t type = 0;
        ByteReader body;
        if (!in.ReadU8(type) || !in.ReadString(body, kMaxSection)) return Broken("certificate subsection");
        switch (type) {
            case kSerialList:
                read.reserve(read.size() + body.size() / 8);
                while (!body.empty()) {
                    std::uint64_t value = 0;
                    if (!ReadU64(body, value)) return Broken("serial list");
                    if (auto r = serial(value, value); !r) return r;
                }
                break;
            case kSerialRange: {
                std::uint64_t first = 0;
                std::uint64_t last = 0;
                if (!ReadU64(body, first) || !ReadU64(body, last)) return Broken("serial range");
                if (auto r = serial(first, last); !r) return r;
                break;
            }
            case kSerialBitmap: {
                std::uint64_t offset = 0;
                std::span<const std::uint8_t> bitmap;
                if (!ReadU64(body, offset) || !body.ReadString(bitmap, kMaxSection))
                    return Broken("serial bitmap");
                if (!bitmap.empty() && (bitmap[0] & 0x80) != 0) return Broken("negative serial bitmap");
                std::size_t set = 0;
                for (const std::uint8_t byte : bitmap) set += static_cast<std::size_t>(std::popcount(byte));
                read.reserve(read.size() + set);
                // From the last byte (bits 0-7) to the first, set bits only.
                for (std::size_t index = 0; index < bitmap.size(); ++index) {
                    unsigned byte = bitmap[bitmap.size() - 1 - index];
                    while (byte != 0) {
                        const std::uint64_t bit = index * 8 + static_cast<unsigned>(std::countr_zero(byte));
                        byte &= byte - 1;
                        if (bit > 0 && offset + bit < offset) return Broken("serial bitmap wraps");
                        if (auto r = serial(offset + bit, offset + bit); !r) return r;
                    }
                }
                break;
            }
            case kKeyIds:
                while (!body.empty()) {
                    std::string_view id;
                    if (!body.ReadString(id)) return Broken("key ids");
                    section.key_ids.emplace(id);
                }
                break;
            default:
                return Broken("unknown certificate section " + std::to_string(type));
        }
        if (!body.empty()) return Broken("bytes after a certificate subsection");
    }
    MergeSerials(section.serials, std::move(read));
    return {};
}

Result<Krl> Krl::FromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return MakeError(Reason::NotKeyFile, "not a KRL");
    ByteReader in(bytes.subspan(kMagic.size()));
    Krl krl;
    std::uint32_t format = 0;
    std::uint64_t flags = 0;
    std::span<const std::uint8_t> reserved;
    std::string_view comment;
    if (!in.ReadU32(format)) return Broken("header");
    if (format != kFormatVersion)
        return MakeError(Reason::UnsupportedFormat, "KRL format " + std::to_string(format));
    if (!ReadU64(in, krl.version) || !ReadU64(in, krl.generated) || !ReadU64(in, flags) ||
        !in.ReadString(reserved) || !in.ReadString(comment))
        return Broken("header");
    krl.comment = std::string(comment);

    bool signed_seen = false;
    while (!in.empty()) {
        std::uint8_t type = 0;
        ByteReader body;
        if (!in.ReadU8(type) || !in.ReadString(body, kMaxSection)) return Broken("section");
        if (type == kSignature) {
            // The key in `body`, then the signature over everything up to
            // the end of the key.
            const std::size_t signed_length = bytes.size() - in.size();
            std::span<const std::uint8_t> signature;
            if (!in.ReadString(signature)) return Broken("signature");
            auto key = SshKey::FromPublicBlob(body.rest());
            if (!key) return Broken("signature key: " + key.error().Describe());
            if (auto ok = VerifySignature(*key, bytes.first(signed_length), signature); !ok)
                return MakeError(Reason::SignatureInvalid, "the KRL's signature does not verify");
            signed_seen = true;
            continue;
        }
        if (signed_seen) return Broken("a section after the signature");
        switch (type) {
            case kCertificates:
                if (auto read = krl.ReadCertificates(body.rest()); !read) return std::move(read).error();
                body = ByteReader();
                break;
            case kExplicitKeys:
            case kSha1:
            case kSha256:
                while (!body.empty()) {
                    std::span<const std::uint8_t> blob;
                    if (!body.ReadString(blob)) return Broken("key section");
                    if (type == kExplicitKeys) {
                        krl.keys_.emplace(blob.begin(), blob.end());
                    } else if (auto added = type == kSha1 ? krl.RevokeSha1(blob) : krl.RevokeSha256(blob);
                               !added) {
                        return Broken("digest of the wrong length");
                    }
                }
                break;
            default:
                return Broken("unknown section " + std::to_string(type));
        }
        if (!body.empty()) return Broken("bytes after a section");
    }
    return krl;
}

Result<Krl> Krl::Load(std::string_view path) {
    auto bytes = ReadWholeFile(path, kMaxKrlFileBytes);
    if (!bytes) return std::move(bytes).error();
    return FromBytes(*bytes);
}

std::string Krl::Describe() const {
    std::string text = "# KRL version " + std::to_string(version) + "\n";
    text += "# Generated at " + Timestamp(generated) + "\n";
    if (!comment.empty()) text += "# Comment: " + Visible(comment) + "\n";
    text += "\n";
    for (const Bytes& blob : keys_) {
        auto key = SshKey::FromPublicBlob(blob);
        if (!key) {
            text += "# unreadable key (" + key.error().Describe() + ")\n";
            continue;
        }
        text += "hash: " + GetFingerprint(*key).ToString() + " # " + std::string(key->TypeName()) + "\n";
    }
    for (const Bytes& digest : sha256s_) text += "hash: SHA256:" + Hex(digest) + "\n";
    for (const Bytes& digest : sha1s_) text += "# hash SHA1:" + Hex(digest) + "\n";
    for (const KrlCaSection& section : sections_) {
        text += "\n";
        if (section.ca.empty()) {
            text += "# Wildcard CA\n";
        } else if (auto ca = SshKey::FromPublicBlob(section.ca); ca) {
            // Appended piece by piece: GCC 12 at -O3 takes `literal + string`
            // for an overlapping copy (-Wrestrict, its bug 105329).
            text += "# CA key ";
            text += ca->TypeName();
            text += ' ';
            text += GetFingerprint(*ca).ToString();
            text += '\n';
        }
        for (const auto& [first, last] : section.serials) {
            text += "serial: ";
            text += std::to_string(first);
            if (last != first) {
                text += '-';
                text += std::to_string(last);
            }
            text += '\n';
        }
        for (const std::string& id : section.key_ids) {
            text += "id: ";
            text += Visible(id);
            text += '\n';
        }
    }
    return text;
}

}  // namespace varnel
