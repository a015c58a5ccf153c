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

    // The key types the automation interface numbers; a security key, which
    // the value API reads from public keys, is refused as an unsupported
    // type, as it was before any reader knew it.
    static Outcome Admit(const SshKey& key) {
        if (IsValidType(static_cast<std::int32_t>(key.Algorithm()))) return {};
        return MakeError(Reason::UnsupportedKeyType, std::string(key.TypeName()));
    }

    // Puts the key in its type's slot, releasing the key held there; the
    // other slots are not touched. A key of no slot (Admit) is not held.
    void Install(SshKey key) {
        const auto type = static_cast<std::int32_t>(key.Algorithm());
        if (IsValidType(type)) slots[static_cast<std::size_t>(type)] = std::move(key);
    }
};

}  // namespace varnel
