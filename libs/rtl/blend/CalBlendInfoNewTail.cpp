// Tail side of the blend calculator: the point at the blend distance from the
// start of the segment that follows a corner, and the state in which the
// blend enters the segment's motion law there. Runs on the planning thread;
// allocates nothing.
#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "rtl/blend/CalBlendInfoNew.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/path/LineNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;
namespace err = blend_calc_error;

namespace {

// An orientation change below this (deg) carries no path speed.
constexpr double kMinOriLength = 1e-9;

}  // namespace

// The stages run in this order because the motion stage depends on the distances in pointParams[2]
// and pointParams[3] and on the tail point itself. speedGiven and speed matter to the last stage
// alone. After a positive errorCode the rest is skipped and the result is marked as failed.
void CalBlendInfoNew::preCalTailTrajInfo(const PathInputParams& path, const BlendInputParams& blend,
                                         const VeloScaleInputParams& veloScale, const MotionInputParams& motion,
                                         const bool& speedGiven, const double& speed) {
    takeInputs(path, blend, veloScale, motion);

    calPathCoeffs(TAIL_BLEND);
    if (errorCode <= 0) setTailMotionLaw(TAIL_BLEND);
    if (errorCode <= 0) preCalTailBlendPoints(TAIL_BLEND);
    if (errorCode <= 0) preCalTailBlendMotion(TAIL_BLEND, speedGiven, speed);
    if (errorCode > 0) blendOut.failed = true;
}

// Goes only as far as the tail point and publishes the lead axis as it stands then, without
// planning a blend law or computing entry rates. For joint moves the points stage has chosen that
// axis.
void CalBlendInfoNew::preCalTailTrajLeadAxis(const PathInputParams& path, const BlendInputParams& blend,
                                             const VeloScaleInputParams& veloScale, const MotionInputParams& motion) {
    takeInputs(path, blend, veloScale, motion);

    calPathCoeffs(TAIL_LEAD_AXIS);
    if (errorCode <= 0) setTailMotionLaw(TAIL_LEAD_AXIS);
    if (errorCode <= 0) preCalTailBlendPoints(TAIL_LEAD_AXIS);
    if (errorCode > 0) {
        blendOut.failed = true;
        return;
    }
    // Cleared explicitly, since some branches of the points stage set the flag themselves.
    blendOut.failed = false;
    blendOut.leadAxis = leadAxis;
}

void CalBlendInfoNew::setTailMotionLaw(ErrorMask mask) { setAxisLaws(mask, false); }

