// The key type table. Rows of one kind stand together, the kind's first
// row being its default (ECDSA: P-256).
#include <array>

#include "model/key_type.hpp"

namespace varnel {
namespace {

constexpr std::array<const KeyType*, 8> kTable{
    &kRsaKeyType,       &kDsaKeyType,     &kEcdsaP256KeyType, &kEcdsaP384KeyType,
    &kEcdsaP521KeyType, &kEd25519KeyType, &kSkEd25519KeyType, &kSkEcdsaKeyType,
};

}  // namespace

std::span<const KeyType* const> AllKeyTypes() noexcept { return kTable; }

const KeyType* FindKeyType(std::string_view name) noexcept {
    for (const KeyType* row : kTable) {
        if (row->name == name) return row;
    }
    return nullptr;
}

const KeyType* FirstKeyTypeOf(KeyKind kind) noexcept {
    for (const KeyType* row : kTable) {
        if (row->kind == kind) return row;
    }
    return nullptr;
}

}  // namespace varnel
