// Cycle flow of the B-spline segment: start of a move, planning of the
// whole or the remaining spline, the state transitions, stops (the owner
// slows the path clock, the segment only tests it), the blend's trailing
// spans and the accessors.
#include <algorithm>
#include <cmath>

#include "common/CyclePeriods.h"
#include "mbl/Rotation.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/segment/BSplineToNew.h"
#include "mbl/Constants.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;

// A stopping segment is at rest once its path clock falls below this share
// of the output cycle.
constexpr double kRestClockShare = 0.03;
// A replan with less spline than this left (mm) has nothing to plan.
constexpr double kMinRemainLength = 0.001;
// The rest of the current span shorter than this (mm) is merged with the
// next span.
constexpr double kMinRestSpan = 10.0;
// Path warnings and "no need planning" reasons of a first plan.
constexpr int32_t kPathNoticeMask = 0x100030;
// Axes of the stop ramp request.
constexpr int32_t kStopAxes = 4;
// Tangent at the start of the spline (just inside the curve).
constexpr double kStartParam = 1e-9;
using v::mbl::deg2rad;
using v::mbl::rad2deg;
// Distance of the pitch from +-90 deg, in radians, below which roll and yaw can no longer be told
// apart and dividing by cos(pitch) would be meaningless.
constexpr double kGimbalBound = 1e-9;
using v::mbl::PI_2;

bool pauseLike(int32_t c) { return c == CMD_PAUSE || c == CMD_STOP || c == CMD_PROTECTIVE_PAUSE; }

// Roll, pitch, yaw (deg) of R = Rz(yaw) Ry(pitch) Rx(roll); yaw 0 in the
// gimbal lock.
Vector3 rpyDegOf(const v::mbl::Matrix3& R) {
    // The square root is not negative, so the pitch stays within +-90 deg and cos(pitch) does not
    // flip the signs of the two quotients below.
    double pitch = std::atan2(-R(2, 0), std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0)));
    double roll = 0.0;
    double yaw = 0.0;
    if (std::fabs(pitch - PI_2) >= kGimbalBound && std::fabs(pitch + PI_2) >= kGimbalBound) {
        const double cp = std::cos(pitch);
        yaw = std::atan2(R(1, 0) / cp, R(0, 0) / cp);
        roll = std::atan2(R(2, 1) / cp, R(2, 2) / cp);
    } else {
        pitch = std::fabs(pitch - PI_2) < kGimbalBound ? PI_2 : -PI_2;
        // In the lock only a combination of roll and yaw is left in the matrix, and all of it goes
        // to roll. At pitch 90, a roll of 30 and a yaw of 10 come back as roll 20, yaw 0.
        roll = std::atan2(-R(1, 2), R(1, 1));
    }
    return Vector3{roll * rad2deg, pitch * rad2deg, yaw * rad2deg};
}

}  // namespace

// ---- cycle flow ----

bool BSplineToNew::clockAtRest() const { return stopPlanned && kRestClockShare * outputCycleTime > lawCycleTime; }

// True both at the end of the spline and once a requested stop has come to rest. With an output
// cycle of 0.008 s, rest means a law cycle below 0.00024 s, and it counts only while stopPlanned
// is set.
bool BSplineToNew::isInterpCompleted() { return clockAtRest() || m_interpCompleted; }

// Runs one cycle for the current state. The two tests ahead of the switch may change the state
// first, so a paused segment with a pending replan can resume, plan and interpolate within a
// single call.
void BSplineToNew::excute() {
    if (interpStateStatus == SEG_PAUSED && (cmd == CMD_RESUME || cmd == CMD_REPLAN)) {
        interpStateStatus = SEG_INTERPOLATING;
        stopPlanned = false;
        if (cmd == CMD_RESUME) m_dwellActive = false;
    }
    // A replan request emptied the part list: plan the rest before the
    // next interpolated cycle.
    if (interpStateStatus == SEG_INTERPOLATING && replanRequested) interpStateStatus = SEG_PLANNING;
    switch (interpStateStatus) {
        // The state stays SEG_IDLE here; updateTrajectoryState moves it on to planning.
        case SEG_IDLE:
            startMove();
            if (interpActive) interpolateCycle();
            return;
        case SEG_PLANNING:
            // When planning fails or finds nothing to do, planSpline has already set the state to
            // leave in, and no cycle is run.
            if (planSpline()) {
                interpolateCycle();
                // The first part's laws took the replan's start state over
                // (a constant-speed part does not clear it itself).
                replanRequested = false;
            }
            return;
        case SEG_INTERPOLATING:
            interpolateCycle();
            return;
        case SEG_RESERVED:
            interpActive = false;
            interpStateStatus = SEG_FINISHED;
            return;
        case SEG_PAUSED:
        case SEG_FINISHED:
            interpActive = false;
            return;
        default:
            // An error keeps the segment where it failed.
            if (interpActive && !detectError()) interpolateCycle();
            return;
    }
}

