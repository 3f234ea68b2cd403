#include "rtl/blend/BSplineBlend.h"

#include <algorithm>
#include <cmath>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"

namespace v {
namespace rtl {

using namespace v::tpl;
using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;

namespace {

// Poses travel as x, y, z (mm) and rx, ry, rz (deg) in the first six
// positions of a state, with R = Rz(rz) * Ry(ry) * Rx(rx).
constexpr v::mbl::RpyType kPoseRpy = v::mbl::XYZ_FIXED;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr unsigned kJointBlock = v::common::kJointSlots;
using v::mbl::mm2m;
using v::mbl::m2mm;
constexpr double kFullTurnDeg = 360.0;
// Below 3 % of the output cycle the speed-scaled law step counts as stopped.
constexpr double kStoppedStepShare = 0.03;

Frame poseOf(const v::mbl::Vector10& q) {
    return Frame(Rotation::fromRPY(q[3] * v::mbl::deg2rad, q[4] * v::mbl::deg2rad, q[5] * v::mbl::deg2rad, kPoseRpy),
                 Vector3{q[0] * mm2m, q[1] * mm2m, q[2] * mm2m});
}

void writePose(const Rotation& r, const Vector3& p, v::mbl::Vector10& q) {
    double a = 0.0, b = 0.0, c = 0.0;
    r.toRPY(a, b, c, kPoseRpy);
    q[0] = p[0] * m2mm;
    q[1] = p[1] * m2mm;
    q[2] = p[2] * m2mm;
    q[3] = a * v::mbl::rad2deg;
    q[4] = b * v::mbl::rad2deg;
    q[5] = c * v::mbl::rad2deg;
}

// The change of joint value i from before to now. Angles are taken the short
// way round: toRPY answers in (-180, 180], and a turn through +-180 deg is a
// small step, not a jump of a whole turn.
double stepOf(unsigned i, double now, double before) {
    const double d = now - before;
    if (i < kFirstRotationAxis || i >= kCartesianAxes) return d;
    return std::remainder(d, kFullTurnDeg);
}

bool positiveTime(double t) { return std::isfinite(t) && t > 0.0; }

}  // namespace

BSplineBlend::BSplineBlend(const double& cycle) : PairBlendBase(), diffCycleTime(cycle) {
    // The per-axis outputs cover the ten joint values and the ten external
    // axes.
    motionAxisCount = kMaxAxes;
}

// ---- own operations ----

void BSplineBlend::setLastState(const StateNew& state) {
    lastState = state;
    lastStateValid = true;
}

// ---- lifecycle and wiring ----

int BSplineBlend::getCurrTrajType() const { return curTraj != nullptr ? curTraj->getCurrTrajType() : PATH_BSPLINE; }

void BSplineBlend::reset() {
    curTraj = nullptr;
    nextTraj = nullptr;
    interpStateStatus = SEG_IDLE;
    trajPassedTime = 0.0;
    lastStateValid = false;
}

void BSplineBlend::setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                                   const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                   const v::mbl::Vector6& base) {
    if (nextTraj != nullptr) {
        nextTraj->setPathInputParams(path);
        nextTraj->setMotionParams(motion);
        nextTraj->setTrajCoordInfo(tool, user, base);
        for (unsigned c = 0; c < kTranslationAxes; ++c) {
            nextStartPose[c] = path.points[c][0] * mm2m;
            nextStartPose[kFirstRotationAxis + c] = path.points[kFirstRotationAxis + c][0] * v::mbl::deg2rad;
        }
        for (unsigned k = 0; k < kJointBlock; ++k) nextStartEAxis[k] = path.eaxisPoints[k][0];
    }
    nextCoordInfo[0] = tool;
    nextCoordInfo[1] = user;
    nextCoordInfo[2] = base;
}

// ---- the cycle ----

double BSplineBlend::differenceTime() const {
    if (positiveTime(diffCycleTime)) return diffCycleTime;
    if (positiveTime(outputCycleTime)) return outputCycleTime;
    return kDefaultCycle;
}

void BSplineBlend::seedLastState() {
    // Before its step the running segment still holds the state the planner
    // sent out last cycle: the blend's output starts from there, so its
    // first differences continue the running segment's motion instead of
    // measuring the distance from the origin.
    curTraj->getInterpState(&lastState);
    const Frame before = poseOf(lastState.q);
    writePose(before.rotation, before.position, lastState.q);
    // The reference velocity is the mean velocity over the cycle that led
    // here, v - a * h / 2 of the segment's law step h, carried over to the
    // planner cycle the blend differences over.
    const double h = positiveTime(curTraj->lawCycleTime) ? curTraj->lawCycleTime : 0.0;
    const double toOutput = h / differenceTime();
    for (unsigned i = 0; i < kJointBlock; ++i) {
        if (i < kCartesianAxes) {
            lastState.v[i] = (lastState.v[i] - 0.5 * h * lastState.a[i]) * toOutput;
        } else {
            lastState.q[i] = 0.0;
            lastState.v[i] = 0.0;
        }
        lastState.v_eaxis[i] = (lastState.v_eaxis[i] - 0.5 * h * lastState.a_eaxis[i]) * toOutput;
    }
}

void BSplineBlend::differentiate() {
    const double dt = differenceTime();
    for (unsigned i = 0; i < kJointBlock; ++i) {
        currentState.v[i] = stepOf(i, currentState.q[i], lastState.q[i]) / dt;
        currentState.v_eaxis[i] = (currentState.q_eaxis[i] - lastState.q_eaxis[i]) / dt;
    }
    for (unsigned i = 0; i < kJointBlock; ++i) {
        currentState.a[i] = (currentState.v[i] - lastState.v[i]) / dt;
        currentState.a_eaxis[i] = (currentState.v_eaxis[i] - lastState.v_eaxis[i]) / dt;
    }
    publishStateOutputs();
}

void BSplineBlend::excute() {
    if (curTraj == nullptr) return;
    trajPassedTime += outputCycleTime;
    if (!lastStateValid) seedLastState();

    curTraj->excute();
    curTraj->updateTrajectoryState();
    curTraj->getInterpState(&curState);
    currentState = curState;

    // D = S^-1 * N, the B-spline's displacement from the start of its path;
    // none while there is no B-spline segment.
    Rotation displacementRot;
    Vector3 displacement;
    if (nextTraj != nullptr) {
        nextTraj->excute();
        nextTraj->updateTrajectoryState();
        nextTraj->getInterpState(&nextState);
        const Frame start(Rotation::fromRPY(nextStartPose[3], nextStartPose[4], nextStartPose[5], kPoseRpy),
                          Vector3{nextStartPose[0], nextStartPose[1], nextStartPose[2]});
        const Frame startInv = start.Inverse();
        const Frame n = poseOf(nextState.q);
        const Rotation raw(startInv.rotation.matrix * n.rotation.matrix);
        // Through the angles and back, so that the displacement is a proper
        // rotation whatever rounding the product carries.
        double a = 0.0, b = 0.0, c = 0.0;
        raw.toRPY(a, b, c, kPoseRpy);
        displacementRot = Rotation::fromRPY(a, b, c, kPoseRpy);
        displacement = startInv * n.position;
    }

    // P = C * D: the displacement applied in the frame of the running pose.
    const Frame running = poseOf(curState.q);
    const Rotation out(running.rotation.matrix * displacementRot.matrix);
    const Vector3 outPos = running * displacement;

    currentState.interp_type = 1;
    for (unsigned i = 0; i < kJointBlock; ++i) currentState.q[i] = 0.0;
    writePose(out, outPos, currentState.q);
    // The planner sends these positions to the external axes: they stay
    // where the running segment has them, plus the travel the B-spline move
    // has made with them since its start (none unless it interpolates them).
    const bool nextMovesEAxes = nextTraj != nullptr && eaxisInterp;
    for (unsigned k = 0; k < kJointBlock; ++k) {
        const double added = nextMovesEAxes ? nextState.q_eaxis[k] - nextStartEAxis[k] : 0.0;
        currentState.q_eaxis[k] = curState.q_eaxis[k] + added;
    }
    differentiate();
    lastState = currentState;
    lastStateValid = true;
}

void BSplineBlend::updateTrajectoryState() {
    const int curStatus = curTraj != nullptr ? curTraj->getInterpStateStatus() : SEG_IDLE;
    const int nextStatus = nextTraj != nullptr ? nextTraj->getInterpStateStatus() : SEG_IDLE;
    if (interpStateStatus == SEG_ERROR) return;
    // The command is not handed to the segments: the planner halts them by
    // shrinking the law step, and the blend reports the halt once the step
    // is next to nothing. A protective pause is resumed later, so it pauses
    // the blend like an ordinary pause; only a stop finishes it.
    const bool stepStopped = kStoppedStepShare * outputCycleTime > lawCycleTime;
    if ((cmd == CMD_PAUSE || cmd == CMD_PROTECTIVE_PAUSE) && stepStopped) {
        interpStateStatus = SEG_PAUSED;
    } else if (cmd == CMD_STOP && stepStopped) {
        interpStateStatus = SEG_FINISHED;
    } else if (curStatus == SEG_ERROR || nextStatus == SEG_ERROR) {
        interpStateStatus = SEG_ERROR;
    } else {
        interpStateStatus = SEG_INTERPOLATING;
    }
}

bool BSplineBlend::isInterpCompleted() { return curTraj != nullptr ? curTraj->isInterpCompleted() : false; }

// ---- queries with answers of their own ----

// The blend plans nothing of its own.
double BSplineBlend::getMotioPlanningTime() { return 0.0; }

double BSplineBlend::getCurLeadAxisRemainTime() {
    return curTraj != nullptr ? curTraj->getCurLeadAxisRemainTime() : 0.0;
}

// The blend plans, interpolates and predicts no law of its own.
void BSplineBlend::lookAheadRunInterp(LookAheadResults*, int, int) {}
int BSplineBlend::calLookAheadEachCycleInterpingValues(int, int, InterpOutputParams*, LookAheadResults*, int) {
    return 0;
}
}  // namespace rtl
}  // namespace v
