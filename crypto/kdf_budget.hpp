// One budget of key-derivation work per load. A key file names the cost of
// its own key derivation, and some layouts hold several derivations (a
// PKCS#12 MAC and each encrypted bag); each has a ceiling of its own, and
// the load as a whole shares one budget: what one derivation at its
// ceiling costs, and a tenth more for the small ones beside it (a MAC at
// 2048 iterations beside a key at the ceiling). Every derivation is charged
// before it runs; one past the budget is refused with the limit named, so
// no file costs much more than one at the ceiling, whatever its layout.
//
// Work is counted in units of one PBKDF2 iteration (or one of the PKCS#5 v1
// and PKCS#12 derivations); the other derivations are scaled so that their
// own ceiling costs kCeilingUnits.
#pragma once

#include <cstdint>

#include <varnel/result.hpp>

namespace varnel::kdf {

inline constexpr std::uint64_t kCeilingUnits = 1'000'000;
inline constexpr std::uint64_t kLoadUnits = kCeilingUnits + kCeilingUnits / 10;
// Derivations one load may run, however cheap: a PKCS#12 file's MAC (twice
// for the two forms of the empty password), an encrypted content and 16
// shrouded key bags. Each costs a set-up of its own beside its iterations.
inline constexpr std::uint32_t kMaxDerivations = 19;

// `cost` of a derivation whose ceiling is `ceiling`, in units.
constexpr std::uint64_t Scaled(std::uint64_t cost, std::uint64_t ceiling) {
    return ceiling == 0
               ? cost
               : (cost >= ceiling ? kCeilingUnits * (cost / ceiling) : cost * kCeilingUnits / ceiling);
}

// The budget of the load that is running on this thread while it lives.
// Nested scopes share the outermost one's budget.
class LoadScope {
public:
    LoadScope() noexcept;
    ~LoadScope();
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    bool outermost_;
};

// Charges one derivation of `units` to the running load (outside a load,
// to a budget of its own). LimitExceeded, with the limit in the detail,
// when it would go past the budget or the number of derivations; then
// nothing is charged and the derivation must not run.
Outcome Charge(std::uint64_t units);

// What this thread's derivations have cost since it started: for tests and
// benchmarks that count the work a load did.
struct Work {
    std::uint64_t units = 0;
    std::uint64_t derivations = 0;
};
Work WorkDone() noexcept;

}  // namespace varnel::kdf