// Seeds everything that later works on differences or filters with the first way-point, so that
// the first cycle starts from the start pose. The reset has to come first, or it could wipe the
// seeds.
void BSplineToNew::startMove() {
    reset();
    needInit = true;
    StateNew* const starts[] = {&currentState, lookAhead.states[0], &optState};
    for (StateNew* s : starts)
        for (int c = 0; c < kPointValues; ++c) s->q[c] = pathInput.points[c][0];
    // Kept in degrees; calcBSplineOriInformation turns this start orientation along with the
    // tangent.
    for (int k = 0; k < kRotationAxes; ++k) m_startRpy[k] = pathInput.points[kFirstRotationAxis + k][0];
    const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(m_startRpy[0] * deg2rad, m_startRpy[1] * deg2rad,
                                                         m_startRpy[2] * deg2rad, v::mbl::XYZ_FIXED);
    // One filter per element of the rotation matrix, row by row: k = 5 is row 1, column 2. Both
    // banks start at the start rotation and so have no step to settle.
    for (int k = 0; k < kOriFilters; ++k) {
        const double element = r.matrix(k / 3, k % 3);
        oriFilters[k].init(element);
        oriFilters2[k].init(element);
    }
    m_prevDu = 0.0;
    resetEAxis();
    prevState = currentState;
}

