#include "ssh/reader.hpp"

#include <cstring>

namespace varnel {

bool ByteReader::ReadU8(std::uint8_t& value) noexcept {
    if (rest_.empty()) return false;
    value = rest_[0];
    rest_ = rest_.subspan(1);
    return true;
}

bool ByteReader::ReadU16(std::uint16_t& value) noexcept {
    if (rest_.size() < 2) return false;
    value = static_cast<std::uint16_t>(rest_[0] << 8 | rest_[1]);
    rest_ = rest_.subspan(2);
    return true;
}

bool ByteReader::ReadU32(std::uint32_t& value) noexcept {
    if (rest_.size() < 4) return false;
    value = std::uint32_t{rest_[0]} << 24 | std::uint32_t{rest_[1]} << 16 | std::uint32_t{rest_[2]} << 8 |
            rest_[3];
    rest_ = rest_.subspan(4);
    return true;
}

bool ByteReader::ReadBytes(std::size_t n, std::span<const std::uint8_t>& out) noexcept {
    if (n > rest_.size()) return false;
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
}

bool ByteReader::ReadBytes(std::size_t n, ByteReader& child) noexcept {
    std::span<const std::uint8_t> bytes;
    if (!ReadBytes(n, bytes)) return false;
    child = ByteReader(bytes);
    return true;
}

bool ByteReader::Skip(std::size_t n) noexcept {
    std::span<const std::uint8_t> ignored;
    return ReadBytes(n, ignored);
}

bool ByteReader::ReadString(std::span<const std::uint8_t>& out, std::size_t max) noexcept {
    ByteReader probe = *this;
    std::uint32_t length = 0;
    if (!probe.ReadU32(length) || length > max || !probe.ReadBytes(length, out)) return false;
    *this = probe;
    return true;
}

bool ByteReader::ReadString(ByteReader& child, std::size_t max) noexcept {
    std::span<const std::uint8_t> bytes;
    if (!ReadString(bytes, max)) return false;
    child = ByteReader(bytes);
    return true;
}

bool ByteReader::ReadString(std::string_view& out, std::size_t max) noexcept {
    std::span<const std::uint8_t> bytes;
    if (!ReadString(bytes, max)) return false;
    out = AsText(bytes);
    return true;
}

bool ByteReader::ReadLine(std::string_view& line, bool allow_unterminated) noexcept {
    if (rest_.empty()) return false;
    const void* lf = std::memchr(rest_.data(), '\n', rest_.size());
    std::size_t length = 0;
    std::size_t consumed = 0;
    if (lf == nullptr) {
        if (!allow_unterminated) return false;
        length = consumed = rest_.size();
    } else {
        length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - rest_.data());
        consumed = length + 1;
        if (length > 0 && rest_[length - 1] == '\r') --length;
    }
    line = AsText(rest_.first(length));
    rest_ = rest_.subspan(consumed);
    return true;
}

bool ByteReader::StartsWith(std::string_view prefix) const noexcept {
    return rest_text().starts_with(prefix);
}

bool ByteReader::SkipPrefix(std::string_view prefix) noexcept {
    if (!StartsWith(prefix)) return false;
    rest_ = rest_.subspan(prefix.size());
    return true;
}

}  // namespace varnel
