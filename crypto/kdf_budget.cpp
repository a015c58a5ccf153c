#include "crypto/kdf_budget.hpp"

#include <string>

namespace varnel::kdf {
namespace {

struct Budget {
    std::uint64_t units = 0;
    std::uint32_t derivations = 0;
};

thread_local Budget* t_load = nullptr;
thread_local Budget t_budget;
thread_local Work t_work;

}  // namespace

LoadScope::LoadScope() noexcept : outermost_(t_load == nullptr) {
    if (outermost_) {
        t_budget = {};
        t_load = &t_budget;
    }
}

LoadScope::~LoadScope() {
    if (outermost_) t_load = nullptr;
}

Outcome Charge(std::uint64_t units) {
    Budget single;
    Budget& budget = t_load != nullptr ? *t_load : single;
    if (budget.derivations >= kMaxDerivations) {
        return MakeError(Reason::LimitExceeded,
                         "at most " + std::to_string(kMaxDerivations) + " key derivations in one file");
    }
    if (units > kLoadUnits - budget.units) {
        return MakeError(Reason::LimitExceeded,
                         "the key derivations of one file together at most 1.1 times the work of one at its "
                         "ceiling");
    }
    budget.units += units;
    ++budget.derivations;
    t_work.units += units;
    ++t_work.derivations;
    return {};
}

Work WorkDone() noexcept { return t_work; }

}  // namespace varnel::kdf
