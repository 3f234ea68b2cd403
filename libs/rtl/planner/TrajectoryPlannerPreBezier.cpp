// Corner blends planned ahead while the running move is still in the
// no-blend stage: the blend path from the head point on the running move to
// the tail point on the next one, the motion along it, the decision whether
// the plan is worth running, and the blend segment (blendTo) that carries
// the running move up to the head point. Runs on the planning thread inside
// excute; the working records are fixed-size values, nothing is allocated.
#include <algorithm>
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr int kJointLeadAxes = kArmJoints;  // lead axes 0..5 are arm joints

// A path that turns back by more than this (deg) is checked for a chord
// running along the head tangent, within kChordAlongTangent of it.
constexpr double kReversalAngle = 175.0;
constexpr double kChordAlongTangent = 5.0;
// Mean blend speeds at or below this (mm/s) are not timed.
constexpr double kStandingSpeed = 1e-6;

// Limits of the blend motion by kind: the speed bound over the larger end
// speed, and acceleration and jerk bounds per unit of that speed.
constexpr double kSpeedMargin = 1.001;
constexpr double kOrientationShare = 5.0;
constexpr double kJointKindAcc = 10.0;
constexpr double kJointKindJerk = 200.0;
constexpr double kOrientationSpeedShare = 0.25;
constexpr double kOrientationJerk = 20.0;
constexpr double kScaledKindAcc = 10.0;
constexpr double kScaledKindJerk = 20.0;
constexpr double kScaledOrientationDivisor = 10.0;
constexpr double kSmallestSpeedRatio = 0.001;

// A B-spline blend point index is taken just past the point.
constexpr double kPointIndexNudge = 0.001;

Vector3 unitColumn(const double (&table)[6][2], int column) {
    Vector3 v = {table[0][column], table[1][column], table[2][column]};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0.0)
        for (int k = 0; k < 3; ++k) v[k] /= n;
    return v;
}

double angleDeg(const Vector3& a, const Vector3& b) {
    const double d = std::max(-1.0, std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
    return std::acos(d) * kRadToDeg;
}

double chordLength(const v::tpl::PathInputParams& path) {
    double sum = 0.0;
    for (int c = 0; c < kTranslationAxes; ++c) {
        const double d = path.points[c][plan::kTargetWayPoint] - path.points[c][plan::kStartWayPoint];
        sum += d * d;
    }
    return std::sqrt(sum);
}

}  // namespace

// ---- A ----

void TrajectoryPlanner::excutePreBezierPlan() {
    if (blendPrepState != PREP_PRE_BEZIER_DUE) return;
    checkpoint(kCheckpointPreBezierEnter);
    calculatePreBezierPathAndMotion();
    // Given up, or to be prepared again with the head nearer the corner.
    if (blendPrepState != PREP_PRE_BEZIER_DUE) return;
    decidePreBezierPlan();
    checkpoint(kCheckpointPreBezierDone);
}

void TrajectoryPlanner::decidePreBezierPlan() {
    const v::tpl::PathInputParams& path = preBezierPathInput;
    // A path that turns back on itself has no Bezier curve when its chord
    // runs along the head tangent.
    const Vector3 t0 = unitColumn(path.endTangents, 0);
    const Vector3 t1 = unitColumn(path.endTangents, 1);
    if (angleDeg(t0, t1) > kReversalAngle) {
        Vector3 chord;
        for (int c = 0; c < kTranslationAxes; ++c)
            chord[c] = path.points[c][plan::kTargetWayPoint] - path.points[c][plan::kStartWayPoint];
        const double n = std::sqrt(chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2]);
        if (n > 0.0)
            for (int c = 0; c < 3; ++c) chord[c] /= n;
        const double phi = angleDeg(t0, chord);
        if (phi > kReversalAngle || phi < kChordAlongTangent) {
            errorId = kNoticeBezierReversed;
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
            return;
        }
    }

    // A blend over in one cycle is tried once more with the radius doubled;
    // whatever that second attempt gives is taken.
    const v::tpl::SingleMotionInput& pathAxis = preBezierMotionInput.input[v::tpl::kPathAxis];
    const double meanSpeed = (pathAxis.v0 + pathAxis.v1) / 2.0;
    if (meanSpeed > kStandingSpeed && !blendRadiusDoubled) {
        if (chordLength(path) / meanSpeed > cycleTime) {
            fireBlendPrepEvent(PREP_EVENT_PRE_BEZIER);
        } else {
            blendRadiusDoubled = true;
            headPrepared = false;
            tailPathPrepared = false;
            fireBlendPrepEvent(PREP_EVENT_NEXT_MOVE);
        }
    } else {
        blendRadiusDoubled = false;
        fireBlendPrepEvent(PREP_EVENT_PRE_BEZIER);
    }
}

