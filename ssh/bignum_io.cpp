#include "ssh/bignum_io.hpp"

#include <limits>

namespace varnel {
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