// Rebuilds the planning input for the part of the spline ahead of m_u, with the current state as
// its point 0. The curve itself is not fitted again. Returns false when too little is left, with
// the end state already set.
bool BSplineToNew::prepareRemainingSpline() {
    std::fill(std::begin(m_spanLength), std::end(m_spanLength), 0.0);
    const int h = m_headBlendCount;
    const double B = trailingSpanLength(h);
    const auto* seg = static_cast<const BSplineOutputParams*>(pathOut);
    m_remainPointCount = m_pathPointCount - pointIndex;
    m_remainLength = path->getLength(m_u, 1.0);
    if (m_remainLength < kMinRemainLength) {
        // Nothing left to plan: the move has reached its end (waiting in
        // the planning state would never end).
        replanRequested = false;
        interpActive = false;
        m_interpCompleted = true;
        interpStateStatus = updateTrajectoryStoppingState();
        return false;
    }

    // Index of the last whole span ahead that the blend leaves alone. With 6 points, pointIndex 2
    // and no blend, 4 points remain and last is 2, giving spans 3 and 4; with one blended span
    // last is 1 and span 4 is counted in B instead.
    const int last = m_remainPointCount - h - 2;
    double A = 0.0;
    for (int k = 1; k <= last && k < kSplinePoints && pointIndex + k < kSplinePoints; ++k) {
        m_spanLength[k] = seg->segmentLength[pointIndex + k];
        A += m_spanLength[k];
    }
    // The rest of the current span is what remains once the whole spans ahead and the blended ones
    // are taken off.
    m_spanLength[0] = m_remainLength - A - B;
    int i0 = pointIndex;
    // A rest of 4 mm before a 50 mm span becomes one span of 54 mm; the later spans move down and
    // the freed last entry is zeroed. Point index and point count must follow, or the way-point
    // data copied below would be off by one. Without a next span the short rest stays.
    if (m_spanLength[0] < kMinRestSpan && last >= 1) {
        m_spanLength[0] += m_spanLength[1];
        for (int k = 1; k <= last - 1 && k + 1 < kSplinePoints; ++k) m_spanLength[k] = m_spanLength[k + 1];
        m_spanLength[last] = 0.0;
        i0 = pointIndex + 1;
        m_remainPointCount -= 1;
    }
    pathInput.pointCount = m_remainPointCount - h;

    // Point 0 is replaced by the pose reached now, since the move no longer starts at a way-point.
    for (int c = 0; c < kRotationAxes; ++c)
        pathInput.points[kFirstRotationAxis + c][0] = currentState.q[kFirstRotationAxis + c];
    for (int j = 0; j < kSplineEAxes; ++j) pathInput.eaxisPoints[j][0] = currentState.q_eaxis[j];

    Vector3 rpy{currentState.q[3], currentState.q[4], currentState.q[5]};
    Vector3 rate{currentState.v[3], currentState.v[4], currentState.v[5]};
    Vector3 acc{currentState.a[3], currentState.a[4], currentState.a[5]};
    // The laws run in the start coordinates, so angle, rate and acceleration are converted
    // together before they become start values; otherwise the new laws would not join the current
    // motion.
    orientation.toStartCoordinateInv(rpy, rate, acc, lawCycleTime);
    for (int c = 0; c < kRotationAxes; ++c) {
        motionInput.input[1 + c].v0 = rate[c];
        motionInput.input[1 + c].a0 = acc[c];
        m_pointRpy[c][0] = rpy[c];
    }
    for (int j = 0; j < kSplineEAxes; ++j) m_pointEAxis[j][0] = currentState.q_eaxis[j];

    // The spans ahead keep their way-point data and rotations of the
    // first plan, shifted to the remaining spline.
    const int count = m_remainPointCount - h - 1;
    // Starts at 1 because slot 0 holds the current state. With 6 points and pointIndex 2, slots 1
    // to 3 take saved points 3 to 5; after a merge i0 is 3 and slots 1 and 2 take points 4 and 5.
    for (int k = 1; k <= count && i0 + k < kSplinePoints; ++k) {
        for (int c = 0; c < kRotationAxes; ++c) m_pointRpy[c][k] = m_savedRpy[c][i0 + k];
        for (int j = 0; j < kSplineEAxes; ++j) {
            pathInput.eaxisPoints[j][k] = m_savedEAxis[j][i0 + k];
            m_pointEAxis[j][k] = m_savedEAxis[j][i0 + k];
        }
    }
    // The plan belonging to span k is stored one place further on, at i0 + k + 1.
    for (int k = 0; k < count && i0 + k + 1 < OrientationBaseNew::kPlanCount && k < kSplinePoints; ++k)
        m_spanOriRecord[k] = orientation.m_plans[i0 + k + 1];
    m_interpCompleted = false;
    return true;
}