// ---- B ----

void TrajectoryPlanner::calculatePreBezierPathAndMotion() {
    blendJointRatio = 1.0;
    // 1. - 4.
    v::tpl::BlendOutputNew head;
    v::tpl::MotionInputParams running;
    curTraj->getMotionIn(&running);
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        v::tpl::SingleMotionInput& in = running.input[i];
        in.amax = std::max(in.amax, motionInput.input[i].amax);
        in.jmax = std::max(in.jmax, motionInput.input[i].jmax);
        in.a0 = 0.0;
    }
    headBlendInput.blendLevel = 0;

    // 5. The head side is computed on the move as it was given: its own
    // start and target (the key rows), not a target already moved.
    {
        v::tpl::PathInputParams headPath(pathInput);
        headPath.pathType = static_cast<v::tpl::PathType>(prevPathType);
        for (int c = 0; c < kJointSlots; ++c) {
            headPath.points[c][plan::kStartWayPoint] = curKeyPoses[plan::kKeyStart][c];
            headPath.eaxisPoints[c][plan::kStartWayPoint] = curKeyEAxis[plan::kKeyStart][c];
        }
        const int32_t t = pathInput.pathType;
        if (plan::isArc(t)) {
            for (int c = 0; c < kJointSlots; ++c) {
                headPath.points[c][plan::kTargetWayPoint] = curKeyPoses[plan::kKeyTarget][c];
                headPath.points[c][plan::kArcEndWayPoint] = curKeyPoses[plan::kKeyArcEnd][c];
                headPath.eaxisPoints[c][plan::kTargetWayPoint] = curKeyEAxis[plan::kKeyTarget][c];
                headPath.eaxisPoints[c][plan::kArcEndWayPoint] = curKeyEAxis[plan::kKeyArcEnd][c];
            }
        } else if (t != v::tpl::PATH_BSPLINE) {
            for (int c = 0; c < kJointSlots; ++c) {
                headPath.points[c][plan::kTargetWayPoint] = curKeyPoses[plan::kKeyTarget][c];
                headPath.eaxisPoints[c][plan::kTargetWayPoint] = curKeyEAxis[plan::kKeyTarget][c];
            }
        }

        // 6. The head is computed from rest on the move's own limits.
        v::tpl::MotionInputParams headMotion = motionInput;
        for (int s = 0; s < kEAxisSchemeSlots; ++s)
            for (int k = 0; k < kSchemeAxisSlots; ++k)
                headMotion.input[v::tpl::kFirstEAxis + kSchemeAxisSlots * s + k] = eaxisSchemeParams[s].axes[k].motion;
        for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
            v::tpl::SingleMotionInput& in = headMotion.input[i];
            in.v0 = in.a0 = in.v1 = in.a1 = 0.0;
        }

        // 7. Without a reset: the calculator keeps what the preparation
        // gave it (its lead axis is set again here).
        v::tpl::CalBlendInfoNew& calc = *headBlendCalc;
        giveLimits(calc);
        calc.setLeadAxis(headLeadAxis);
        if (prevPathType == v::tpl::PATH_JOINT2) {
            v::mbl::Vector10 point;
            v::mbl::Vector10 eaxis;
            for (int c = 0; c < kJointSlots; ++c) {
                point[c] = curKeyPoses[plan::kKeyHead][c];
                eaxis[c] = curKeyEAxis[plan::kKeyHead][c];
            }
            calc.setBlendPointValue(point, eaxis);
        }
        calc.cycleTime = cycleTime;
        // The calculator reads the running move's path, as headPath gives it.
        calc.segPath = headCalcPath(headPath);
        calc.setHeadTcpPos(startTcpPose);
        calc.setPostureOpt(postureOption);
        calc.preCalHeadTrajInfo(headPath, headBlendInput, veloScaleInput, headMotion);
        headBlendOutput = calc.blendOut;
        head = calc.blendOut;
    }

    // 8. A joint-space head is re-expressed as a TCP curve: the joint
    // set-points before the head point are fitted by a spline.
    const int32_t kind = headBlendInput.blendType;
    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    if (plan::jointHeadBlend(kind)) {
        JointSplineFittingNew& fit = *blendSplineFit;
        fit.setEaxisParam(eaxisSchemeParams, base, eAxisSpeedCheck);
        fit.setToolAndUser(tool, user);
        fit.setCycleTime(cycleTime);
        headFitPoints = headBlendCalc->preInterpTailJoint();
        fit.fitting(&headFitPoints, false);
        const double remain = head.remainLeadTime;
        head = fit.getBlendOutput();
        head.remainLeadTime = remain;
        if (head.failed) {
            blendCancelReason = kCancelHeadBlendError;
            errorId = kNoticeHeadBlendError;
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
            return;
        }
        for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
            running.input[k].v0 = head.blendVelLow[k];
            running.input[k].a0 = head.blendAccLow[k];
        }
        // The curve leaves the joint move with the tool path's tangent and
        // curvature, as the one the blend stage builds.
        fit.headGeometryFromMotion(head);
        headBlendOutput.pathRadius = head.pathRadius;
    } else {
        for (int k = 0; k < plan::kCartesianLawAxes; ++k) running.input[k].v0 = head.blendVelLow[k];
    }

    // 9.
    v::tpl::PathInputParams& blendPath = preBezierPathInput;
    blendPath.pathType = v::tpl::PATH_BEZIER;
    blendPath.pointCount = 2;
    blendPath.pointsType = 1;
    for (int c = 0; c < kPoseSize; ++c) {
        blendPath.points[c][plan::kStartWayPoint] = head.headPose[c];
        blendPath.points[c][plan::kTargetWayPoint] = tailBlendOutput.tailPose[c];
        blendPath.eaxisPoints[c][plan::kStartWayPoint] = head.headJoint[c];
        blendPath.eaxisPoints[c][plan::kTargetWayPoint] = tailBlendOutput.tailJoint[c];
        blendPath.endTangents[c][0] = head.headTangent[c];
        blendPath.endTangents[c][1] = tailBlendOutput.tailTangent[c];
        blendPath.endNormals[c][0] = head.headNormal[c];
        blendPath.endNormals[c][1] = tailBlendOutput.tailNormal[c];
    }

    // 10. The curve's control points: the end derivatives are scaled to the
    // chord; the path object gets the scaled ones, the blend path input
    // keeps the given ones.
    {
        Vector3 p0, p1, t0, t1, n0, n1;
        for (int c = 0; c < kTranslationAxes; ++c) {
            p0[c] = blendPath.points[c][plan::kStartWayPoint];
            p1[c] = blendPath.points[c][plan::kTargetWayPoint];
            t0[c] = blendPath.endTangents[c][0];
            t1[c] = blendPath.endTangents[c][1];
            n0[c] = blendPath.endNormals[c][0];
            n1[c] = blendPath.endNormals[c][1];
        }
        v::mbl::Vector2 distances;
        distances[0] = blendInput.blendSpec;
        distances[1] = blendInput.blendRadius;
        // The same curve as the blend stage builds (its length sizes the
        // blend).
        distances = bezierEndDivisors(distances);
        if (bezierTo->CalBeizerAlfaBeta(p0, p1, distances, t0, t1, n0, n1) != 0) {
            blendCancelReason = kCancelPreBezierExecError;
            errorId = kNoticePreBezierExecError;
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
            return;
        }
        scaledBezierInput = blendPath;
        for (int c = 0; c < 3; ++c) {
            scaledBezierInput.endTangents[c][0] = t0[c];
            scaledBezierInput.endTangents[c][1] = t1[c];
            scaledBezierInput.endNormals[c][0] = n0[c];
            scaledBezierInput.endNormals[c][1] = n1[c];
        }
        bezierPath->setPathInputParams(scaledBezierInput);
        bezierPath->calParams();
    }

    // 11. Orientation rates at both ends in the frames of the blend points.
    {
        const Vector6 start = plan::wayPoint(blendPath, plan::kStartWayPoint);
        Vector6 pose = start;
        Vector6 vel;
        Vector6 acc;
        for (int k = 0; k < kRotationAxes; ++k) {
            vel[kFirstAngle + k] = running.input[v::tpl::kFirstOriAxis + k].v0;
            acc[kFirstAngle + k] = running.input[v::tpl::kFirstOriAxis + k].a0;
        }
        blendTo->calVeloTransInv(poseFromPlanner(start), cycleTime, false, pose, vel, acc);
        for (int k = 0; k < kRotationAxes; ++k) {
            running.input[v::tpl::kFirstOriAxis + k].v0 = vel[kFirstAngle + k];
            running.input[v::tpl::kFirstOriAxis + k].a0 = acc[kFirstAngle + k];
        }
    }
    {
        const Vector6 end = plan::wayPoint(blendPath, plan::kTargetWayPoint);
        Vector6 pose = end;
        Vector6 vel;
        Vector6 acc;
        for (int k = 0; k < kRotationAxes; ++k) {
            vel[kFirstAngle + k] = tailBlendOutput.blendVelLow[v::tpl::kFirstOriAxis + k];
            acc[kFirstAngle + k] = tailBlendOutput.blendAccLow[v::tpl::kFirstOriAxis + k];
        }
        blendTo->calVeloTransInv(poseFromPlanner(end), cycleTime, false, pose, vel, acc);
        for (int k = 0; k < kRotationAxes; ++k) {
            tailBlendOutput.blendVelLow[v::tpl::kFirstOriAxis + k] = vel[kFirstAngle + k];
            tailBlendOutput.blendAccLow[v::tpl::kFirstOriAxis + k] = acc[kFirstAngle + k];
        }
    }

    // 12. - 14.
    setBezierMotionParams(preBezierMotionInput, running, eaxisSchemeParams, head, tailBlendOutput, 1.0);
    for (int s = 0; s < kEAxisSchemeSlots; ++s)
        for (int k = 0; k < kSchemeAxisSlots; ++k)
            preBezierMotionInput.input[v::tpl::kFirstEAxis + kSchemeAxisSlots * s + k] =
                eaxisSchemeParams[s].axes[k].motion;
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        v::tpl::SingleMotionInput& in = preBezierMotionInput.input[k];
        in.vmax = std::max({in.vmax, in.v0, in.v1});
    }

    // The joints must follow the curve: a corner too tight for them at this
    // law is driven slower, the running move decelerating into it.
    blendJointRatio = blendCurveJointRatio(*bezierPath, plan::wayPoint(blendPath, plan::kStartWayPoint),
                                           plan::wayPoint(blendPath, plan::kTargetWayPoint), preBezierMotionInput);
    if (!(blendJointRatio > 0.0)) {
        // Too late to slow to a speed the joints can follow: run to the
        // corner rather than through it too fast.
        blendJointRatio = 1.0;
        blendCancelReason = kCancelPreBezierReplanFailed;
        errorId = kNoticePreBezierReplanFailed;
        fireBlendPrepEvent(PREP_EVENT_CANCEL);
        return;
    }
    scaleBlendLaw(preBezierMotionInput, blendJointRatio);
    scaleBlendEndSpeeds(blendJointRatio, true);
    if (!jointMoveReachesHeadSpeed()) {
        // The joint move can no longer slow to the corner's speed within
        // its own limits before this head point; its own law slows it
        // further on, so the blend may begin nearer the corner. Where it
        // cannot, it runs to the corner rather than through it too fast.
        blendJointRatio = 1.0;
        if (moveJointHeadNearer()) return;
        blendCancelReason = kCancelPreBezierReplanFailed;
        errorId = kNoticePreBezierReplanFailed;
        fireBlendPrepEvent(PREP_EVENT_CANCEL);
        return;
    }

    // 15.
    if (kind != plan::kBlendJointJoint) blendTo->nextPathInput = preBezierPathInput;
    blendTo->setEaxisInterp(eAxisSpeedCheck);
    blendTo->setCycleTime(cycleTime, cycleTime, plan::kMinLawCycle);
    blendTo->setEaxisParam(eaxisSchemeParams, base, eAxisSpeedCheck);
    if (!plan::jointHeadBlend(kind))
        blendTo->setNextTrajInfo(preBezierPathInput, preBezierMotionInput, tool, user, base);
}

