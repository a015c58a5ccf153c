// DerReader: a checked cursor over strict DER (X.690), on top of ByteReader.
// It reads only the plain form every key writer produces: one-byte tags,
// definite lengths in their shortest encoding, INTEGERs in their shortest
// two's complement form. Anything else (BER's indefinite lengths, padded
// integers, long tags) is a failed read, so a caller that wants certainty
// hands such input to a more forgiving reader. Reads consume nothing when
// they fail; contents come out as views or child readers, never as copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ssh/reader.hpp"

namespace varnel {

namespace der {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
// [n] EXPLICIT, constructed.
constexpr std::uint8_t ContextTag(unsigned n) noexcept { return static_cast<std::uint8_t>(0xa0 | n); }
}  // namespace der

class DerReader {
public:
    // Lengths take at most two bytes: 64 KiB is far past the largest key
    // structure (a 16,384-bit RSA key is under 10 KiB of DER).
    static constexpr std::size_t kMaxLengthBytes = 2;

    constexpr DerReader() noexcept = default;
    explicit DerReader(std::span<const std::uint8_t> bytes) noexcept : in_(bytes) {}
    // For containers larger than a key (a PKCS#12 file with its
    // certificates): lengths of up to `length_bytes` bytes, kept by the
    // child readers.
    DerReader(std::span<const std::uint8_t> bytes, std::size_t length_bytes) noexcept
        : in_(bytes), length_bytes_(length_bytes) {}

    bool empty() const noexcept { return in_.empty(); }
    // What is left to read.
    std::span<const std::uint8_t> Rest() const noexcept { return in_.rest(); }

    // True when the next element has this tag (nothing consumed).
    bool PeekTag(std::uint8_t tag) const noexcept { return !in_.empty() && in_.rest()[0] == tag; }

    // One element of `tag`; its contents as bytes or as a child reader.
    bool Read(std::uint8_t tag, std::span<const std::uint8_t>& contents) noexcept {
        ByteReader probe = in_;
        std::uint8_t got = 0;
        std::size_t length = 0;
        if (!probe.ReadU8(got) || got != tag || !ReadLength(probe, length_bytes_, length) ||
            !probe.ReadBytes(length, contents))
            return false;
        in_ = probe;
        return true;
    }
    bool Read(std::uint8_t tag, DerReader& child) noexcept {
        std::span<const std::uint8_t> contents;
        if (!Read(tag, contents)) return false;
        child = DerReader(contents, length_bytes_);
        return true;
    }

    // A non-negative INTEGER; `magnitude` is its value big-endian without the
    // sign byte (empty for zero).
    bool ReadUnsigned(std::span<const std::uint8_t>& magnitude) noexcept {
        DerReader probe = *this;
        std::span<const std::uint8_t> value;
        if (!probe.Read(der::kInteger, value) || value.empty() || (value[0] & 0x80) != 0) return false;
        if (value[0] == 0x00) {
            // A leading zero only where the next byte would read as a sign.
            if (value.size() > 1 && (value[1] & 0x80) == 0) return false;
            value = value.subspan(1);
        }
        magnitude = value;
        *this = probe;
        return true;
    }
    // A non-negative INTEGER no larger than `max`.
    bool ReadSmall(std::uint64_t max, std::uint64_t& out) noexcept {
        DerReader probe = *this;
        std::span<const std::uint8_t> magnitude;
        if (!probe.ReadUnsigned(magnitude) || magnitude.size() > sizeof(std::uint64_t)) return false;
        std::uint64_t value = 0;
        for (const std::uint8_t byte : magnitude) value = (value << 8) | byte;
        if (value > max) return false;
        out = value;
        *this = probe;
        return true;
    }
    // An INTEGER equal to `expected`.
    bool ReadExact(std::uint64_t expected) noexcept {
        DerReader probe = *this;
        std::uint64_t value = 0;
        if (!probe.ReadSmall(expected, value) || value != expected) return false;
        *this = probe;
        return true;
    }
    // An OBJECT IDENTIFIER whose encoded contents are `oid`.
    bool ReadOid(std::span<const std::uint8_t> oid) noexcept {
        DerReader probe = *this;
        std::span<const std::uint8_t> value;
        if (!probe.Read(der::kOid, value) || value.size() != oid.size() ||
            !std::equal(value.begin(), value.end(), oid.begin()))
            return false;
        *this = probe;
        return true;
    }
    bool ReadNull() noexcept {
        DerReader probe = *this;
        std::span<const std::uint8_t> value;
        if (!probe.Read(der::kNull, value) || !value.empty()) return false;
        *this = probe;
        return true;
    }

private:
    static bool ReadLength(ByteReader& in, std::size_t max_bytes, std::size_t& length) noexcept {
        std::uint8_t first = 0;
        if (!in.ReadU8(first)) return false;
        if (first < 0x80) {
            length = first;
            return true;
        }
        const std::size_t count = first & 0x7f;
        if (count == 0 || count > max_bytes) return false;
        std::size_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = 0;
            if (!in.ReadU8(byte)) return false;
            // The shortest form: no leading zero byte, no long form below 128.
            if (i == 0 && byte == 0) return false;
            value = (value << 8) | byte;
        }
        if (value < 0x80) return false;
        length = value;
        return true;
    }

    ByteReader in_;
    std::size_t length_bytes_ = kMaxLengthBytes;
};

}  // namespace varnel