// Plans either the whole spline or, on a replan, what is left of it. Only the first plan computes
// the curve, orientation and external axis coefficients; the motion laws and parts are planned in
// both cases. Returns true when a cycle can be interpolated right away.
bool BSplineToNew::planSpline() {
    const int h = m_headBlendCount;
    if (replanRequested) {
        if (path == nullptr || pathOut == nullptr || !prepareRemainingSpline()) return false;
    } else {
        if (path == nullptr) {
            errorCode = kNoSplineAttached;
            interpStateStatus = SEG_ERROR;
            return false;
        }
        calCurvePosCoeffs();
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
        // These codes pass detectError, yet there is nothing to move: the segment finishes without
        // an error state.
        if ((errorCode & kPathNoticeMask) != 0) {
            interpActive = false;
            interpStateStatus = SEG_FINISHED;
            return false;
        }
        m_u = 0.0;
        m_curTangent = path->pathTangent(0.0);
        m_curSecondDeriv = path->pathNormal(0.0);
        // The start speed is given along the path and is spread over the axes by the unit tangent:
        // tangent (3, 4, 0) and v0 = 10 give (6, 8, 0). A zero tangent gives zero speed instead of
        // a division by zero.
        const double g = m_curTangent.norm();
        const double v0 = motionInput.input[0].v0;
        for (int c = 0; c < kTranslationAxes; ++c) {
            prevState.v[c] = g > 0.0 ? m_curTangent[c] / g * v0 : 0.0;
            prevState.v[kFirstRotationAxis + c] = motionInput.input[1 + c].v0;
        }
        // The look-ahead starts from the same parameter as the real cycle, with its own copies of
        // the derivatives.
        m_laU = 0.0;
        m_laTangent = path->pathTangent(0.0);
        m_laSecondDeriv = path->pathNormal(0.0);
        calCurveOriCoeffs();
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
        calCurveEAxisCoeffs();
        if (detectError()) {
            interpStateStatus = SEG_ERROR;
            return false;
        }
    }

    calcMotionLawParam();
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    synType = SYN_INDEPENDENT;
    // Number of spans to plan: one less than the remaining points, without the spans left to the
    // blend.
    const int planned = m_remainPointCount - h - 1;
    std::fill(std::begin(m_pointLength), std::end(m_pointLength), 0.0);
    // Running length at each point: spans of 20, 30 and 50 mm give 0, 20, 50 and 100.
    for (int k = 1; k <= planned && k < kSplinePoints; ++k)
        m_pointLength[k] = m_pointLength[k - 1] + m_spanLength[k - 1];
    const std::array<double, kSplinePoints> times = calOriTimeArray();
    std::copy(times.begin(), times.end(), std::begin(m_pointOriTime));
    calEachPartInfo();
    eachPartPlanning();
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return false;
    }
    if (m_partCount <= 0 || m_parts.empty()) {
        // The blend took every planned span: nothing of this segment is left.
        interpActive = false;
        m_interpCompleted = true;
        interpStateStatus = SEG_FINISHED;
        return false;
    }

    // Real and look-ahead cursors go back to the first part together, because the part list they
    // index has just been rebuilt.
    m_curPart = 0;
    m_plannedPart = 1;
    for (int k = 0; k < kMainAxes; ++k) {
        m_mainSegIdx[k] = 0;
        m_mainSegLoaded[k] = 1;
        m_mainDofSegCount[k] = 0;
        m_mainDofPoint[k] = 0;
    }
    for (int k = 0; k < kSplineEAxes; ++k) {
        m_eaxisSegIdx[k] = 0;
        m_eaxisSegLoaded[k] = 1;
        m_eaxisDofSegCount[k] = 0;
        m_eaxisDofPoint[k] = 0;
    }
    m_laCurPart = 0;
    m_laPlannedPart = 1;
    for (int k = 0; k < kMainAxes; ++k) {
        m_laMainSegIdx[k] = 0;
        m_laMainSegLoaded[k] = 1;
        m_laMainDofSegCount[k] = 1;
        m_laMainDofPoint[k] = 0;
    }
    for (int k = 0; k < kSplineEAxes; ++k) {
        m_laEaxisSegIdx[k] = 0;
        m_laEaxisSegLoaded[k] = 1;
        m_laEaxisDofSegCount[k] = 0;
        m_laEaxisDofPoint[k] = 1;
    }
    m_partLawDone = false;
    m_laPartLawDone = false;
    m_laInterpCompleted = false;
    // A stop left over from before would let clockAtRest end the new plan while the path clock is
    // still slow.
    stopPlanned = false;
    // Copied now because excute clears replanRequested after the first real cycle.
    m_laReplanning = replanRequested;
    interpActive = true;
    needInit = false;
    m_passedTimeOwn = 0.0;
    trajPassedTime = 0.0;
    // Makes the next lookAheadRunInterp discard its old predictions and fill the window from this
    // plan.
    m_newPlan = true;
    // The passed times restart at 0 with each plan while the passed length runs on, so the length
    // at the start of this plan is kept.
    m_planStartLength = axisPassedLength[0];
    // The look-ahead differences its first prediction against the state
    // the plan starts from.
    m_laWork = currentState;
    snapshot.motionInput = motionInput;
    snapshot.leadAxis = leadAxis;
    return true;
}