// ---- C ----

void TrajectoryPlanner::setBezierMotionParams(v::tpl::MotionInputParams& out, const v::tpl::MotionInputParams& in,
                                              v::tpl::EAxisSchemeParams* schemes,
                                              const v::tpl::BlendOutputNew& /*head*/,
                                              const v::tpl::BlendOutputNew& tail, double scale) {
    checkpoint(kCheckpointBezierMotionEnter);
    out = in;
    for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
        out.input[k].v1 = tail.blendVelLow[k] * scale;
        out.input[k].a1 = tail.blendAccLow[k] * scale;
    }
    for (int s = 0; s < kEAxisSchemeSlots; ++s)
        for (int j = 0; j < kSchemeAxisSlots; ++j)
            schemes[s].axes[j].motion.v1 = tail.blendVelHigh[kSchemeAxisSlots * s + j] * scale;

    v::tpl::SingleMotionInput& path = out.input[v::tpl::kPathAxis];
    const double vs = path.v0;
    const double ve = path.v1;
    const int32_t kind = headBlendInput.blendType;
    auto orientationSpeed = [&out](int k, double w) {
        const v::tpl::SingleMotionInput& o = out.input[k];
        return std::max(kOrientationSpeedShare * w, kSpeedMargin * std::max(std::fabs(o.v0), std::fabs(o.v1)));
    };
    if (kind <= plan::kBlendSplineArc) {
        path.vmax = std::max({path.vmax, vs, ve});
        for (int k = v::tpl::kFirstOriAxis; k < plan::kCartesianLawAxes; ++k)
            out.input[k].vmax = path.vmax / kOrientationShare;
    } else if (kind <= plan::kBlendJointJoint) {
        const double w = kSpeedMargin * std::max(vs, ve);
        path.vmax = w;
        path.amax = kJointKindAcc * w;
        path.jmax = kJointKindJerk * w;
        for (int k = v::tpl::kFirstOriAxis; k < plan::kCartesianLawAxes; ++k) {
            out.input[k].vmax = orientationSpeed(k, w);
            out.input[k].amax = w;
            out.input[k].jmax = kOrientationJerk * w;
        }
    } else if (kind <= plan::kBlendArcJoint) {
        const double w = kSpeedMargin * std::max(vs, ve);
        const double f = veloScaleInput.targetScale;
        path.vmax = w;
        const double acc = std::max(kScaledKindAcc * w * f, path.amax);
        const double jerk = std::max(kScaledKindJerk * acc, path.jmax);
        path.amax = acc;
        path.jmax = jerk;
        for (int k = v::tpl::kFirstOriAxis; k < plan::kCartesianLawAxes; ++k) {
            out.input[k].vmax = orientationSpeed(k, w);
            out.input[k].amax = acc / kScaledOrientationDivisor;
            out.input[k].jmax = jerk / kScaledOrientationDivisor;
        }
        if (f > kSmallestSpeedRatio) path.vmax = w / f;
    }
    static_assert(plan::kBlendLineJoint == plan::kBlendJointJoint + 1, "kinds 13 and 14 follow the joint-space kinds");
    checkpoint(kCheckpointBezierMotionDone);
}

