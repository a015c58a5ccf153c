// The state of one Keys object: one independent slot per key kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <varnel/keys.hpp>

#include "model/key.hpp"
#include "model/key_type.hpp"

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
    // other slots are not touched. The caller has refused kinds without a
    // slot (Admit).
    void Install(Key key) {
        if (IsAutomationKind(key.kind())) slots[static_cast<std::size_t>(key.kind())] = std::move(key);
    }

    // The key types the automation interface numbers; others (security keys)
    // are refused as an unsupported type, as they were before any row read
    // them.
    static Outcome Admit(const Key& key) {
        if (IsAutomationKind(key.kind())) return {};
        return MakeError(Reason::UnsupportedKeyType, std::string(key.type().name));
    }
};

}  // namespace varnel