// Mirrors preCalHeadBlendPoints from the start of the segment. It reads blendSpec instead of
// blendRadius and uses entries 2 and 3 of pointParams, leaving entries 0 and 1 to the head side.
// Where a blend is refused, blendPointDistance is zero.
void CalBlendInfoNew::preCalTailBlendPoints(ErrorMask mask) {
    calcPhase = PHASE_POINTS;
    const int32_t type = pathIn.pathType;
    if (pathViewMissing(mask)) return;

    if (isLine(type)) {
        const double L = lineOut->length;
        if (L < kMinLength) {
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kLineTooShort);
            return;
        }
        const double r = blendIn.blendSpec;
        // Without a blend the tail point is the start of the line, with zero tangent and normal,
        // and the reason is stored as well.
        if (r <= unitTol) {
            blendOut.tailPose = pose6(lineOut->startPoint, oriStartRpy());
            blendOut.tailTangent.setZero();
            blendOut.tailNormal.setZero();
            for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0];
            pointParams[2] = 0.0;
            pointParams[3] = 0.0;
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kLineNoBlend);
            return;
        }
        // The same half-length limit as on the head side keeps two blends on one line apart.
        const double d = std::min(r, 0.5 * L - kHalfMargin);
        blendIn.blendSpec = d;
        // Stored before the check below, so after a rejection pointParams[2] and blendSpec hold
        // the clamped distance although blendPointDistance is zero.
        pointParams[2] = d;
        if (d < kMinBlend) {
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kLineDistance);
            return;
        }
        // The orientation's share of the same distance: with d 20, L 100 and oriLength 40 it is 8.
        // reexpressTailRates later uses it as the orientation offset.
        pointParams[3] = d * (oriOut->oriLength / L);
        Vector3 rpy = oriPath->interpRPY(pointParams[3]);
        if (postureOpt) rpy = type == PATH_LINE ? oriStartRpy() : part3(tailTcpPos, 3);
        blendOut.tailPose = pose6(linePath->pathPoint(d), rpy);
        blendOut.tailTangent = pose6(lineOut->direction, Vector3());
        blendOut.tailNormal.setZero();
        blendOut.blendPointDistance = d;
        for (int k = 0; k < kExternalAxes; ++k) {
            blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] / L * d;
        }
        return;
    }

    if (isArc(type)) {
        tailArcPoint(mask);
        return;
    }
    if (type == PATH_BSPLINE) {
        tailSplinePoint(mask);
        return;
    }

    if (isJoint(type)) {
        if (jointOut->maxDelta < kMinLength) {
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kJointNoTravel);
            return;
        }
        const double r = blendIn.blendSpec;
        if (r <= unitTol) {
            blendOut.failed = true;
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kJointNoBlend);
            return;
        }
        if (type == PATH_JOINT) {
            // A fraction of the joint travel, capped. From 10 with a travel of 40 and d 0.25, the
            // tail point is at 20.
            const double d = std::min(r, kMaxJointFraction);
            blendIn.blendSpec = d;
            for (int i = 0; i < kJointPathAxes; ++i)
                blendOut.tailPose[i] = jointOut->startPos[i] + jointOut->deltaPos[i] * d;
            for (int k = 0; k < kExternalAxes; ++k)
                blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * d;
        } else {
            // The tail point comes ready-made from blendPointA and blendPointB, and blendSpec is
            // passed on without a cap.
            blendOut.tailPose = blendPointA.head<kCartesianAxes>();
            for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = blendPointB[k];
        }
        blendOut.blendPointDistance = blendIn.blendSpec;
        chooseJointLeadAxis();
        // The distance was already published above, so it is taken back if the lead ratios cannot
        // be set up.
        if (!setJointLeadRatios(mask, kMinLength, true, true)) blendOut.blendPointDistance = 0.0;
    }
}

