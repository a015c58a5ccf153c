#include "formats/public/rsa1_line.hpp"

#include <algorithm>

#include "formats/public/text_fields.hpp"

namespace varnel {
namespace {

std::optional<std::string> Decimal(const BIGNUM* number) {
    ossl::OsslString text(BN_bn2dec(number));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

bool IsDecimal(std::string_view word) noexcept {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ossl::Bignum ParseDecimal(std::string_view word) {
    const std::string digits(word);
    BIGNUM* number = nullptr;
    if (BN_dec2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_free(number);
        return nullptr;
    }
    return ossl::Bignum(number);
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

Result<std::string> Ssh1PublicKeyLine(const Key& key) {
    const RsaKey* rsa = key.get_if<RsaKey>();
    if (rsa == nullptr) return MakeError(Reason::UnsupportedKeyType, "the ssh1 form holds RSA keys only");
    auto line = Ssh1PublicKeyLine(*rsa);
    if (!line) return MakeError(Reason::Failed, "SSH1 public key line");
    return std::move(*line);
}

bool LooksLikeSsh1PublicLine(std::string_view line) noexcept {
    for (int i = 0; i < 3; ++i) {
        if (!IsDecimal(NextWord(line))) return false;
    }
    return true;
}

// The bit count is not checked against n: the size reported is n's own.
Result<Key> ReadSsh1PublicLine(std::string_view line) {
    std::string_view rest = line;
    const std::string_view bits = NextWord(rest);
    const std::string_view e = NextWord(rest);
    const std::string_view n = NextWord(rest);
    if (!IsDecimal(bits) || !IsDecimal(e) || !IsDecimal(n)) return MakeError(Reason::NotKeyFile);
    if (e.size() > kMaxSsh1Digits || n.size() > kMaxSsh1Digits)
        return MakeError(Reason::LimitExceeded, "a number of more than 16384 bits");
    RsaKey rsa;
    rsa.e = ParseDecimal(e);
    rsa.n = ParseDecimal(n);
    if (!rsa.HasPublic()) return MakeError(Reason::Failed);
    Key key(std::move(rsa));
    if (auto checked = CheckKey(key); !checked) return std::move(checked).error();
    key.comment = std::string(TrimBlanks(rest));
    return key;
}

}  // namespace varnel
