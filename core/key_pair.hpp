// The state of one Keys object: one independent slot per key kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <varnel/keys.hpp>

#include "model/key.hpp"

namespace varnel {

struct Keys::Impl {
    std::array<std::optional<Key>, kKeyKindCount> slots;
    // Why the last Load or PublicKeyLoad failed.
    std::optional<Error> last_error;

    static bool IsValidType(std::int32_t type) noexcept { return KindOf(type).has_value(); }

    // The held key of the type; null for an invalid type or an empty slot.
    const Key* Held(std::int32_t type) const noexcept {
        const auto kind = KindOf(type);
        if (!kind) return nullptr;
        const auto& slot = slots[static_cast<std::size_t>(*kind)];
        return slot ? &*slot : nullptr;
    }
    bool Holds(std::int32_t type) const noexcept { return Held(type) != nullptr; }

    // Puts the key in its kind's slot, releasing the key held there; the
    // other slots are not touched.
    void Install(Key key) { slots[static_cast<std::size_t>(key.kind())] = std::move(key); }
};

}  // namespace varnel