// Finds the speed at which the blend may enter the segment and the matching rate of the other
// axes. On a Cartesian path or a spline that speed is limited by the stopping distance that
// remains; on a joint move the planned law is sampled at the tail point.
void CalBlendInfoNew::preCalTailBlendMotion(ErrorMask mask, const bool& speedGiven, const double& speed) {
    calcPhase = PHASE_MOTION;
    const int32_t type = pathIn.pathType;
    if (pathViewMissing(mask)) return;

    const bool arc = isArc(type);
    if (isLine(type) || arc) {
        // A held posture also forces axis 0 to lead, as does an arc whose orientation does not
        // follow its own plan.
        const bool pathLeads = postureOpt || (arc && arcOrientation() != kArcOriInterpolated);
        if (!planBlendLaw(pathLeads ? 0U : kAutoLead) || !letPathLead()) {
            storeError(mask, err::kCartLaw);
            return;
        }
        calAxisRatios();
        const double d = pointParams[2];

        // Entry speed: the given one, or the fastest from which the path can
        // still stop in what is left after the tail point.
        double v = 0.0;
        if (speedGiven) {
            v = std::abs(speed) * veloScaleIn[0];
        } else {
            const SingleMotionInput& axis0 = motionIn.input[0];
            double vm = 0.0;
            // The length passed in is what remains after the tail point. A nonzero result means
            // that vm is not used, and the limit speed of the planned law applies instead.
            if (AbstractPlanner::checkVmBasedResidueTrajLength(pathCoeffs[0] - d, axis0.amax, axis0.jmax, vm) != 0)
                v = motionOut.output[leadAxis].params[DS_VLIM];
            else
                v = std::min(vm, axis0.vmax);
            // speed is a ceiling even when speedGiven is false, and it is applied without the
            // velocity scale. With vm 300, vmax 250 and speed 180, v ends at 180; a speed of zero
            // gives an entry speed of zero.
            v = std::min(v, std::abs(speed));
        }
        if (pathAxisCount < blendAxisCount) {
            for (int k = 0; k < kExternalAxes; ++k) {
                // Lowers v until no external axis goes over its maximum. With a maximum of 100, a
                // ratio of 0.5 and a lead ratio of 1, v may be at most 200. Axes with a tiny ratio
                // are passed over, as dividing by it would be meaningless.
                const double q = std::abs(axisRatios[kFirstExternalAxis + k]);
                if (q > kMinExternalRatio)
                    v = std::min(v, eAxisMax.eAxisMaxVel[k] / q * std::abs(axisRatios[leadAxis]));
            }
        }

        blendOut.blendVelLow[0] = axisRatios[0] * v;
        if (arc && arcOrientation() == kArcOriHeld) {
            put3(blendOut.blendVelLow, 1, Vector3());
        } else if (arc && arcOrientation() == kArcOriCarried) {
            put3(blendOut.blendVelLow, 1, arcCarriedRate(d, v));
        } else if (postureOpt) {
            put3(blendOut.blendVelLow, 1, Vector3());
        } else if (type == PATH_LINE_TCP) {
            for (int i = 1; i <= 3; ++i) blendOut.blendVelLow[i] = axisRatios[i] * v;
        } else {
            // May replace blendVelLow[0] as well, because the path speed is fitted to the
            // orientation rate.
            reexpressTailRates(v);
        }
        // Scaled with blendVelLow[0] and not with v, so that the external axes follow the path
        // speed as possibly changed by reexpressTailRates. This loop therefore has to come after
        // it.
        for (int k = 0; k < kExternalAxes; ++k)
            blendOut.blendVelHigh[k] = axisRatios[kFirstExternalAxis + k] * blendOut.blendVelLow[0];
        blendOut.remainLeadLength = std::abs(pathCoeffs[leadAxis]) - d;
        // The direction belongs to a line plan, so an arc gets a zero linear part. The angular
        // part is taken from the rates just settled.
        const Vector3 linear = arc ? Vector3(Vector3::Zero()) : Vector3(blendOut.blendVelLow[0] * lineOut->direction);
        tailTcpVelo = pose6(linear, part3(blendOut.blendVelLow, 1));
    } else if (type == PATH_BSPLINE) {
        leadAxis = 0;
        if (!planBlendLaw(0)) {
            storeError(mask, err::kSplineLaw);
            return;
        }
        // The fastest entry from which the spline can still stop in what is
        // left after the tail point and one cycle at the law's top speed.
        const SingleMotionInput& axis0 = motionIn.input[0];
        const double reached = motionOut.output[0].params[DS_VLIM];
        // For a length of 500, a blend distance of 50, a top speed of 200 and a cycle of 0.004,
        // the rest is 449.2.
        const double rest = pathCoeffs[0] - blendOut.blendPointDistance - reached * cycleTime;
        double vm = 0.0;
        double v = reached;
        if (AbstractPlanner::checkVmBasedResidueTrajLength(rest, axis0.amax, axis0.jmax, vm) == 0)
            v = std::min(vm, axis0.vmax);
        // Only the path speed is nonzero on entry to a spline; clearing the other entries removes
        // values from an earlier calculation.
        blendOut.blendVelLow.setZero();
        blendOut.blendVelLow[0] = v;
        blendOut.blendVelHigh.setZero();
        blendOut.blendAccLow.setZero();
        blendOut.blendAccHigh.setZero();
    } else if (isJoint(type)) {
        // Reset before planning, since the value held at the end of the method is published as
        // timeScale.
        ratioB = 1.0;
        if (!planBlendLaw(leadAxis)) {
            storeError(mask, err::kJointLaw);
            return;
        }
        calAxisRatios();
        const int lead = static_cast<int>(leadAxis);
        const double d = blendIn.blendSpec;
        if (lead < pathAxisCount) {
            // As on the head side, the lead position becomes unsigned travel from the start. From
            // 10 with a travel of -40 and d 0.25, the tail is 0 and the travel 10.
            const double tail =
                type == PATH_JOINT ? jointOut->startPos[lead] + jointOut->deltaPos[lead] * d : blendPointA[lead];
            pointParams[2] = std::abs(tail - jointOut->startPos[lead]);
        } else if (lead >= kFirstExternalAxis && lead < kFirstExternalAxis + kExternalAxes) {
            const int k = lead - kFirstExternalAxis;
            const double e0 = pathIn.eaxisPoints[k][0];
            const double tail = type == PATH_JOINT ? e0 + pathCoeffs[lead] * d : blendPointB[k];
            pointParams[2] = std::abs(tail - e0);
        }
        double t = 0.0;
        SingleInterpOutput state;
        // Leaves without publishing leadAxis and timeScale if the law cannot be sampled at that
        // travel.
        if (!sampleJointLaw(mask, pointParams[2], tailSamples, t, state)) return;
        blendOut.remainLeadTime = t;
        // Uses the position the law really has in the sampled state, so the remaining length
        // agrees with the velocity and acceleration taken from the same state.
        blendOut.remainLeadLength = std::abs(pathCoeffs[leadAxis]) - state.position;
        if (lead < kFirstExternalAxis) {
            blendOut.blendVelLow[lead] = state.velocity;
            blendOut.blendAccLow[lead] = state.acceleration;
        }
        // Velocity and acceleration are scaled by the same ratio, which keeps the external axes in
        // step with the lead. If one of them leads, its entry is written here.
        for (int k = 0; k < kExternalAxes; ++k) {
            blendOut.blendVelHigh[k] = axisRatios[kFirstExternalAxis + k] * state.velocity;
            blendOut.blendAccHigh[k] = axisRatios[kFirstExternalAxis + k] * state.acceleration;
        }
    }
    blendOut.leadAxis = leadAxis & kLeadAxisBits;
    blendOut.timeScale = ratioB;
}

