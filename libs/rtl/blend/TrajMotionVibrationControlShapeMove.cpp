// Shaping steps of plain moves: joint moves, Cartesian moves read back from
// their path at the shaped length, joint-space replays and the Cartesian
// replay. Each turns the channels shaped by execute into result.pos, vel and
// acc and keeps the Cartesian state continuous for whatever segment follows.
// Every rate is a backward difference over one shaping step. Nothing here
// allocates, locks or throws.
#include <algorithm>
#include <cmath>

#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"
#include "rtl/blend/PathVibrationControl.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "mbl/Lengths.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::m2mm;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr int kStepOk = 0;
constexpr int kStepPathError = 1;

// Path types of the plain moves these steps tell apart.
constexpr int32_t kToolLine = v::tpl::PATH_LINE_TCP;
constexpr int32_t kSpiral = v::tpl::PATH_SPIRAL;

// Blend kind of a joint segment reported as a Cartesian pose.
constexpr int32_t kJointAsPose = 12;

bool isJointCartTransition(const TrajMotionVibrationControl::PathVector& s) {
    return s.pathInput.pathType == v::tpl::PATH_BEZIER && (s.blendKind == 10 || s.blendKind == 11);
}

v::mbl::Vector6 firstSix(const v::mbl::Vector10& v) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = v[i];
    return out;
}

}  // namespace

double TrajMotionVibrationControl::perStep(double diff) const {
    return sampleTime > kMinShapingStep ? diff / sampleTime : 0.0;
}

double TrajMotionVibrationControl::stepTime() const { return sampleTime > kMinShapingStep ? sampleTime : 0.0; }