// A pause or stop command only marks the stop here. Cycles go on until the path clock is at rest,
// and only then does the completion test leave the interpolating state.
void BSplineToNew::interpolateCycle() {
    if (interpStateStatus == SEG_INTERPOLATING) {
        interpActive = true;
        if (!m_interpCompleted && !stopPlanned && pauseLike(cmd)) stopPlanned = true;
    }
    runInterp();
    if (detectError()) {
        interpStateStatus = SEG_ERROR;
        return;
    }
    // Reached only without an error, so after a failure prevState still holds the last good cycle.
    prevState = currentState;
    snapshot.veloScale = veloScaleInput;
    if (isInterpCompleted()) interpStateStatus = updateTrajectoryStoppingState();
}

// Decides the next state from the flags and the command, without interpolating. While planning or
// interpolating, an error goes before completion and completion before a replan.
void BSplineToNew::updateTrajectoryState() {
    switch (interpStateStatus) {
        case SEG_IDLE:
            // A stop given before the start finishes the segment without planning it.
            interpStateStatus = cmd == CMD_STOP ? SEG_FINISHED : SEG_PLANNING;
            return;
        case SEG_PLANNING:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (isInterpCompleted()) {
                interpStateStatus = updateTrajectoryStoppingState();
            } else if (interpActive) {
                // While interpActive is unset the state stays in planning; a replan still pending
                // holds it there as well.
                interpStateStatus = replanRequested ? SEG_PLANNING : SEG_INTERPOLATING;
            }
            return;
        case SEG_INTERPOLATING:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
            } else if (isInterpCompleted()) {
                interpStateStatus = updateTrajectoryStoppingState();
                interpActive = false;
            } else if (replanRequested) {
                interpStateStatus = SEG_PLANNING;
            }
            return;
        case SEG_RESERVED:
            interpStateStatus = SEG_FINISHED;
            return;
        case SEG_PAUSED:
            if (detectError()) {
                interpStateStatus = SEG_ERROR;
                return;
            }
            pausedFlag = false;
            interpActive = false;
            if (cmd == CMD_RESUME) {
                // The completion flags and stopPlanned must be cleared on resume, or
                // isInterpCompleted would end the move in its next cycle.
                m_interpCompleted = false;
                m_partLawDone = false;
                m_laInterpCompleted = false;
                m_laPartLawDone = false;
                m_dwellActive = false;
                interpStateStatus = SEG_INTERPOLATING;
                interpActive = true;
                stopPlanned = false;
            } else if (cmd == CMD_STOP) {
                interpStateStatus = SEG_FINISHED;
            }
            return;
        default:
            return;
    }
}

// ---- stop, resume ----

int BSplineToNew::stopCurTrajMotionPlanner() {
    // The stop starts from the present output of the path law and targets m_remainLength at zero
    // speed. The other axes get separate ramps further down.
    const SingleInterpOutput& now = m_pathLawOut.output[0];
    const SingleMotionInput& path0 = motionInput.input[0];
    double am = path0.amax;
    double jm = path0.jmax;
    const bool protective = cmd == CMD_PROTECTIVE_PAUSE;
    // A protective pause may raise the limits but not lower them: amax 500 with a stop
    // deceleration of 2000 gives 2000, while amax 3000 stays.
    if (protective) {
        am = std::max(am, protectedStopInput.stopDecel);
        jm = std::max(jm, protectedStopInput.stopJerk);
    }
    bool ok = true;
    AbstractPlanner::chk4Traj(m_remainLength - now.position, now.velocity, 0.0, am, jm, ok);
    // Applied again so that the protective limits hold whatever chk4Traj leaves in am and jm.
    if (protective) {
        am = std::max(am, protectedStopInput.stopDecel);
        jm = std::max(jm, protectedStopInput.stopJerk);
    }

    MotionInputParams request;
    request.axis_count = kStopAxes;
    SingleMotionInput& a = request.input[0];
    a.p0 = now.position;
    a.v0 = now.velocity;
    a.a0 = now.acceleration;
    a.p1 = m_remainLength;
    a.v1 = 0.0;
    a.a1 = 0.0;
    a.vmax = path0.vmax;
    a.amax = am;
    a.jmax = jm;
    a.T = 0.0;
    a.cycle = v::common::kArmCycle;
    request.planner_type[0] = OTG_STOP;
    // The planner is reset, loaded and executed in this order, and its error is read before any
    // result is taken over.
    plannerCompose.reset();
    plannerCompose.setMotionParams(request, 0, SYN_LEAD_AXIS);
    plannerCompose.execute();
    const int32_t failure = plannerCompose.getMotionPlannerError().code[0];
    // Leaves before interpCompose is reset, so a failed stop plan does not replace the
    // interpolation law in use.
    if (detectError(failure)) {
        // A stop that cannot be planned is reported, never taken as done.
        errorCode = failure;
        interpStateStatus = SEG_ERROR;
        return errorCode;
    }
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
    interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, 0, SYN_LEAD_AXIS);

    // Axis 0 is the path and is stopped by the law above, so the ramps start at axis 1 and are
    // stored one index lower.
    for (int r = 1; r < kMainAxes; ++r) {
        const SingleInterpOutput& o = m_mainOut.output[r];
        StopCat1Input in;
        in.position = o.position;
        in.velocity = o.velocity;
        in.acceleration = o.acceleration;
        in.deceleration = motionInput.input[r].amax;
        in.jerk = motionInput.input[r].jmax;
        in.cycle = lawCycleTime;
        m_mainStop[r - 1].reset();
        m_mainStop[r - 1].init(in);
    }
    // External axes have no path entry in front, so ramp k belongs to output k.
    for (int k = 0; k < kSplineEAxes; ++k) {
        const SingleInterpOutput& o = m_eaxisOut.output[k];
        StopCat1Input in;
        in.position = o.position;
        in.velocity = o.velocity;
        in.acceleration = o.acceleration;
        in.cycle = lawCycleTime;
        m_eaxisStop[k].reset();
        m_eaxisStop[k].init(in);
    }
    m_partLawDone = false;
    errorCode = 0;
    return 0;
}

