// The state of one Keys object: one independent slot per key type, each
// holding a key value of the public API.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <varnel/key.hpp>
#include <varnel/keys.hpp>

namespace varnel {

// The key type numbers of the automation interface are the algorithms'
// (RSAkey 0, DSAkey 1, ECDSAkey 2, Ed25519key 3).
inline constexpr std::size_t kKeySlots = 4;

struct detail::KeysState {
    std::array<std::optional<SshKey>, kKeySlots> slots;
    // Why the last Load or PublicKeyLoad failed.
    std::optional<Error> last_error;

    static bool IsValidType(std::int32_t type) noexcept {
        return type >= 0 && static_cast<std::size_t>(type) < kKeySlots;
    }
    static KeyAlgorithm AlgorithmOf(std::int32_t type) noexcept { return static_cast<KeyAlgorithm>(type); }

    // The held key of the type; null for an invalid type or an empty slot.
    const SshKey* Held(std::int32_t type) const noexcept {
        if (!IsValidType(type)) return nullptr;
        const auto& slot = slots[static_cast<std::size_t>(type)];
        return slot ? &*slot : nullptr;
    }
    SshKey* Held(std::int32_t type) noexcept {
        return const_cast<SshKey*>(static_cast<const KeysState&>(*this).Held(type));
    }
    bool Holds(std::int32_t type) const noexcept { return Held(type) != nullptr; }

    // The key types the automation interface numbers; others (security keys)
    // are refused as an unsupported type, as they were before any row read
    // them.
    static bool IsAutomationAlgorithm(KeyAlgorithm algorithm) noexcept {
        return static_cast<std::size_t>(algorithm) < kKeySlots;
    }
    static Outcome Admit(const SshKey& key) {
        if (IsAutomationAlgorithm(key.Algorithm())) return {};
        return MakeError(Reason::UnsupportedKeyType, std::string(key.TypeName()));
    }

    // Puts the key in its type's slot, releasing the key held there; the
    // other slots are not touched. The caller has refused types without a
    // slot (Admit).
    void Install(SshKey key) {
        if (IsAutomationAlgorithm(key.Algorithm()))
            slots[static_cast<std::size_t>(key.Algorithm())] = std::move(key);
    }
};

}  // namespace varnel
