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
    // of the magnitude is set. Written in place, after its length.
    const bool needs_sign_byte = BN_num_bits(number) % 8 == 0;
    const std::size_t length = static_cast<std::size_t>(k) + (needs_sign_byte ? 1 : 0);
    buffer.WriteUint32(static_cast<std::uint32_t>(length));
    std::uint8_t* out = buffer.Reserve(length);
    if (out == nullptr) return;
    if (needs_sign_byte) out[0] = 0;
    BN_bn2bin(number, out + (needs_sign_byte ? 1 : 0));
    if (BN_is_negative(number)) {
        unsigned carry = 1;
        for (std::size_t i = length; i-- > 0;) {
            const unsigned v = static_cast<std::uint8_t>(~out[i]) + carry;
            out[i] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
    }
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