// Carries the orientation state at the tail point over into a new plan from there to the goal,
// then derives a path speed that fits it. As a side effect oriPath is planned anew and oriOut
// refers to the shorter plan, so values of the full segment must be read before that.
void CalBlendInfoNew::reexpressTailRates(double v) {
    // The orientation state at the tail point in the base frame.
    const double L = pathCoeffs[0];
    // Uses oriOut while it still describes the whole segment; after the new plan the same product
    // would mean something else.
    Vector3 rpy = pointParams[3] * oriOut->dir;
    Vector3 rate{axisRatios[1] * v, axisRatios[2] * v, axisRatios[3] * v};
    Vector3 acc = Vector3::Zero();
    oriPath->toStartCoordinate(rpy, rate, acc, cycleTime);

    // The rest of the segment planned from the tail point: the blend hands
    // over into that plan, so its rates are what the blend must meet.
    for (int c = 0; c < kTranslationAxes; ++c) oriPath->m_pathInput.points[c][0] = blendOut.tailPose[c];
    // Only the start column is replaced, so the goal of the segment stays as it was.
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) oriPath->m_pathInput.points[c][0] = blendOut.tailPose[c];
    oriPath->calParams();
    oriOut = oriPath->m_plans[0];
    // The same physical state, now seen from the start orientation of the new plan.
    oriPath->toStartCoordinateInv(rpy, rate, acc, cycleTime);

    const double restLength = L - pointParams[2];
    // The axis with the largest share of the turn is used for the division below, as a small
    // component would magnify rounding errors.
    int dominant = 0;
    for (int c = 1; c < kRotationAxes; ++c) {
        if (std::abs(oriOut->dir[c]) > std::abs(oriOut->dir[dominant])) dominant = c;
    }
    const double ratio = restLength > kMinLength ? oriOut->oriLength * oriOut->dir[dominant] / restLength : 0.0;
    double s = v;
    double a = 0.0;
    // With L 100 and a tail distance of 20, the rest is 80. If the new oriLength is 32 and the
    // dominant dir is 1, the ratio is 0.4, and a rate of 40 gives a path speed of 100. Without any
    // real turn there is nothing to divide by, so the speed stays at v and the acceleration at
    // zero.
    if (oriOut->oriLength > kMinOriLength && std::abs(ratio) > kMinOriLength) {
        s = rate[dominant] / ratio;
        a = acc[dominant] / ratio;
    }
    const Vector3 ratios = restLength > kMinLength ? Vector3(oriOut->oriLength * oriOut->dir / restLength)
                                                   : Vector3(Vector3::Zero());
    Vector3 startRpy = Vector3::Zero();
    // All three rates are rebuilt from the one speed s, so they lie exactly along the direction of
    // the new plan. The offset is zero because the tail point is the start of that plan.
    Vector3 newRate = s * ratios;
    Vector3 newAcc = a * ratios;
    oriPath->toStartCoordinate(startRpy, newRate, newAcc, cycleTime);
    blendOut.blendVelLow[0] = axisRatios[0] * s;
    put3(blendOut.blendVelLow, 1, newRate);
    put3(blendOut.blendAccLow, 1, newAcc);
}


