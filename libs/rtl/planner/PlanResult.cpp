#include "rtl/planner/PlanResult.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace rc {
namespace control {

void PlanResult::setMotionFromPlanner(const v::rtl::TrajPlanResult& plannerStep) {
    v::rtl::toSetPointUnits(plannerStep, motion);
}

void PlanResult::copyAllButMotion(const PlanResult& from) {
    // Byte ranges around the motion, so that a field added later is copied
    // without this function having to name it.
    static_assert(std::is_trivially_copyable<PlanResult>::value && std::is_standard_layout<PlanResult>::value,
                  "the record is copied as bytes");
    if (&from == this) return;
    constexpr std::size_t kMotionAt = offsetof(PlanResult, motion);
    constexpr std::size_t kAfterMotion = kMotionAt + sizeof(v::rtl::TrajPlanResult);
    const auto* source = reinterpret_cast<const unsigned char*>(&from);
    auto* target = reinterpret_cast<unsigned char*>(this);
    std::memcpy(target, source, kMotionAt);
    std::memcpy(target + kAfterMotion, source + kAfterMotion, sizeof(PlanResult) - kAfterMotion);
}

void PlanResult::getMotionForPlanner(v::rtl::TrajPlanResult& plannerState) const {
    v::rtl::toPlannerUnits(motion, plannerState);
}

}  // namespace control
}  // namespace rc
