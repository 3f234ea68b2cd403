#include "rtl/planner/PlanResult.h"

namespace rc {
namespace control {

void PlanResult::setMotionFromPlanner(const v::rtl::TrajPlanResult& plannerStep) {
    v::rtl::toSetPointUnits(plannerStep, motion);
}

void PlanResult::getMotionForPlanner(v::rtl::TrajPlanResult& plannerState) const {
    v::rtl::toPlannerUnits(motion, plannerState);
}

}  // namespace control
}  // namespace rc
