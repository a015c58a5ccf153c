#include "formats/public/rsa1_line.hpp"

namespace varnel {
namespace {

std::optional<std::string> Decimal(const BIGNUM* number) {
    ossl::OsslString text(BN_bn2dec(number));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

// One line, fields separated by single blanks:
//   bit count of n (significant bits), e in decimal, n in decimal.
std::optional<std::string> Ssh1PublicKeyLine(const RsaKey& key) {
    if (!key.HasPublic()) return std::nullopt;
    const auto e = Decimal(key.e.get());
    const auto n = e ? Decimal(key.n.get()) : std::nullopt;
    if (!n) return std::nullopt;
    return std::to_string(static_cast<unsigned>(BN_num_bits(key.n.get()))) + ' ' + *e + ' ' + *n;
}

}  // namespace varnel
