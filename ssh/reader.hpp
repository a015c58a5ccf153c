// ByteReader: a read-only, checked cursor over bytes that someone else owns.
// Every read says whether it succeeded, delivers its value through an out
// argument, and consumes nothing when it fails; sub-fields come out as views
// (or child readers), never as copies. A reader never writes to the bytes.
//
// The views handed out live as long as the bytes the reader was made over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnel {

class ByteReader {
public:
    // The longest SSH string a reader accepts by default, the same ceiling
    // the component's buffer has always had (256 KiB): no key blob, comment
    // or encrypted section of a key file comes near it.
    static constexpr std::size_t kMaxString = 0x40000;

    constexpr ByteReader() noexcept = default;
    constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : rest_(bytes) {}
    explicit ByteReader(std::string_view text) noexcept
        : rest_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

    std::size_t size() const noexcept { return rest_.size(); }
    bool empty() const noexcept { return rest_.empty(); }
    std::span<const std::uint8_t> rest() const noexcept { return rest_; }
    std::string_view rest_text() const noexcept {
        return {reinterpret_cast<const char*>(rest_.data()), rest_.size()};
    }

    bool ReadU8(std::uint8_t& value) noexcept;
    bool ReadU16(std::uint16_t& value) noexcept;  // big-endian
    bool ReadU32(std::uint32_t& value) noexcept;  // big-endian
    bool ReadBytes(std::size_t n, std::span<const std::uint8_t>& out) noexcept;
    bool ReadBytes(std::size_t n, ByteReader& child) noexcept;
    bool Skip(std::size_t n) noexcept;

    // A uint32 length L, then L bytes; fails (consuming nothing) when L is
    // past `max` or past the bytes left.
    bool ReadString(std::span<const std::uint8_t>& out, std::size_t max = kMaxString) noexcept;
    bool ReadString(ByteReader& child, std::size_t max = kMaxString) noexcept;
    bool ReadString(std::string_view& out, std::size_t max = kMaxString) noexcept;

    // The next line without its LF and without one CR before the LF. A last
    // line without an LF is a line too when `allow_unterminated`; an empty
    // reader has no line.
    bool ReadLine(std::string_view& line, bool allow_unterminated = true) noexcept;

    // True when the next bytes are `prefix` (nothing consumed).
    bool StartsWith(std::string_view prefix) const noexcept;
    // Consumes `prefix` when the next bytes are exactly it.
    bool SkipPrefix(std::string_view prefix) noexcept;

private:
    std::span<const std::uint8_t> rest_;
};

inline std::string_view AsText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> AsBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace varnel