// ---- D ----

void TrajectoryPlanner::replanAfterPreBezierTo() {
    constexpr int32_t kPrepPreBezierPlanned = 5;
    if (blendPrepState != kPrepPreBezierPlanned) return;
    checkpoint(kCheckpointBlendToEnter);
    replanMark = 1;
    const int32_t t = pathInput.pathType;
    const bool jointMove = t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2;
    const int32_t kind = headBlendInput.blendType;

    // 2. The running move now ends at the blend's start speed.
    if (!jointMove) {
        for (int k = 0; k < plan::kCartesianLawAxes; ++k) {
            motionInput.input[k].a1 = 0.0;
            motionInput.input[k].v1 = std::fabs(tailBlendOutput.blendVelLow[k]);
        }
        holdRunningMoveToCornerSpeed();
    } else if (kind != plan::kBlendJointJoint) {
        const unsigned d = headBlendOutput.leadAxis;
        if (d < static_cast<unsigned>(v::tpl::kMaxAxes)) {
            v::tpl::SingleMotionInput& in = motionInput.input[d];
            in.v1 = d >= v::tpl::kFirstEAxis ? headBlendOutput.blendVelHigh[d - v::tpl::kFirstEAxis]
                                             : headBlendOutput.blendVelLow[d];
            in.a1 = 0.0;
            in.vmax = std::max({in.v0, in.v1, in.vmax});
        }
    }

    // 3., 4.
    if (curTraj == blendTo.get()) curTraj = blendTo->getTrajectoryBaseNew();
    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    v::tpl::BlendToNew& blend = *blendTo;
    blend.reset();
    blend.setDefaultMotionParams(curDefaultJointMotion);
    blend.setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    blend.setCycleTime(cycleTime, cycleTime, plan::kMinLawCycle);
    blend.setPathInputParams(pathInput);
    blend.setBlendInputParams(blendInput);
    blend.setTrajectoryBaseNew(curTraj);
    blend.setTrajCoordInfo(tool, user, base);

    // 5., 6. Where the blend begins on the wrapped move.
    bool lengthKnown = true;
    double cut = 0.0;
    switch (t) {
        case v::tpl::PATH_BSPLINE:
            cut = headBlendOutput.headPointIndex + kPointIndexNudge;
            break;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2: {
            // A joint move runs to the head point itself.
            const unsigned d = headBlendOutput.leadAxis;
            if (d < static_cast<unsigned>(kJointLeadAxes)) {
                cut = std::fabs(pathInput.points[d][plan::kTargetWayPoint] - headBlendOutput.headPose[d]);
                for (int j = 0; j < kArmJoints; ++j)
                    pathInput.points[j][plan::kTargetWayPoint] = headBlendOutput.headPose[j];
            } else if (d >= v::tpl::kFirstEAxis && d < static_cast<unsigned>(v::tpl::kMaxAxes)) {
                const unsigned e = d - v::tpl::kFirstEAxis;
                cut = std::fabs(pathInput.eaxisPoints[e][plan::kTargetWayPoint] - headBlendOutput.headJoint[e]);
                for (int c = 0; c < kJointSlots; ++c)
                    pathInput.eaxisPoints[c][plan::kTargetWayPoint] = headBlendOutput.headJoint[c];
            }
            break;
        }
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_FULL_CIRCLE:
            cut = headBlendOutput.blendPointDistance;
            break;
        default:
            lengthKnown = false;
            break;
    }
    if (lengthKnown) {
        blend.tailCut = cut;
        blend.blendCurveLength = bezierPath->Length();
        blend.updateTrajectoryLength();
    }

    // 7. The segment that follows the blend start.
    if (kind == plan::kBlendJointJoint) {
        if (nextPathInput.pathType == v::tpl::PATH_JOINT || nextPathInput.pathType == v::tpl::PATH_JOINT2)
            jointToB->setTrajPath(jointPathB.get());
        blend.setJJBlend(jjBlend.get(), jointToB.get());
        blend.setNextTrajInfo(nextPathInput, nextMotionInput, nextCoordinate.toolFrame, nextCoordinate.userFrame,
                              nextCoordinate.baseFrame);
    } else {
        cmdInput.cmd = v::tpl::CMD_REPLAN;
        blend.setNextTraj(bezierTo.get());
        blend.setNextTrajPath(bezierPath.get());
    }

    // 8.
    blend.setPostureOpt(postureOption);
    blend.setBlendTailInfo(tailBlendOutput);
    curTraj = blendTo.get();
    checkpoint(kCheckpointBlendToDone);
}

// ---- F ----

void TrajectoryPlanner::prepareSplineBlendPlan() {
    if (curTraj->getInterpStateStatus() == v::tpl::SEG_FINISHED) {
        shaperWaitCount = trajShaper->bFinished() ? 0 : shaperWaitCount + 1;
        if (trajShaperOn && !trajShaper->bFinished() && shaperWaitCount * cycleTime <= shaperFinishDelay) return;
        if (cmdInput.cmd != v::tpl::CMD_STOP && nextMoveReceived) {
            blendCancel = true;
            return;
        }
        stageRequest = STAGE_FINISHING;
        if (trajShaperOn) {
            trajShaper->setFinishState(false);
            finishingEntered = true;
        }
        return;
    }
    shaperWaitCount = 0;
    // For this blend the radius is a time (s).
    if (headBlendInput.blendRadius > curTraj->getCurLeadAxisRemainTime() - cycleTime &&
        blendPrepState == PREP_BLEND_BEGUN)
        pendingBlendStage = true;
}

}  // namespace rtl
}  // namespace v
