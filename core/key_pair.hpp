// The state of one Keys object: the two independent key slots.
#pragma once

#include <cstdint>
#include <optional>

#include <varnel/keys.hpp>

#include "crypto/key_numbers.hpp"

namespace varnel {

struct Keys::Impl {
    std::optional<RsaKey> rsa;
    std::optional<DsaKey> dsa;

    static bool IsValidType(std::int32_t type) noexcept { return type == RSAkey || type == DSAkey; }
    bool Holds(std::int32_t type) const noexcept {
        return (type == RSAkey && rsa) || (type == DSAkey && dsa);
    }
};

}  // namespace varnel
