// Leaving the spline on pause or stop, and coming back to it on resume.
#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "tpl/segment/SJointToBaseNew.h"

namespace v {
namespace tpl {

namespace {

// A ramp never plans with less than this deceleration, nor with less jerk
// than kRampJerkFloor at that deceleration.
constexpr double kRampAccFloor = 10.0;
constexpr double kRampJerkFloor = 100.0;
// Deceleration per unit of speed, and jerk per unit of deceleration.
constexpr double kRampAccPerSpeed = 10.0;
constexpr double kRampJerkPerAcc = 10.0;
// Share of the velocity limit the final approach is timed with.
constexpr double kApproachMargin = 0.8;
// Synchronisation coefficients below this leave the lead axis' protective
// limits undefined for the other axes.
constexpr double kTinyCoef = 1e-9;
using v::common::kFirstRotationAxis;
constexpr unsigned kAllAxes = kMaxAxes;

}  // namespace

// Puts the planner codes one by one into errorCode and asks detectError. The first that counts as
// an error stays there and moves the segment to SEG_ERROR; otherwise errorCode ends at 0.
bool SJointToBaseNew::plannerErrorsFine(const PlannerCompose& pc, unsigned count) {
    const PlannerCompose::ErrorArray errors = pc.getMotionPlannerError();
    for (unsigned i = 0; i < count && i < kAllAxes; ++i) {
        errorCode = errors.code[i];
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
    }
    errorCode = 0;
    return true;
}

// Plans a ramp to rest for each axis from its current position, speed and acceleration. The axes
// run independently, so they may stop at different times and leave the path. Returns 0, or the
// planner's error code, in which case the interpolation state and counters are not reset.
int SJointToBaseNew::stopCurTrajMotionPlanner() {
    stopPlanned = true;
    MotionInputParams& rec = spanRecord;
    rec.clear();
    const unsigned axes = plannedAxes();
    rec.axis_count = static_cast<int32_t>(axes);
    const double s = speedScale / 100.0;
    const bool cartesian = pathInput.pathType == PATH_CART_TIMED_REPLAY;
    for (unsigned j = 0; j < axisCount && j < axes; ++j) {
        double p = currentState.q[j], v = currentState.v[j], a = currentState.a[j];
        double vmax, amax, jbase;
        if (cartesian) {
            vmax = std::fabs(maxCartMotion.maxLinVel) * s;
            // Growing the deceleration with speed bounds the braking time: at 10 times the speed
            // it takes about 0.1 s, jerk aside, however fast the axis moves.
            amax = std::max(kRampAccPerSpeed * std::fabs(v), std::fabs(motionInput.input[j].amax));
            jbase = std::fabs(motionInput.input[j].jmax);
            if (j >= static_cast<unsigned>(kFirstRotationAxis)) {
                // The spline runs in angles relative to the start.
                p = lawInterpOutput.output[j].position;
                v = lawInterpOutput.output[j].velocity;
                a = lawInterpOutput.output[j].acceleration;
                amax = std::max(kRampAccPerSpeed * std::fabs(v), std::fabs(motionInput.input[j].amax));
            }
        } else {
            vmax = std::fabs(defaultJointMotion.defaultVel[j]) * s;
            amax = std::max(kRampAccPerSpeed * std::fabs(v), std::fabs(defaultJointMotion.defaultAcc[j]));
            jbase = std::fabs(defaultJointMotion.defaultJerk[j]);
        }
        double jerk;
        // An amax of 4 is raised to 10 with a jerk of 100; an amax of 50 keeps its value and gets
        // a jerk of 500.
        if (amax < kRampAccFloor) {
            amax = kRampAccFloor;
            jerk = kRampJerkFloor;
        } else {
            jerk = kRampJerkPerAcc * amax;
        }
        double jmax = std::max(jerk, jbase);
        if (cmd == CMD_PROTECTIVE_PAUSE) {
            if (cartesian) {
                amax = std::max(amax, protectedStopInput.stopDecel);
                jmax = std::max(jmax, protectedStopInput.stopJerk);
            } else {
                // The lead axis' protective limits are passed on in proportion to the
                // synchronisation coefficients. With 300 for the lead, and coefficients 0.5 for it
                // and 0.25 for axis j, axis j brakes with at least 150.
                const unsigned L = leadAxis < kAllAxes ? leadAxis : 0;
                const double cL = axisSyncCoef[L];
                if (std::fabs(cL) > kTinyCoef) {
                    const double ratio = axisSyncCoef[j] / cL;
                    amax = std::max(amax, protectedStopInput.jointStopDecel[L] * ratio);
                    jmax = std::max(jmax, protectedStopInput.jointStopJerk[L] * ratio);
                }
            }
        }
        SingleMotionInput& in = rec.input[j];
        in.p0 = p;
        in.v0 = v;
        in.a0 = a;
        in.p1 = in.v1 = in.a1 = 0.0;
        in.vmax = vmax;
        in.amax = amax;
        in.jmax = jmax;
        in.T = 0.0;
        // The local speed v does not hide the namespace here, since a name before :: is looked up
        // among namespaces and types, not variables.
        in.cycle = v::common::kArmCycle;
        in.spare = 0.0;
        rec.planner_type[j] = DECELERATE_SINGLE;
    }
    // External axis k ramps in the motion slot its spline ran in; the
    // slots between the robot axes and them come to rest where they are.
    for (unsigned j = axisCount; j < axes; ++j) {
        SingleMotionInput& in = rec.input[j];
        in.amax = kRampAccFloor;
        in.jmax = kRampJerkFloor;
        in.cycle = v::common::kArmCycle;
        rec.planner_type[j] = DECELERATE_SINGLE;
    }
    for (unsigned k = 0; k < static_cast<unsigned>(kEAxisPlanners); ++k) {
        const unsigned j = motionSlot(axisCount + k);
        if (j >= axes) break;
        const double v = currentState.v_eaxis[k];
        SingleMotionInput& in = rec.input[j];
        in.p0 = currentState.q_eaxis[k];
        in.v0 = v;
        in.a0 = currentState.a_eaxis[k];
        in.p1 = in.v1 = in.a1 = 0.0;
        in.vmax = motionInput.input[j].vmax * s;
        in.amax = std::max({kRampAccFloor, kRampAccPerSpeed * std::fabs(v), motionInput.input[j].amax});
        in.jmax = motionInput.input[j].amax;
        in.T = 0.0;
        in.cycle = v::common::kArmCycle;
        rec.planner_type[j] = DECELERATE_SINGLE;
    }
    plannerCompose.reset();
    plannerCompose.setMotionParams(rec, kAllAxes, SYN_INDEPENDENT);
    plannerCompose.execute();
    // The look-ahead planner gets the same record, so both planners run the same ramp from the
    // same start.
    lookAheadPlanner->reset();
    lookAheadPlanner->setMotionParams(rec, kAllAxes, SYN_INDEPENDENT);
    lookAheadPlanner->execute();
    synType = SYN_INDEPENDENT;
    if (!plannerErrorsFine(plannerCompose, kAllAxes)) return errorCode;
    setInterpingParams(0.0);
    setLookAheadInterpingParams(0.0);
    cycleCount = 0;
    lookAheadCycleCount = 0;
    errorCode = 0;
    return 0;
}

// The next whole number of cycles strictly above dmax, so even a zero distance gets one cycle.
// With a cycle of 0.008, both 0.016 and 0.02 give 0.024.
double SJointToBaseNew::approachDuration(double dmax, double cycle) {
    return (std::floor(dmax / cycle + 1e-9) + 1.0) * cycle;
}

// Chooses how to get back to the path after a stop. If more than one point is still ahead, it
// requests a replan of the remaining points; otherwise, or if the approach to the last point was
// already under way, it goes there directly.
void SJointToBaseNew::resumeCurRemainTrajMotionPlanner() {
    double minDuration = 0.0;
    if (finalApproach) {
        lookAheadFinalApproach = true;
    } else {
        const int N = nrofPoints;
        // Read before nrofPoints is reduced. It keeps the direct approach from being quicker than
        // the planned last interval.
        minDuration = timeArray[N - 1] - timeArray[N - 2];
        const int first = firstUnreachedPoint(curSpan, N);
        // The current position counts as the first point of the rest. With N 6 and first 4, three
        // are left: the start and columns 4 and 5. With first 5 only two remain, which is a final
        // approach.
        const int left = N - first + 1;
        // The old last point stays in its column until the tables are
        // shifted by a replan.
        approachColumn = N - 1;
        nrofPoints = left;
        replanFirst = first;
        finalApproach = lookAheadFinalApproach = left <= 2;
        if (!finalApproach) {
            // The replan shifts the tables using replanFirst and the reduced nrofPoints, so both
            // must be set by now.
            replanRequested = true;
            interpStateStatus = SEG_PLANNING;
            cycleCount = 0;
            lookAheadCycleCount = 0;
            return;
        }
    }
    planFinalApproach(minDuration);
}

// Plans one polynomial move of common duration from the current state to the last point, so that
// the axes arrive together. The slowest axis sets the duration, but never below minDuration.
// Returns the time accumulated over earlier plans, unchanged if planning fails.
double SJointToBaseNew::planFinalApproach(double minDuration) {
    const bool cartesian = pathInput.pathType == PATH_CART_TIMED_REPLAY;
    const int last = std::max(0, std::min(pathInput.pointCount, kMaxPoints) - 1);
    const int col = std::max(0, std::min(approachColumn, kMaxPoints - 1));
    const unsigned axes = plannedAxes();
    const double s = kApproachMargin * speedScale / 100.0;
    double p0[kMaxAxes] = {}, v0[kMaxAxes] = {}, a0[kMaxAxes] = {}, p1[kMaxAxes] = {};
    double dmax = minDuration;
    for (unsigned i = 0; i < axes; ++i) {
        double vlim = 0.0, alim = 0.0;
        if (i < axisCount) {
            const bool angles = cartesian && i >= static_cast<unsigned>(kFirstRotationAxis);
            if (cartesian) {
                const SingleInterpOutput& o = lawInterpOutput.output[i];
                p0[i] = o.position;
                v0[i] = o.velocity;
                a0[i] = o.acceleration;
                // Cartesian targets come from the way point table, since its rotation rows are in
                // the same relative angles as the law output; joint targets can be read from the
                // path itself.
                p1[i] = wayPoints[i][col];
                vlim = angles ? motionInput.input[i].vmax : maxCartMotion.maxLinVel;
                alim = motionInput.input[i].amax;
            } else {
                p0[i] = currentState.q[i];
                v0[i] = currentState.v[i];
                a0[i] = currentState.a[i];
                p1[i] = pathInput.points[i][last];
                vlim = maxJointMotion.maxVel[i];
                alim = defaultJointMotion.defaultAcc[i];
            }
        } else if (i >= static_cast<unsigned>(kEAxisMotionSlot)) {
            // External axis k runs in motion slot 10 + k, as in the span laws.
            const unsigned k = i - kEAxisMotionSlot;
            p0[i] = currentState.q_eaxis[k];
            v0[i] = currentState.v_eaxis[k];
            a0[i] = currentState.a_eaxis[k];
            p1[i] = pathInput.eaxisPoints[k][last];
            vlim = maxEAxisMotion.eAxisMaxVel[k];
            alim = maxEAxisMotion.eAxisMaxAcc[k];
        }
        // The estimate is made from rest, while the actual start speed goes into the polynomial
        // below. Slots between the robot and external axes have zero limits and add no time.
        dmax = std::max(dmax, spanTimeEstimate(p1[i] - p0[i], 0.0, vlim * s, alim));
    }
    const double T = approachDuration(dmax, lawCycleTime);
    // Must come after the loop above, which still reads its limits from motionInput.
    motionInput.clear();
    motionInput.axis_count = static_cast<int32_t>(axes);
    for (unsigned i = 0; i < axes; ++i) {
        SingleMotionInput& in = motionInput.input[i];
        in.p0 = p0[i];
        in.v0 = v0[i];
        in.a0 = a0[i];
        in.p1 = p1[i];
        in.T = T;
        in.cycle = lawCycleTime;
        motionInput.planner_type[i] = POLY;
    }
    plannerCompose.reset();
    plannerCompose.setMotionParams(motionInput, kAllAxes, SYN_INDEPENDENT);
    plannerCompose.execute();
    lookAheadPlanner->reset();
    lookAheadPlanner->setMotionParams(motionInput, kAllAxes, SYN_INDEPENDENT);
    lookAheadPlanner->execute();
    if (!plannerErrorsFine(plannerCompose, axes)) return accumulatedTime;
    setInterpingParams(0.0);
    setLookAheadInterpingParams(0.0);
    interpStateStatus = SEG_INTERPOLATING;
    lookAheadTime = 0.0;
    // The time already run is added before passedTime is cleared, so the total over several plans
    // stays continuous.
    accumulatedTime += passedTime;
    passedTime = 0.0;
    totalTime = T;
    cycleCount = 0;
    lookAheadCycleCount = 0;
    return accumulatedTime;
}

}  // namespace tpl
}  // namespace v
