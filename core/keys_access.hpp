// The key values a Keys object holds, for the component's own code and
// tests (the automation interface hands out blobs and texts only).
#pragma once

#include <cstdint>

#include <varnel/keys.hpp>

#include "api/key_access.hpp"
#include "core/key_pair.hpp"

namespace varnel {

struct KeysAccess {
    // The held key of a type; null when none or the type is invalid.
    static const SshKey* Held(const Keys& keys, std::int32_t type) noexcept {
        return keys.state_->Held(type);
    }
    // Its key model.
    static const Key* Get(const Keys& keys, std::int32_t type) noexcept {
        const SshKey* key = Held(keys, type);
        return key != nullptr ? &KeyAccess::Model(*key) : nullptr;
    }
    // Installs a key in its type's slot.
    static void Put(Keys& keys, SshKey key) { keys.state_->Install(std::move(key)); }
};

}  // namespace varnel
