// Planning steps the cycle calls that this program does not have yet.
// Each notes once that it is not available. A step the move can do without
// (a refinement of the running move) is skipped; a step the move cannot do
// without (switching into a blend, avoiding a singularity) stops the move
// with kErrStepUnsupported rather than pretend it ran. None allocates.
#include "rtl/planner/PlannerMissingSteps.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace v {
namespace rtl {

void TrajectoryPlanner::excuteSingularityPlan() {
    // The common tail turns the error into exec state 6.
    noteNotAvailable(MISSING_SINGULARITY);
    errorId = kErrStepUnsupported;
}

void TrajectoryPlanner::checkTrajectorySingularity() { noteNotAvailable(MISSING_SINGULARITY); }

// ---- per-cycle services ----

void TrajectoryPlanner::execPathCompensation() {
    if (compensationOn) noteNotAvailable(MISSING_PATH_COMPENSATION);
}

void TrajectoryPlanner::excuteWeldWeavePathPlan() {
    if (weaveOn) noteNotAvailable(MISSING_WEAVING);
}

void TrajectoryPlanner::PathVibration() { noteNotAvailable(MISSING_PATH_SHAPER); }

void TrajectoryPlanner::adjustSpeedBasePredictResult() { noteNotAvailable(MISSING_SPEED_PREDICTION); }

void TrajectoryPlanner::calcProtectStopVeloScale() { noteNotAvailable(MISSING_PROTECTIVE_SCALE); }

void TrajectoryPlanner::calOptMotionConstraints(const TrajPlanResult& /*result*/, int32_t /*pathType*/,
                                                unsigned /*leadAxis*/, v::tpl::optMotionConstraints& /*constraints*/) {
    noteNotAvailable(MISSING_TIME_OPTIMAL);
}

void TrajectoryPlanner::updateMotionLawWithOptCons() { noteNotAvailable(MISSING_TIME_OPTIMAL); }

}  // namespace rtl
}  // namespace v
