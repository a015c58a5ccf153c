// Key generation through the type's row. The old key stays until the new one
// is there: a failed generation keeps it.
#include "core/key_pair.hpp"
#include "model/key_type.hpp"

namespace varnel {

Status Keys::Generate(std::int32_t KeyType, std::optional<std::int16_t> BitCount) {
    const auto kind = KindOf(KeyType);
    if (!kind) return kErrInvalidKeyType;
    std::optional<int> bits;
    if (BitCount) bits = *BitCount;
    auto key = FirstKeyTypeOf(*kind)->generate(bits);
    if (!key) return kErrGenerate;
    impl_->Install(std::move(*key));
    return kOk;
}

}  // namespace varnel
