// Shaping steps of curves: B-splines through way points and the Bezier
// transitions between two moves. The shaped quantity is the path length;
// its rate advances the curve parameter and the set-point is read back from
// the curve, so the shaped motion stays on it. Transitions between a joint
// and a Cartesian move also cross-fade between the curve and the tool pose
// of the shaped joints with a quintic weight. Nothing here allocates, locks
// or throws.
#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "rtl/blend/PathVibrationControl.h"
#include "rtl/blend/TrajMotionVibrationControl.h"

namespace v {
namespace rtl {

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr int kStepOk = 0;
constexpr int kStepPathError = 1;

// Below this the Bezier's tangent gives no parameter rate.
constexpr double kMinBezierTangent = 1e-16;
// Below this the spline's tangent gives no parameter rate: the spline is
// taken as run out.
constexpr double kMinSplineTangent = 1e-12;
constexpr double kCurveEnd = 1.0;
// A shaped length this close to the curve's stored length (mm) has run the
// curve out.
constexpr double kRunOutTolerance = 1e-6;

// Share of the shorter of segment time and shaper delay that a fade into a
// joint move takes.
constexpr double kCartJointFadeShare = 0.5;

double clampParameter(double u, double lower) {
    if (!(u >= lower)) return lower;  // also NaN
    return std::min(u, kCurveEnd);
}

}  // namespace

v::mbl::Vector3 TrajMotionVibrationControl::calBezierInterpValue(double v, v::tpl::PathBaseNew* path) {
    if (path == nullptr) return v::mbl::Vector3{curvePoint[0], curvePoint[1], curvePoint[2]};
    const double ts = stepTime();
    // The parameter only grows and stays on the curve: a Bezier evaluated
    // outside [0, 1] leaves its end points or reports a bad parameter.
    const double u = clampParameter(curveU, 0.0);

    // A vanishing tangent gives no rate; the output stands where it is.
    const double t0 = path->pathTangent(u).norm();
    if (!(t0 >= kMinBezierTangent)) return path->pathPoint(u);
    const double du = v / t0;
    const double u1 = clampParameter(u + du * ts, 0.0);
    const double t1 = path->pathTangent(u1).norm();
    if (!(t1 >= kMinBezierTangent)) return path->pathPoint(u);

    const double um = clampParameter(u + 0.5 * (v / t1 + du) * ts, 0.0);
    curveU = clampParameter(um + path->calUd(u, um, v, ts), u);
    return path->pathPoint(curveU);
}

bool TrajMotionVibrationControl::curveRunOut(const v::tpl::PathBaseNew* path) const {
    for (const PathVector& s : segments) {
        if (s.path != path) continue;
        return s.pathLength > 0.0 && passedLength >= s.pathLength - kRunOutTolerance;
    }
    return false;
}

double TrajMotionVibrationControl::BlendTransition_poly_init(double T) {
    transitionTime = T;
    return T;
}

void TrajMotionVibrationControl::BlendTransition_poly_interp(double t, double& w) {
    // A fade without duration is complete at once.
    if (!(transitionTime > 0.0) || t >= transitionTime) {
        w = 1.0;
        return;
    }
    if (!(t > 0.0)) {
        w = 0.0;
        return;
    }
    const double r = t / transitionTime;
    w = r * r * r * (10.0 - 15.0 * r + 6.0 * r * r);
    w = std::min(1.0, std::max(0.0, w));
}

void TrajMotionVibrationControl::takeCurvePoint(const v::mbl::Vector3& p) {
    for (int i = 0; i < kTranslationAxes; ++i) curvePoint[i] = p[i];
    curvePointRates();
}

void TrajMotionVibrationControl::curvePointRates() {
    for (int i = 0; i < kTranslationAxes; ++i) {
        curveVel[i] = perStep(curvePoint[i] - curvePointPrev[i]);
        curveAcc[i] = perStep(curveVel[i] - curveVelPrev[i]);
    }
}

void TrajMotionVibrationControl::oriFromShaped() {
    double d[kRotationAxes];
    for (int i = 0; i < kRotationAxes; ++i) ori[i] = shapedOri[i];
    PathVibrationControl::Deal_PostureCross(oriPrev, ori, d);
    for (int i = 0; i < kRotationAxes; ++i) {
        oriVel[i] = perStep(d[i]);
        oriAcc[i] = perStep(oriVel[i] - oriVelPrev[i]);
    }
}

void TrajMotionVibrationControl::packCartFromCurve() {
    for (int i = 0; i < kTranslationAxes; ++i) {
        cartShaped[i] = curvePoint[i];
        cartShaped[kFirstRotationAxis + i] = ori[i];
        cartShapedVel[i] = curveVel[i];
        cartShapedVel[kFirstRotationAxis + i] = oriVel[i];
        cartShapedAcc[i] = curveAcc[i];
        cartShapedAcc[kFirstRotationAxis + i] = oriAcc[i];
    }
}

void TrajMotionVibrationControl::mixedCartRates() {
    for (int i = 0; i < kChannels; ++i) cartShapedVel[i] = perStep(cartShaped[i] - cartShapedPrev[i]);
    double d[kRotationAxes];
    for (int i = 0; i < kRotationAxes; ++i) ori[i] = cartShaped[kFirstRotationAxis + i];
    PathVibrationControl::Deal_PostureCross(oriPrev, ori, d);
    for (int i = 0; i < kRotationAxes; ++i) cartShapedVel[kFirstRotationAxis + i] = oriVel[i] = perStep(d[i]);
    for (int i = 0; i < kChannels; ++i) cartShapedAcc[i] = perStep(cartShapedVel[i] - cartShapedVelPrev[i]);
    for (int i = 0; i < kRotationAxes; ++i) oriAcc[i] = cartShapedAcc[kFirstRotationAxis + i];
}

void TrajMotionVibrationControl::finishCurveStep() {
    result.pos = cartShaped;
    result.vel = cartShapedVel;
    result.acc = cartShapedAcc;
    for (int i = 0; i < kTranslationAxes; ++i) {
        curvePointPrev[i] = curvePoint[i];
        curveVelPrev[i] = curveVel[i];
        oriPrev[i] = ori[i];
        oriVelPrev[i] = oriVel[i];
    }
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_SplineShape() {
    if (!splineContinue) {
        prevPassedLength = 0.0;
        prevArcSpeed = 0.0;
        curveU = 0.0;
        splineContinue = true;
    }
    if (curPath == nullptr) return {kStepPathError, 0};

    const double u = clampParameter(curveU, 0.0);
    const v::mbl::Vector3 d1 = curPath->pathTangent(u);
    const v::mbl::Vector3 d2 = curPath->pathNormal(u);
    const double v = perStep(passedLength - prevPassedLength);
    const double vp = prevArcSpeed;
    prevPassedLength = passedLength;
    prevArcSpeed = v;

    const double m = d1.norm();
    if (!(m >= kMinSplineTangent)) {
        curveU = kCurveEnd;
    } else {
        // Second-order step of u' = v / |C'|: u'' = a / |C'| - (C'.C'') v^2 / |C'|^4,
        // with a = (v - vp) / Ts written so that Ts never divides.
        const double ts = stepTime();
        const double m4 = m * m * m * m;
        const double step = v * ts / m + 0.5 * ts * (v - vp) / m - 0.5 * ts * ts * d1.dot(d2) * v * v / m4;
        // The shaped length never runs back along the curve.
        curveU = clampParameter(u + std::max(0.0, step), u);
    }
    // The parameter rate is integrated, so it may fall a little short of the
    // end; the run-out length puts the output on the end point.
    if (curveRunOut(curPath)) curveU = kCurveEnd;

    const v::mbl::Vector3 p = curPath->pathPoint(curveU);
    takeCurvePoint(p);
    if (pathFailed(curPath)) return {kStepPathError, 0};

    oriFromShaped();

    packCartFromCurve();
    finishCurveStep();
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_CartBezierShape() {
    double start = 0.0;
    if (curveStarted) {
        start = prevPassedLength;
    } else {
        curveU = 0.0;
        curveStarted = true;
    }
    if (curPath == nullptr) return {kStepPathError, 0};

    const double speed = perStep(passedLength - start);
    prevPassedLength = passedLength;
    v::mbl::Vector3 p = calBezierInterpValue(speed, curPath);
    if (curveU < kCurveEnd && curveRunOut(curPath)) {
        curveU = kCurveEnd;
        p = curPath->pathPoint(curveU);
    }
    takeCurvePoint(p);
    if (pathFailed(curPath)) return {kStepPathError, 0};

    if (oriConstraintOn) {
        calInterpOriConstrain(oriPrev, oriVelPrev, ori, oriVel, oriAcc);
    } else {
        oriFromShaped();
    }

    packCartFromCurve();
    // Only the pose is written; the further axes of the result keep theirs.
    for (int i = 0; i < kCartesianAxes; ++i) {
        result.pos[i] = cartShaped[i];
        result.vel[i] = cartShapedVel[i];
        result.acc[i] = cartShapedAcc[i];
    }
    for (int i = 0; i < kTranslationAxes; ++i) {
        curvePointPrev[i] = curvePoint[i];
        curveVelPrev[i] = curveVel[i];
        oriPrev[i] = ori[i];
        oriVelPrev[i] = oriVel[i];
    }
    cartShapedPrev = cartShaped;
    cartShapedVelPrev = cartShapedVel;
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_CartJointBezierShape() {
    double start = 0.0;
    if (curveStarted) {
        start = prevPassedLength;
    } else {
        prevPassedLength = 0.0;
        curveU = 0.0;
        curveStarted = true;
    }
    if (curPath == nullptr) return {kStepPathError, 0};

    const double arcSpeed = perStep(passedLength - start);
    double speed = arcSpeed;
    if (chainFlag) {
        // The joint move behind is already stored: keep the entry speed so
        // the transition does not stall while its shaped length runs out.
        if (!speedHeld) {
            speedHeld = true;
            heldSpeed = lastArcSpeed;
        }
        speed = heldSpeed;
    }
    lastArcSpeed = arcSpeed;
    prevPassedLength = passedLength;
    const v::mbl::Vector3 p = calBezierInterpValue(speed, curPath);
    takeCurvePoint(p);
    if (pathFailed(curPath)) return {kStepPathError, 0};

    BlendTransition_poly_init(kCartJointFadeShare * std::min(curTotalTime, delayTime));
    ++transitionCount;
    double w = 1.0;
    BlendTransition_poly_interp(transitionCount * sampleTime, w);
    transitionWeight = w;
    transitionWeightRest = 1.0 - w;

    for (int i = 0; i < kTranslationAxes; ++i) {
        cartShaped[i] = curvePoint[i];
        cartShaped[kFirstRotationAxis + i] = shapedOri[i];
    }
    // The joints' tool angles are moved next to the curve's before mixing.
    const double reference[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
    double target[kRotationAxes] = {shapedToolPose[3], shapedToolPose[4], shapedToolPose[5]};
    PathVibrationControl::PostureDeal(reference, target);
    for (int i = 0; i < kRotationAxes; ++i) shapedToolPose[kFirstRotationAxis + i] = target[i];
    for (int i = 0; i < kChannels; ++i) cartShaped[i] = (1.0 - w) * cartShaped[i] + w * shapedToolPose[i];

    mixedCartRates();
    finishCurveStep();
    return {kStepOk, 0};
}

TrajMotionVibrationControl::StepStatus TrajMotionVibrationControl::Shape_JointCartBezierShape() {
    curveStarted = true;
    BlendTransition_poly_init(std::max(delayTime, curTotalTime));

    const v::mbl::Vector3 p = calBezierInterpValue(perStep(passedLength - prevPassedLength), curPath);
    prevPassedLength = passedLength;
    takeCurvePoint(p);
    for (int i = 0; i < kTranslationAxes; ++i) {
        cartShaped[i] = curvePoint[i];
        cartShaped[kFirstRotationAxis + i] = shapedOri[i];
    }
    ++transitionCount;
    double w = 1.0;
    BlendTransition_poly_interp(transitionCount * sampleTime, w);
    transitionWeight = w;
    transitionWeightRest = 1.0 - w;

    // The curve's angles are moved next to the joints' tool angles.
    const double reference[kRotationAxes] = {shapedToolPose[3], shapedToolPose[4], shapedToolPose[5]};
    double target[kRotationAxes] = {cartShaped[3], cartShaped[4], cartShaped[5]};
    PathVibrationControl::PostureDeal(reference, target);
    for (int i = 0; i < kRotationAxes; ++i) cartShaped[kFirstRotationAxis + i] = target[i];
    for (int i = 0; i < kChannels; ++i) cartShaped[i] = (1.0 - w) * shapedToolPose[i] + w * cartShaped[i];

    mixedCartRates();
    finishCurveStep();
    return {kStepOk, 0};
}

}  // namespace rtl
}  // namespace v
