/*
 * Compares the smallest of the three source ratios with the applied one on every call and reports
 * whether a replan is due, leaving its ratio in targetScale. A lower ratio is taken at once and
 * its source kept in arbiterState, which on later calls selects the rule for going up again. The
 * candidate history and holdCount carry over between calls, so init has to run ahead of a move to
 * drop the last move's candidates.
 */
#include "tpl/segment/VeloScaleStateMachine.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

namespace {

// A change smaller than this against the applied ratio is no change.
constexpr double kScaleSnap = 0.001;
// A ratio matches its source within this.
constexpr double kSourceMatch = 1e-6;
// A raise must gain at least this much.
constexpr double kMinRaise = 0.01;
// Time a look-ahead limit must have been safe before it is raised (s);
// teach-and-replay splines wait longer.
constexpr double kHoldTime = 0.5;
constexpr double kSplineHoldTime = 0.75;

}  // namespace

VeloScaleStateMachine::VeloScaleStateMachine(double cycle) : cycleTime(cycle) {}

void VeloScaleStateMachine::init(const VeloScaleInputParams& scale) {
    arbiterState = scale.userScale < 1.0 ? ARBITER_USER : ARBITER_NONE;
    // A full history keeps the minimum in execute at or below the user ratio until twenty new
    // candidates have replaced these entries.
    std::fill(std::begin(candidateHistory), std::end(candidateHistory), scale.userScale);
}

int VeloScaleStateMachine::execute(PathType pathType, bool speedFlag, const CmdInputParams& cmd, double candidate,
                                   TrajectoryBaseNew* segment, VeloScaleInputParams* scale) {
    const bool spline = pathType == PATH_BSPLINE;
    if (cmd.cmd == CMD_PAUSE || (spline && !speedFlag)) return 0;
    VeloScaleInputParams& s = *scale;

    double m = std::min({s.limitScale, s.lookAheadScale, s.userScale});
    // With 0.5 applied, a minimum of 0.4995 becomes 0.5, so rounding noise does not start a
    // replan.
    if (std::fabs(m - s.appliedScale) < kScaleSnap) m = s.appliedScale;
    std::copy_backward(std::begin(candidateHistory), std::end(candidateHistory) - 1, std::end(candidateHistory));
    candidateHistory[0] = candidate;

    if (s.appliedScale - kScaleSnap > m) {
        // The order settles ties: when user and look-ahead ratios are equal, the user counts as
        // the source.
        if (std::fabs(m - s.userScale) < kSourceMatch)
            arbiterState = ARBITER_USER;
        else if (std::fabs(m - s.lookAheadScale) < kSourceMatch)
            arbiterState = ARBITER_LOOK_AHEAD;
        else if (std::fabs(m - s.limitScale) < kSourceMatch)
            arbiterState = ARBITER_PROTECTIVE_LIMIT;
        s.targetScale = m;
        holdCount = 0;
        return 1;
    }

    switch (arbiterState) {
        case ARBITER_USER:
        case ARBITER_USER_RAISED:
            if (s.userScale > s.appliedScale) {
                s.targetScale = s.userScale;
                arbiterState = ARBITER_USER_RAISED;
                return 1;
            }
            return 0;
        case ARBITER_LOOK_AHEAD: {
            if (!(s.userScale > s.appliedScale && s.limitScale > s.appliedScale)) return 0;
            ++holdCount;
            const double hold = spline ? kSplineHoldTime : kHoldTime;
            // The comparison is strict: with a cycle of 0.008 s, the 63rd counted call (0.504 s)
            // is the first to pass 0.5 s.
            if (!(holdCount * cycleTime > hold)) return 0;
            // The smallest of the last twenty candidates is used, so a single optimistic
            // prediction cannot raise the speed.
            const double h = *std::min_element(std::begin(candidateHistory), std::end(candidateHistory));
            const bool cruising = (segment != nullptr && segment->getCurrentTrajInterpPhase() == PHASE_CONST_VELOCITY) ||
                                  (spline && speedFlag);
            if (!cruising || !(h - s.targetScale > kMinRaise)) return 0;
            // Written back so that the old, lower limit does not win the minimum again on the next
            // call.
            s.lookAheadScale = h;
            const double t = std::min({s.limitScale, s.userScale, h});
            s.targetScale = t;
            if (std::fabs(t - s.userScale) < kSourceMatch) {
                arbiterState = ARBITER_USER_RAISED;
                s.lookAheadScale = 1.0;
            } else if (std::fabs(t - h) < kSourceMatch) {
                arbiterState = ARBITER_LOOK_AHEAD;
            } else if (std::fabs(t - s.limitScale) < kSourceMatch) {
                arbiterState = ARBITER_PROTECTIVE_LIMIT;
            }
            holdCount = 0;
            return 1;
        }
        case ARBITER_PROTECTIVE_LIMIT:
            return 0;
        default:
            s.targetScale = 1.0;
            return 0;
    }
}

}  // namespace tpl
}  // namespace v