// Returns false with a stored reason if no tail point exists. The distance is zeroed before the
// first test, so each early return leaves it at zero.
bool CalBlendInfoNew::tailArcPoint(ErrorMask mask) {
    const double L = arcOut->length;
    auto noBlendPoint = [&]() {
        blendOut.tailPose = pose6(arcOut->startPoint, oriStartRpy());
        blendOut.tailTangent.setZero();
        blendOut.tailNormal.setZero();
        for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0];
        pointParams[2] = 0.0;
        pointParams[3] = 0.0;
    };
    blendOut.blendPointDistance = 0.0;
    if (!(arcOut->angleDeg >= kMinLength)) {
        storeError(mask, err::kArcAngle);
        return false;
    }
    const double r = blendIn.blendSpec;
    if (r <= unitTol) {
        noBlendPoint();
        storeError(mask, err::kArcNoBlend);
        return false;
    }
    // The blend must rejoin the arc before its middle point, at least one
    // cycle of the arc's top speed before it.
    const double usable = arcOut->viaLength - cycleTime * motionIn.input[0].vmax;
    if (!(usable > 0.0)) {
        blendOut.failed = true;
        noBlendPoint();
        storeError(mask, err::kArcUsable);
        return false;
    }
    // Also bounded by half the arc, for a via point that lies late on it.
    const double d = std::min({usable, arcOut->halfLength, r});
    blendIn.blendSpec = d;
    pointParams[2] = d;
    if (d < kMinBlend) {
        storeError(mask, err::kArcDistance);
        return false;
    }
    pointParams[3] = 0.0;
    const Vector3 rpy = arcRpyAt(d, &pointParams[3]);
    arcPointAt(d, blendOut.tailPose, blendOut.tailTangent, blendOut.tailNormal);
    // Must follow arcPointAt, so that the orientation from arcRpyAt is the one kept.
    put3(blendOut.tailPose, 3, rpy);
    blendOut.blendPointDistance = d;
    externalAt(d, L, blendOut.tailJoint);
    return true;
}

