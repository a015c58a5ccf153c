// Key generation. The old key stays until the new one is there: a failed
// generation keeps it.
#include "core/key_pair.hpp"

namespace varnel {

Status Keys::Generate(std::int32_t KeyType, std::optional<std::int16_t> BitCount) {
    if (!detail::KeysState::IsValidType(KeyType)) return kErrInvalidKeyType;
    KeySpec spec;
    spec.algorithm = detail::KeysState::AlgorithmOf(KeyType);
    // Left out: the type's default (the value API's 0). A size given is the
    // caller's, 0 included, which no type that takes a size has: it goes on
    // as -1, refused as 0 is.
    if (BitCount) spec.bits = *BitCount == 0 ? -1 : *BitCount;
    auto key = GenerateKey(spec);
    if (!key) return kErrGenerate;
    state_->Install(std::move(*key));
    return kOk;
}

}  // namespace varnel