// Only requests the replan. excute does the planning on its next call in the interpolating state,
// and with the parts empty the look-ahead files nothing new until then.
void BSplineToNew::resumeCurRemainTrajMotionPlanner() {
    replanRequested = true;
    m_oriStillSpan.clear();
    m_spanSyn.clear();
    m_parts.clear();
}

// ---- blend information ----

double BSplineToNew::trailingSpanLength(int n) const {
    // Sums the last n spans. With 6 points and n = 2 these are spans 4 and 3. No path output or n
    // <= 0 gives 0, and an n beyond the first span stops adding at index 0.
    const auto* seg = static_cast<const BSplineOutputParams*>(pathOut);
    if (n <= 0 || seg == nullptr) return 0.0;
    double L = 0.0;
    for (int k = m_pathPointCount - 2; k >= m_pathPointCount - 1 - n; --k)
        if (k >= 0 && k < BSplineOutputParams::kMaxSegments) L += seg->segmentLength[k];
    return L;
}

// Leaves the last n spans to the blend and shortens the path length by them. A count of 0, or one
// not below the remaining points, means no blend and no change in length. Each call subtracts
// anew, so cancelBSplineBlend has to give the length back before another count is set.
void BSplineToNew::setHeadBlendInfo(unsigned const& n) {
    double L = 0.0;
    if (n != 0 && static_cast<int64_t>(n) < static_cast<int64_t>(m_remainPointCount)) {
        m_headBlendCount = static_cast<int>(n);
        L = trailingSpanLength(m_headBlendCount);
    } else {
        m_headBlendCount = 0;
    }
    axisLength[0] -= L;
}

void BSplineToNew::cancelBSplineBlend() {
    // The length is derived from the blend count, so it must be added back before the count is
    // cleared.
    if (m_headBlendCount != 0) axisLength[0] += trailingSpanLength(m_headBlendCount);
    m_headBlendCount = 0;
}

void BSplineToNew::setLastBlendCutPoints(int n) {
    // The unsigned comparison also catches negative values, which become very large: with 5
    // points, n = 5 is kept while 6 and -1 both give 0.
    m_cutPoints = static_cast<unsigned>(pathInput.pointCount) < static_cast<unsigned>(n) ? 0 : n;
}

// ---- orientation along the tangent ----