// Places the tail point at a true distance along the spline, not at a way point as headSplinePoint
// does, and takes its direction from the spline laid anew from there.
bool CalBlendInfoNew::tailSplinePoint(ErrorMask mask) {
    const double L = bSplineOut->totalLength;
    blendOut.blendPointDistance = 0.0;
    if (!(L >= kMinLength)) {
        storeError(mask, err::kSplineTooShort);
        return false;
    }
    const double r = blendIn.blendSpec;
    if (r <= unitTol) {
        // The spline's start with the orientation of its first way point.
        blendOut.tailPose = v::mbl::Vector6{pathIn.points[0][0], pathIn.points[1][0], pathIn.points[2][0],
                                            pathIn.points[3][0], pathIn.points[4][0], pathIn.points[5][0]};
        blendOut.tailTangent.setZero();
        blendOut.tailNormal.setZero();
        for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0];
        pointParams[2] = 0.0;
        pointParams[3] = 0.0;
        blendOut.failed = true;
        storeError(mask, err::kSplineNoBlend);
        return false;
    }
    const double d = std::min(r, 0.5 * L - kHalfMargin);
    blendIn.blendSpec = d;
    pointParams[2] = d;
    if (d < kMinBlend) {
        storeError(mask, err::kSplineDistance);
        return false;
    }
    int span = 0;
    // Yields the curve parameter at distance d and, through span, the index of the span that
    // contains it.
    const double u = splineParamAt(d, span);
    BSplineNew& path = *bSplinePath;
    const Vector3 at = path.pathPoint(u);
    Vector3 t = path.pathTangent(u);
    Vector3 n = path.pathNormal(u);
    double radius = path.Radius(u);
    // A tail point on a way-point takes that way-point's place: the spline
    // laid from it must not begin with two coincident points.
    if (span + 2 < pathIn.pointCount) {
        // The enclosing condition guarantees that two points remain after the step: with 4 way
        // points, span may move from 1 to 2, leaving points 2 and 3.
        const Vector3 ahead{pathIn.points[0][span + 1], pathIn.points[1][span + 1], pathIn.points[2][span + 1]};
        if ((ahead - at).norm() < BSplineNew::kMinChord) ++span;
    }
    // The next move does not go on along this spline: it is laid anew
    // through the tail point and the way-points still ahead of it, which
    // leaves the tail point in another direction. The blend must arrive in
    // that direction, or the path kinks at the tail point.
    blendOut.tailPointIndex = static_cast<uint32_t>(span);
    // The result can be ignored, because on failure t, n and radius are not modified and still
    // describe the original spline.
    restartedSplineStart(span, at, t, n, radius);
    // The orientation is that of way point 0; it is not interpolated up to the tail point.
    blendOut.tailPose = pose6(at, Vector3{pathIn.points[3][0], pathIn.points[4][0], pathIn.points[5][0]});
    blendOut.tailTangent = pose6(t.norm() > 0.0 ? Vector3(t / t.norm()) : t, Vector3());
    blendOut.tailNormal = pose6(n.norm() > 0.0 ? Vector3(n / n.norm()) : n, Vector3());
    // External axes run linearly over each span of the spline.
    double before = 0.0;
    for (int k = 0; k < span; ++k) before += bSplineOut->segmentLength[k];
    const double spanLength = bSplineOut->segmentLength[span];
    // With spans 30 and 40 and d 44, f is 14 / 40, or 0.35, and an external axis going from 10 to
    // 50 stands at 24. If span was advanced above, d can lie just short of the span, and the clamp
    // then gives the way point's own value.
    const double f = spanLength > 0.0 ? std::clamp((d - before) / spanLength, 0.0, 1.0) : 0.0;
    for (int k = 0; k < kExternalAxes; ++k) {
        const double e0 = pathIn.eaxisPoints[k][span];
        blendOut.tailJoint[k] = e0 + (pathIn.eaxisPoints[k][span + 1] - e0) * f;
    }
    blendOut.pathRadius = radius;
    blendOut.blendPointDistance = d;
    return true;
}

// Plans the shortened spline in ownBSpline, whose previous input and plan are overwritten. The
// output arguments are assigned only after all checks have passed, which tailSplinePoint relies
// on.
bool CalBlendInfoNew::restartedSplineStart(int span, const Vector3& at, Vector3& tangent, Vector3& second,
                                           double& radius) {
    const int count = pathIn.pointCount - span;
    // Checked before any copying, so that the loop stays within the point arrays and at least one
    // span is left.
    if (span < 0 || count < 2 || pathIn.pointCount > kMaxPathPoints) return false;
    BSplineNew& restarted = *ownBSpline;
    PathInputParams& in = restarted.m_pathInput;
    in.pathType = PATH_BSPLINE;
    in.pointCount = count;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < kTranslationAxes; ++c) in.points[c][k] = pathIn.points[c][k + span];
    // The copy has moved way point span to index 0, and the tail point now takes its place. With 5
    // points and span 2, the new spline runs through the tail point, point 3 and point 4.
    for (int c = 0; c < kTranslationAxes; ++c) in.points[c][0] = at[c];
    if (restarted.calParams() != 0) return false;
    constexpr double kStart = 0.0;
    const Vector3 t = restarted.pathTangent(kStart);
    // A zero or NaN tangent gives no direction to arrive in, so the caller's values are kept.
    if (!(t.norm() > 0.0)) return false;
    tangent = t;
    second = restarted.pathNormal(kStart);
    radius = restarted.Radius(kStart);
    return true;
}

}  // namespace tpl
}  // namespace v
