#include "ssh/bignum_io.hpp"

#include <limits>

namespace varnel {
namespace {

// Sets `number` (when given) from `k` unread magnitude bytes and consumes them.
void TakeMagnitude(SshBuffer& buffer, std::uint32_t k, BIGNUM* number) {
    if (number != nullptr) BN_bin2bn(buffer.Data(), static_cast<int>(k), number);
    buffer.Skip(k);
}

}  // namespace

void WriteMpint(SshBuffer& buffer, const BIGNUM* number) {
    // An absent number is written as zero, the empty string.
    const int k = number != nullptr ? BN_num_bytes(number) : 0;
    if (k == 0) {
        buffer.WriteUint32(0);
        return;
    }
    // 0x00, then the magnitude; the sign byte is kept only when the top bit
    // of the magnitude is set.
    SecureBytes scratch(static_cast<std::size_t>(k) + 1, 0);
    BN_bn2bin(number, scratch.data() + 1);
    const bool needs_sign_byte = scratch[1] >= 0x80;
    if (BN_is_negative(number)) {
        unsigned carry = 1;
        for (std::size_t i = scratch.size(); i-- > 0;) {
            const unsigned v = static_cast<std::uint8_t>(~scratch[i]) + carry;
            scratch[i] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
    }
    if (needs_sign_byte)
        buffer.WriteString(scratch.data(), scratch.size());
    else
        buffer.WriteString(scratch.data() + 1, scratch.size() - 1);
}

std::uint32_t ReadMpint(SshBuffer& buffer, BIGNUM* number) {
    auto bytes = buffer.ReadString();
    if (!bytes) return 0;
    BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), number);
    return static_cast<std::uint32_t>(bytes->size());
}

std::uint32_t ReadSsh1Bignum(SshBuffer& buffer, BIGNUM* number) {
    if (buffer.Remaining() < 2) return 0;
    const std::uint32_t bits = std::uint32_t{buffer.ReadByte()} << 8 | buffer.ReadByte();
    const std::uint32_t k = (bits + 7) / 8;
    if (k > buffer.Remaining()) return 0;
    TakeMagnitude(buffer, k, number);
    return k + 2;
}

std::uint32_t ReadSshComBignum(SshBuffer& buffer, BIGNUM* number) {
    if (buffer.Remaining() < 4) return 0;
    const auto bits = static_cast<std::int32_t>(buffer.ReadUint32());
    if (bits <= 4) return 0;
    const std::uint32_t k = (static_cast<std::uint32_t>(bits) + 7) / 8;
    if (k > buffer.Remaining()) return 0;
    TakeMagnitude(buffer, k, number);
    return k + 4;
}

}  // namespace varnel

namespace varnel {
namespace {

bool SetMagnitude(std::span<const std::uint8_t> bytes, ossl::Bignum& number) {
    ossl::Bignum value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!value) return false;
    number = std::move(value);
    return true;
}

}  // namespace

bool ReadMpint(ByteReader& in, ossl::Bignum& number) {
    ByteReader probe = in;
    std::span<const std::uint8_t> bytes;
    if (!probe.ReadString(bytes, kMaxMpintBytes) || !SetMagnitude(bytes, number)) return false;
    in = probe;
    return true;
}

bool ReadSsh1Bignum(ByteReader& in, ossl::Bignum& number) {
    ByteReader probe = in;
    std::uint16_t bits = 0;
    std::span<const std::uint8_t> bytes;
    if (!probe.ReadU16(bits) || bits > kMaxNumberBits || !probe.ReadBytes((bits + 7u) / 8, bytes) ||
        !SetMagnitude(bytes, number))
        return false;
    in = probe;
    return true;
}

bool ReadSshComBignum(ByteReader& in, ossl::Bignum* number) {
    ByteReader probe = in;
    std::uint32_t bits = 0;
    std::span<const std::uint8_t> bytes;
    if (!probe.ReadU32(bits) || static_cast<std::int32_t>(bits) <= 4 || bits > kMaxNumberBits ||
        !probe.ReadBytes((bits + 7) / 8, bytes))
        return false;
    if (number != nullptr && !SetMagnitude(bytes, *number)) return false;
    in = probe;
    return true;
}

}  // namespace varnel
