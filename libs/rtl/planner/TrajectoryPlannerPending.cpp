// Planning steps the cycle calls that this program does not have yet.
// Each notes once that it is not available. A step the move can do without
// (a refinement of the running move) is skipped; a step the move cannot do
// without (switching into a blend, avoiding a singularity) stops the move
// with kErrStepUnsupported rather than pretend it ran. None allocates.
#include "rtl/planner/PlannerMissingSteps.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace v {
namespace rtl {

namespace {

// The move cannot go on without the missing step.
void failMove(TrajectoryPlanner& p, MissingStep step) {
    noteNotAvailable(step);
    p.errorId = kErrStepUnsupported;
    p.execState = EXEC_ERROR;
}

}  // namespace

// ---- transitions ----

void TrajectoryPlanner::gotoBlendStage() {
    noteNotAvailable(MISSING_BLEND_STAGES);
    errorId = kErrStepUnsupported;
}

// ---- stage plans ----

void TrajectoryPlanner::excuteBlendStagePlan() { failMove(*this, MISSING_BLEND_STAGES); }

void TrajectoryPlanner::excuteJJBlendStagePlan() { failMove(*this, MISSING_BLEND_STAGES); }

void TrajectoryPlanner::excuteBSplineBlendStagePlan() { failMove(*this, MISSING_BLEND_STAGES); }

void TrajectoryPlanner::excuteSingularityPlan() {
    // The common tail turns the error into exec state 6.
    noteNotAvailable(MISSING_SINGULARITY);
    errorId = kErrStepUnsupported;
}

void TrajectoryPlanner::checkTrajectorySingularity() { noteNotAvailable(MISSING_SINGULARITY); }

// ---- blend preparation ----

void TrajectoryPlanner::preCalcTailBlendInfo() {
    // Without the head and tail preparation no pair of moves can be
    // blended: once the next move is there the blend is given up, the
    // running move ends on its own target and the next one follows it
    // unblended.
    constexpr int32_t kPrepNextReceived = 3;
    if (blendPrepState != kPrepNextReceived) return;
    fireBlendPrepEvent(PREP_EVENT_TAIL_READY);
    noteNotAvailable(MISSING_TAIL_BLEND);
    blendCancelReason = kCancelTailBlendError;
    errorId = kNoticeBlendTypeNone;
    fireBlendPrepEvent(PREP_EVENT_CANCEL);
}

void TrajectoryPlanner::excutePreBezierPlan() { failMove(*this, MISSING_PRE_BEZIER); }

void TrajectoryPlanner::prepareSplineBlendPlan() { noteNotAvailable(MISSING_PRE_BEZIER); }

void TrajectoryPlanner::replanAfterPreBezierTo() { noteNotAvailable(MISSING_PRE_BEZIER); }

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