bool TrajMotionVibrationControl::pathFailed(v::tpl::PathBaseNew* path) {
    return path == nullptr || (path->getError() & kErrorBit) != 0;
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_MotionShape_JointSpace() {
    for (int i = 0; i < kChannels; ++i) {
        jointShapedVel[i] = perStep(jointShaped[i] - jointShapedPrev[i]);
        jointShapedAcc[i] = perStep(jointShapedVel[i] - jointShapedVelPrev[i]);
    }
    result.pos = jointShaped;
    result.vel = jointShapedVel;
    result.acc = jointShapedAcc;

    // A joint-to-Cartesian transition is already stored: its curve parameter
    // follows the shaped length from now on, so the cross-fade starts where
    // the shaped motion actually is.
    if (jointCartPending) {
        jointCartTime += sampleTime;
        const double speed = perStep(passedLength - prevPassedLength);
        prevPassedLength = passedLength;
        for (PathVector& s : segments) {
            if (!isJointCartTransition(s)) continue;
            if (s.path != nullptr) calBezierInterpValue(speed, s.path);
            break;
        }
    }

    if (solver == nullptr) return {kStepOk, 0};
    const v::mbl::Vector6 q = firstSix(jointShaped);
    const v::mbl::Vector6 qd = firstSix(jointShapedVel);
    v::mbl::Vector6 pose;
    v::mbl::Vector6 vel;
    solver->fk(q, pose);
    solver->fkvelo_Euler(q, qd, vel);
    solver->setToolAndUserFrame(curToolFrame, curUserFrame, curBaseFrame);
    solver->flangeBaseToUserToolFrame_Euler(pose, vel);

    for (int i = 0; i < kCartesianAxes; ++i) {
        cartShaped[i] = cartShapedPrev[i] = pose[i];
        cartShapedVel[i] = cartShapedVelPrev[i] = vel[i];
    }
    for (int i = 0; i < kTranslationAxes; ++i) {
        curvePointPrev[i] = pose[i];
        curveVelPrev[i] = vel[i];
        oriPrev[i] = pose[kFirstRotationAxis + i];
        oriVelPrev[i] = vel[kFirstRotationAxis + i];
    }
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_MotionShape_CartesianSpace() {
    if (curPath == nullptr) return {kStepPathError, 0};
    const int32_t type = curPathInput.pathType;

    // The shaped length is read back inside the path: a negative length
    // would leave the path (the spiral answers the origin), and a length
    // past a line's or arc's end would extrapolate beyond the target.
    double length = std::max(0.0, passedLength);
    const double total = std::fabs(curPath->getLength(0.0, 1.0));
    if (total > 0.0) length = std::min(length, total);

    v::mbl::Vector3 p = type == kSpiral ? curPath->pathPoint(length, true) : curPath->pathPoint(length);
    for (int i = 0; i < kTranslationAxes; ++i) curvePoint[i] = p[i];
    if (pathFailed(curPath)) return {kStepPathError, 0};

    if (type == kToolLine) {
        // The line is given in the start tool frame (m, rad).
        const v::mbl::Frame start = v::mbl::Frame::fromCartVector(curStartPose, v::mbl::XYZ_FIXED);
        const v::mbl::Vector3 inStart = start * (p * (1.0 / m2mm));
        for (int i = 0; i < kTranslationAxes; ++i) curvePoint[i] = m2mm * inStart[i];
    }

    curvePointRates();
    if (pathFailed(curPath)) return {kStepPathError, 0};

    if (oriConstraintOn) {
        calInterpOriConstrain(oriPrev, oriVelPrev, ori, oriVel, oriAcc);
    } else {
        oriFromShaped();
    }

    for (int i = 0; i < kTranslationAxes; ++i) {
        oriPrev[i] = ori[i];
        oriVelPrev[i] = oriVel[i];
        curvePointPrev[i] = curvePoint[i];
        curveVelPrev[i] = curveVel[i];
        cartShaped[i] = curvePoint[i];
        cartShaped[kFirstRotationAxis + i] = ori[i];
    }

    if (transitionActive) {
        // The fade from the shaped joints' tool pose into the path that a
        // joint-to-Cartesian transition left unfinished.
        ++transitionCount;
        double w = 1.0;
        BlendTransition_poly_interp(transitionCount * sampleTime, w);
        transitionWeight = w;
        transitionWeightRest = 1.0 - w;
        double target[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
        const double reference[kRotationAxes] = {shapedToolPose[3], shapedToolPose[4], shapedToolPose[5]};
        PathVibrationControl::PostureDeal(reference, target);
        for (int i = 0; i < kRotationAxes; ++i) cartShaped[kFirstRotationAxis + i] = target[i];
        for (int i = 0; i < kChannels; ++i) cartShaped[i] = (1.0 - w) * shapedToolPose[i] + w * cartShaped[i];

        const double prevAngles[kRotationAxes] = {cartShapedPrev[3], cartShapedPrev[4], cartShapedPrev[5]};
        const double angles[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
        double d[3];
        PathVibrationControl::Deal_PostureCross(prevAngles, angles, d);
        for (int i = 0; i < kChannels; ++i) cartShapedVel[i] = perStep(cartShaped[i] - cartShapedPrev[i]);
        for (int i = 0; i < kRotationAxes; ++i) cartShapedVel[kFirstRotationAxis + i] = perStep(d[i]);
        for (int i = 0; i < kChannels; ++i) cartShapedAcc[i] = perStep(cartShapedVel[i] - cartShapedVelPrev[i]);
        // Once the weight has reached 1 the output is the path alone.
        if (w >= 1.0) transitionActive = false;
    } else {
        for (int i = 0; i < kTranslationAxes; ++i) {
            cartShapedVel[i] = curveVel[i];
            cartShapedVel[kFirstRotationAxis + i] = oriVel[i];
            cartShapedAcc[i] = curveAcc[i];
            cartShapedAcc[kFirstRotationAxis + i] = oriAcc[i];
        }
    }

    result.pos = cartShaped;
    result.vel = cartShapedVel;
    result.acc = cartShapedAcc;
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_PathShape_JointSpace() {
    for (int i = 0; i < kChannels; ++i) {
        jointShapedVel[i] = perStep(jointShaped[i] - jointShapedPrev[i]);
        jointShapedAcc[i] = perStep(jointShapedVel[i] - jointShapedVelPrev[i]);
    }

    v::mbl::Vector6 pose;
    v::mbl::Vector6 vel;
    v::mbl::Vector6 acc;
    if (solver != nullptr) {
        const v::mbl::Vector6 q = firstSix(jointShaped);
        const v::mbl::Vector6 qd = firstSix(jointShapedVel);
        const v::mbl::Vector6 qdd = firstSix(jointShapedAcc);
        solver->fk(q, pose);
        solver->fkvelo_Euler(q, qd, vel);
        solver->fkacc_Euler(q, qd, qdd, acc);
        solver->setToolAndUserFrame(curToolFrame, curUserFrame, baseFrameIn);
        solver->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    }

    if (curBlendKind == kJointAsPose) {
        // Reported as a Cartesian pose; the further axes keep their values.
        for (int i = 0; i < kCartesianAxes; ++i) {
            result.pos[i] = pose[i];
            result.vel[i] = vel[i];
            result.acc[i] = acc[i];
        }
    } else {
        result.pos = jointShaped;
        result.vel = jointShapedVel;
        result.acc = jointShapedAcc;
        for (int i = 0; i < kCartesianAxes; ++i) {
            cartShapedPrev[i] = pose[i];
            cartShapedVelPrev[i] = vel[i];
        }
    }
    jointShapedPrev = jointShaped;
    jointShapedVelPrev = jointShapedVel;
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_PathShape_CartesianSpace() {
    const double prevAngles[kRotationAxes] = {cartShapedPrev[3], cartShapedPrev[4], cartShapedPrev[5]};
    const double angles[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
    double d[3];
    PathVibrationControl::Deal_PostureCross(prevAngles, angles, d);
    for (int i = 0; i < kTranslationAxes; ++i) {
        cartShapedVel[i] = perStep(cartShaped[i] - cartShapedPrev[i]);
        cartShapedVel[kFirstRotationAxis + i] = perStep(d[i]);
    }
    for (int i = 0; i < kChannels; ++i) cartShapedAcc[i] = perStep(cartShapedVel[i] - cartShapedVelPrev[i]);

    result.pos = cartShaped;
    result.vel = cartShapedVel;
    result.acc = cartShapedAcc;
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
    return {kStepOk, 0};
}

}  // namespace rtl
}  // namespace v
