#include "crypto/ec_groups.hpp"

#include <array>

#include <openssl/obj_mac.h>

namespace varnel {
namespace {

constexpr std::array<EcCurve, 3> kCurves{EcCurve::P256, EcCurve::P384, EcCurve::P521};

std::size_t IndexOf(EcCurve curve) noexcept {
    for (std::size_t i = 0; i < kCurves.size(); ++i) {
        if (kCurves[i] == curve) return i;
    }
    return 0;
}

}  // namespace

int CurveNid(EcCurve curve) noexcept {
    switch (curve) {
        case EcCurve::P256:
            return NID_X9_62_prime256v1;
        case EcCurve::P384:
            return NID_secp384r1;
        case EcCurve::P521:
            break;
    }
    return NID_secp521r1;
}

const EC_GROUP* CurveGroup(EcCurve curve) noexcept {
    // Made on first use and never freed: other threads may still be using
    // them at exit.
    static const std::array<const EC_GROUP*, kCurves.size()> groups = [] {
        std::array<const EC_GROUP*, kCurves.size()> made{};
        for (std::size_t i = 0; i < kCurves.size(); ++i)
            made[i] = EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, CurveNid(kCurves[i]));
        return made;
    }();
    return groups[IndexOf(curve)];
}

}  // namespace varnel
