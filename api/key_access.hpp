// The key model behind a public key value: for the component's own code,
// which builds values from model keys and reads the model key of a value.
#pragma once

#include <memory>

#include <varnel/key.hpp>

#include "model/key.hpp"

namespace varnel {

struct KeyAccess {
    static SshKey Wrap(Key key) { return SshKey(std::make_unique<Key>(std::move(key))); }
    static const Key& Model(const SshKey& key) noexcept { return *key.key_; }
    static Key& Model(SshKey& key) noexcept { return *key.key_; }
};

}  // namespace varnel