void BSplineToNew::calcBSplineOriInformation(double const& u, Vector3& rpy) {
    // Turns the start orientation by the rotation between the start tangent and the tangent at u.
    // Without a path rpy is left as it was.
    if (path == nullptr) return;
    Vector3 t0 = path->pathTangent(kStartParam);
    Vector3 t = path->pathTangent(u);
    const double n0 = t0.norm();
    const double n = t.norm();
    // Normalised only when not zero, so a vanishing tangent does not bring NaN into the rotation.
    if (n0 > 0.0) t0 = t0 / n0;
    if (n > 0.0) t = t / n;
    const v::mbl::Rotation R0 = v::mbl::Rotation::fromRPY(m_startRpy[0] * deg2rad, m_startRpy[1] * deg2rad,
                                                          m_startRpy[2] * deg2rad, v::mbl::XYZ_FIXED);
    const Vector3 turn = RotationMatrixToRpy(t, t0);
    const v::mbl::Rotation Rt = v::mbl::Rotation::fromRPY(turn[0], turn[1], turn[2], v::mbl::XYZ_FIXED);
    // The turn is multiplied from the left, so it acts about the fixed axes and not about those of
    // the start orientation.
    rpy = rpyDegOf(Rt.matrix * R0.matrix);
}

// ---- accessors ----

double BSplineToNew::getSplineLength() { return axisLength[0]; }

std::array<double, 4> BSplineToNew::getInterpVelBasedOnIndex(unsigned const& /*axis*/, unsigned const& /*index*/,
                                                             bool const& /*flag*/) {
    return {};
}

void BSplineToNew::getCurLeadAxisInterpValues(SingleInterpOutput* out) {
    // The index is limited to the last axis, so an out-of-range leadAxis cannot read past the
    // array.
    if (out != nullptr) *out = lawInterpOutput.output[std::min<unsigned>(leadAxis, kMaxAxes - 1)];
}

double BSplineToNew::getCurLeadAxisPassedTime() { return trajPassedTime; }

// Refers to the current plan, because m_passedTimeOwn restarts with each plan.
double BSplineToNew::getCurLeadAxisRemainTime() { return m_totalTime - m_passedTimeOwn; }

int BSplineToNew::getCurLeadAxisLengthDescribedAtU(double* out) {
    // Hands out the curve parameter, which runs to 1 at the end of the spline, and not a length in
    // mm.
    if (out != nullptr) *out = m_u;
    return 0;
}

int BSplineToNew::getCurLeadAxisPassedLengthDescribedAtU(double* out) {
    if (out != nullptr) *out = std::fabs(m_u);
    return 0;
}

int BSplineToNew::getCurPassedLengthBaseOnIndex(unsigned axis, double* out) {
    // Only axis 0, the path, has a length here; other axes report 0.
    if (out != nullptr) *out = axis == 0 ? axisPassedLength[0] : 0.0;
    return 0;
}

int BSplineToNew::getCurRemainLengthBasedOnIndex(unsigned axis, double* out) {
    // axisLength[0] is already shortened by setHeadBlendInfo, so the remainder counts to the start
    // of the blend and not to the end of the curve.
    if (out != nullptr) *out = axis == 0 ? axisLength[0] - axisPassedLength[0] : 0.0;
    return 0;
}

// Copies these four fields only, and does nothing if the target is not a B-spline block. The live
// result of the path is preferred; pathOut serves when there is none.
void BSplineToNew::getPathOutParams(PathOutputParams* out) {
    auto* dst = dynamic_cast<BSplineOutputParams*>(out);
    if (dst == nullptr) return;
    const BSplineOutputParams* src = nullptr;
    if (path != nullptr) src = dynamic_cast<const BSplineOutputParams*>(path->getResult());
    if (src == nullptr) src = dynamic_cast<const BSplineOutputParams*>(pathOut);
    if (src == nullptr) return;
    dst->segmentIndex = src->segmentIndex;
    dst->pointCount = src->pointCount;
    dst->totalLength = src->totalLength;
    std::copy(std::begin(src->segmentLength), std::end(src->segmentLength), std::begin(dst->segmentLength));
}

void BSplineToNew::getMotionIn(MotionInputParams* out) {
    // After a replan the copy holds the start rates and accelerations taken from the state at that
    // moment, not those of the original request.
    if (out != nullptr) *out = motionInput;
}

}  // namespace tpl
}  // namespace v
