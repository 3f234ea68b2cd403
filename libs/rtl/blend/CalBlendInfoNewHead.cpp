// Head side of the blend calculator: the point at the blend distance before
// the end of the segment that leads into a corner, and the state of the
// segment's motion law there. Runs on the planning thread; allocates nothing.
#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "rtl/blend/CalBlendInfoNew.h"
#include "tpl/path/LineNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

using v::mbl::Vector3;
using v::mbl::Vector6;
namespace err = blend_calc_error;

namespace {

// Shortest lead-axis travel of a joint head blend.
constexpr double kMinHeadLeadTravel = 0.1;

}  // namespace

// The four stages build on each other: the points stage reads pathCoeffs for the external axes,
// and the motion stage reads the pointParams, leadAxis and clamped blendRadius that the points
// stage leaves behind. A positive errorCode skips the remaining stages and marks the result as
// failed, but fields already written to blendOut keep their values, so a caller must look at
// failed before using a pose.
void CalBlendInfoNew::preCalHeadTrajInfo(PathInputParams const& path, BlendInputParams const& blend,
                                         VeloScaleInputParams const& veloScale, MotionInputParams const& motion) {
    takeInputs(path, blend, veloScale, motion);

    calPathCoeffs(HEAD_BLEND);
    if (errorCode <= 0) setHeadMotionLaw(HEAD_BLEND);
    if (errorCode <= 0) preCalHeadBlendPoints(HEAD_BLEND);
    if (errorCode <= 0) preCalHeadBlendMotion(HEAD_BLEND);
    if (errorCode > 0) blendOut.failed = true;
}

// Shares setAxisLaws with setTailMotionLaw; the flag is true for the head side and false for the
// tail side.
void CalBlendInfoNew::setHeadMotionLaw(ErrorMask mask) {
    setAxisLaws(mask, true);
}

// Lines and joint moves are solved here, arcs and splines in their own helpers. For a line or an
// arc pointParams[0] becomes the distance from the start of the segment to the head point, and
// pointParams[1] the orientation travel up to it. The distance really used is written back to
// blendIn.blendRadius wherever it is clamped.
void CalBlendInfoNew::preCalHeadBlendPoints(ErrorMask mask) {
    calcPhase = PHASE_POINTS;
    const int32_t type = pathIn.pathType;
    if (pathViewMissing(mask)) return;

    if (isLine(type)) {
        const double L = lineOut->length;
        if (L < kMinLength) {
            storeError(mask, err::kLineTooShort);
            return;
        }
        const double r = blendIn.blendRadius;
        // A radius within the tolerance means no blend. The end point and its external axis values
        // are still filled in before the reason is stored, so the pose fields describe the corner
        // itself.
        if (r <= unitTol) {
            const Vector3 rpy = postureOpt ? oriStartRpy() : oriGoalRpy();
            blendOut.headPose = pose6(lineOut->endPoint, rpy);
            blendOut.headTangent.setZero();
            blendOut.headNormal.setZero();
            pointParams[0] = L;
            pointParams[1] = oriOut->oriLength;
            for (int k = 0; k < kExternalAxes; ++k) blendOut.headJoint[k] = pathIn.eaxisPoints[k][1];
            blendOut.blendPointDistance = 0.0;
            storeError(mask, err::kLineNoBlend);
            return;
        }
        // The tail side clamps its own distance to the same half length, so two blends on one line
        // keep at least twice kHalfMargin between them. With L 100 and r 80, d becomes 50 -
        // kHalfMargin.
        const double d = std::min(0.5 * L - kHalfMargin, r);
        blendIn.blendRadius = d;
        const double s = L - d;
        // On a very short line half the length less the margin can drop to zero or below, and the
        // test on d catches that.
        if (s < kMinLength || d < kMinBlend) {
            storeError(mask, err::kLineDistance);
            return;
        }
        pointParams[0] = s;
        // Orientation advances in proportion to path length: with L 100, d 20 and oriLength 40, s
        // is 80 and the orientation has travelled 32.
        pointParams[1] = s * (oriOut->oriLength / L);
        Vector3 rpy = oriPath->interpRPY(pointParams[1]);
        // With postureOpt the interpolated orientation is replaced by a fixed one: the start
        // orientation for a plain line, the rotation part of headTcpPos for the other line types.
        if (postureOpt) rpy = type == PATH_LINE ? oriStartRpy() : part3(headTcpPos, 3);
        blendOut.headPose = pose6(linePath->pathPoint(s), rpy);
        blendOut.headTangent = pose6(lineOut->direction, Vector3());
        blendOut.headNormal.setZero();
        blendOut.blendPointDistance = d;
        if (type == PATH_LINE_TCP) {
            // A tool-frame line is planned relative to the head TCP pose.
            const v::mbl::Frame H = v::mbl::Frame::fromCartVector(toMetreRadian(headTcpPos), v::mbl::XYZ_FIXED);
            const v::mbl::Frame P =
                v::mbl::Frame::fromCartVector(toMetreRadian(blendOut.headPose), v::mbl::XYZ_FIXED);
            // The head pose is multiplied from the left by the TCP pose, because its coordinates
            // are relative to that pose. The product is formed in metres and radians and converted
            // back afterwards.
            const v::mbl::Frame M(v::mbl::Matrix4(H.homogeneous * P.homogeneous));
            Vector3 rpyRad;
            M.rotation.toRPY(rpyRad[0], rpyRad[1], rpyRad[2], v::mbl::XYZ_FIXED);
            blendOut.headPose = toMillimetreDegree(pose6(M.position, rpyRad));
            const v::mbl::Matrix3 R = H.rotation.matrix;
            // Tangent and normal are directions, so they take the rotation of H but not its
            // translation.
            blendOut.headTangent = pose6(R * part3(blendOut.headTangent, 0), Vector3());
            blendOut.headNormal = pose6(R * part3(blendOut.headNormal, 0), Vector3());
        }
        for (int k = 0; k < kExternalAxes; ++k) {
            // The coefficient acts as the signed travel over the whole line. From 10 with travel
            // 50, s 80 and L 100, the axis stands at 50.
            blendOut.headJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * s / L;
        }
        return;
    }

    if (isArc(type)) {
        headArcPoint(mask);
        return;
    }
    if (type == PATH_BSPLINE) {
        headSplinePoint(mask);
        return;
    }

    if (isJoint(type)) {
        if (jointOut->maxDelta < kMinLength) {
            storeError(mask, err::kJointNoTravel);
            return;
        }
        const double r = blendIn.blendRadius;
        // Here only the external axes are set to their end values; headPose is left as it was.
        if (r <= unitTol) {
            blendOut.failed = true;
            blendOut.blendPointDistance = 0.0;
            for (int k = 0; k < kExternalAxes; ++k) blendOut.headJoint[k] = pathIn.eaxisPoints[k][1];
            storeError(mask, err::kJointNoBlend);
            return;
        }
        if (type == PATH_JOINT) {
            // For PATH_JOINT the radius is a fraction of the joint travel, not a length. Going
            // from 10 to 50 with d 0.25, the head point lies at 40. One d for all axes keeps the
            // point on the joint line.
            const double d = std::min(r, kMaxJointFraction);
            blendIn.blendRadius = d;
            for (int i = 0; i < kJointPathAxes; ++i)
                blendOut.headPose[i] = jointOut->endPos[i] - jointOut->deltaPos[i] * d;
            for (int k = 0; k < kExternalAxes; ++k) {
                const double e0 = pathIn.eaxisPoints[k][0], e1 = pathIn.eaxisPoints[k][1];
                blendOut.headJoint[k] = e1 - (e1 - e0) * d;
            }
            blendOut.blendPointDistance = d;
        } else {
            // For the other joint types the head point is taken ready-made from blendPointA and
            // blendPointB, and r is reported as it came in, without a cap.
            blendOut.blendPointDistance = r;
            blendOut.headPose = blendPointA.head<v::common::kCartesianAxes>();
            for (int k = 0; k < kExternalAxes; ++k) blendOut.headJoint[k] = blendPointB[k];
            // The pose was filled just before this test, so a rejected blend still leaves headPose
            // and headJoint set; the distance, tangents and pointParams are cleared.
            if (r < kMinBlend) {
                blendOut.failed = true;
                std::fill(pointParams, pointParams + kPointParams, 0.0);
                blendOut.headTangent.setZero();
                blendOut.headNormal.setZero();
                blendOut.blendPointDistance = 0.0;
                storeError(mask, err::kArcDistance);
                return;
            }
        }
        // The ratios refer to the lead axis, so it has to be chosen first. The result of
        // setJointLeadRatios is not examined here; the caller goes by errorCode.
        chooseJointLeadAxis();
        setJointLeadRatios(mask, kMinHeadLeadTravel, true, false);
    }
}

// Cartesian segments enter the blend at the speed limit of the planned law, while joint segments
// sample the law at the head point. This needs the points stage to have run for the same segment.
void CalBlendInfoNew::preCalHeadBlendMotion(ErrorMask mask) {
    calcPhase = PHASE_MOTION;
    const int32_t type = pathIn.pathType;
    if (pathViewMissing(mask)) return;

    const bool arc = isArc(type);
    if (isLine(type) || arc) {
        // An arc whose orientation does not follow its own plan is led by
        // the path.
        const bool pathLeads = arc && arcOrientation() != kArcOriInterpolated;
        // letPathLead is called only if the law could be planned, and a failure of either one ends
        // the stage before any rate is written.
        if (!planBlendLaw(pathLeads ? 0U : kAutoLead) || !letPathLead()) {
            storeError(mask, err::kCartLaw);
            return;
        }
        calAxisRatios();
        // The rates below are this speed times the ratio of the axis, so the law must be planned
        // and the ratios computed first. With v 200 and a ratio of 0.5 an axis moves at 100.
        const double v = motionOut.output[leadAxis].params[DS_VLIM];
        blendOut.blendVelLow[0] = axisRatios[0] * v;
        if (arc && arcOrientation() == kArcOriHeld) {
            put3(blendOut.blendVelLow, 1, Vector3());
        } else if (arc && arcOrientation() == kArcOriCarried) {
            put3(blendOut.blendVelLow, 1, arcCarriedRate(pointParams[0], v));
        } else if (postureOpt) {
            put3(blendOut.blendVelLow, 1, Vector3());
        } else if (type == PATH_LINE_TCP) {
            for (int i = 1; i <= 3; ++i) blendOut.blendVelLow[i] = v * axisRatios[i];
        } else {
            // The orientation state is built relative to the start orientation and then converted
            // in place. With s 80, a ratio of 0.5 and v 200, the offset is 40 and the rate 100.
            // The acceleration goes in as zero, but the converted value is stored, since the
            // conversion works on all three quantities.
            const double s = pointParams[0];
            Vector3 rpy{s * axisRatios[1], s * axisRatios[2], s * axisRatios[3]};
            Vector3 rate{v * axisRatios[1], v * axisRatios[2], v * axisRatios[3]};
            Vector3 acc = Vector3::Zero();
            oriPath->toStartCoordinate(rpy, rate, acc, cycleTime);
            put3(blendOut.blendVelLow, 1, rate);
            put3(blendOut.blendAccLow, 1, acc);
        }
        for (int k = 0; k < kExternalAxes; ++k) blendOut.blendVelHigh[k] = axisRatios[kFirstExternalAxis + k] * v;
    } else if (type == PATH_BSPLINE) {
        // The spline's own law runs into the blend at its top speed.
        leadAxis = 0;
        blendOut.blendVelLow[0] = motionIn.input[0].vmax;
        put3(blendOut.blendVelLow, 1, Vector3());
        blendOut.blendVelHigh.setZero();
    } else if (isJoint(type)) {
        // The lead axis picked in the points stage is passed on, so law and ratios refer to the
        // same axis.
        if (!planBlendLaw(leadAxis)) {
            storeError(mask, err::kJointLaw);
            return;
        }
        calAxisRatios();
        const double d = blendIn.blendRadius;
        const int lead = static_cast<int>(leadAxis);
        // The head position of the lead axis is worked out again and turned into unsigned travel
        // from the start, the quantity at which the law is sampled. From 10 to 50 with d 0.25, the
        // head is 40 and the travel 30.
        if (lead < pathAxisCount) {
            const double head =
                type == PATH_JOINT ? jointOut->endPos[lead] - jointOut->deltaPos[lead] * d : blendPointA[lead];
            pointParams[0] = std::abs(head - jointOut->startPos[lead]);
        } else if (lead >= kFirstExternalAxis && lead < kFirstExternalAxis + kExternalAxes) {
            const int k = lead - kFirstExternalAxis;
            const double e0 = pathIn.eaxisPoints[k][0], e1 = pathIn.eaxisPoints[k][1];
            const double head = type == PATH_JOINT ? e1 - (e1 - e0) * d : blendPointB[k];
            pointParams[0] = std::abs(head - e0);
        }
        double t = 0.0;
        SingleInterpOutput state;
        // On failure the method returns before leadAxis and timeScale are published.
        if (!sampleJointLaw(mask, pointParams[0], headSamples, t, state)) return;
        blendOut.remainLeadTime = motionOut.output[leadAxis].params[DS_T] - t;
        if (lead < kFirstExternalAxis) blendOut.blendVelLow[lead] = state.velocity;
        else blendOut.blendVelHigh[lead - kFirstExternalAxis] = state.velocity;
        // The loop also covers the lead axis when that is an external one, so its final value is
        // its own ratio times the sampled velocity.
        for (int k = 0; k < kExternalAxes; ++k)
            blendOut.blendVelHigh[k] = axisRatios[kFirstExternalAxis + k] * state.velocity;
    }
    blendOut.leadAxis = leadAxis & kLeadAxisBits;
    blendOut.timeScale = ratioB;
}


bool CalBlendInfoNew::headArcPoint(ErrorMask mask) {
    const double L = arcOut->length;
    // Written as a negated comparison so that a NaN angle is rejected too.
    if (!(arcOut->angleDeg >= kMinLength)) {
        storeError(mask, err::kArcAngle);
        return false;
    }
    // The head point at the arc's end: no blend, or none possible.
    auto atEnd = [&](double along) {
        blendOut.headPose = pose6(arcOut->endPoint, oriGoalRpy());
        blendOut.headTangent.setZero();
        blendOut.headNormal.setZero();
        externalAt(L, L, blendOut.headJoint);
        blendOut.blendPointDistance = 0.0;
        pointParams[0] = along;
    };
    const double r = blendIn.blendRadius;
    if (r <= unitTol) {
        atEnd(0.0);
        std::fill(pointParams, pointParams + kPointParams, 0.0);
        storeError(mask, err::kArcNoBlend);
        return false;
    }
    // Only a full circle is capped, at the length up to its via point. For other arcs the radius
    // stays as given, and the test on s below rejects one that is too long: L 100 with r 120 gives
    // s -20.
    double d = r;
    if (pathIn.pathType == PATH_FULL_CIRCLE) {
        d = std::min(r, arcOut->viaLength);
        blendIn.blendRadius = d;
    }
    const double s = L - d;
    if (s < kMinLength || d < kMinBlend) {
        blendOut.failed = true;
        atEnd(L);
        pointParams[1] = oriOut->oriLength;
        storeError(mask, err::kArcDistance);
        return false;
    }
    pointParams[0] = s;
    const Vector3 rpy = arcRpyAt(s, &pointParams[1]);
    arcPointAt(s, blendOut.headPose, blendOut.headTangent, blendOut.headNormal);
    // The rotation slots are written after arcPointAt, so the orientation from arcRpyAt is what
    // remains in the pose.
    put3(blendOut.headPose, 3, rpy);
    blendOut.blendPointDistance = d;
    externalAt(s, L, blendOut.headJoint);
    return true;
}

// Unlike a line or an arc, a spline is left exactly at a way point, so the distance reported in
// the end can be longer than the one asked for.
bool CalBlendInfoNew::headSplinePoint(ErrorMask mask) {
    const double L = bSplineOut->totalLength;
    if (!(L >= kMinLength)) {
        storeError(mask, err::kSplineTooShort);
        return false;
    }
    auto noPoint = [&](int32_t reason) {
        blendOut.failed = true;
        std::fill(pointParams, pointParams + kPointParams, 0.0);
        blendOut.blendPointDistance = 0.0;
        storeError(mask, reason);
        return false;
    };
    const double r = blendIn.blendRadius;
    if (r <= unitTol) return noPoint(err::kSplineNoBlend);
    double d = std::min(0.5 * L - kHalfMargin, r);
    blendIn.blendRadius = d;
    pointParams[0] = d;
    if (d < kMinLength) {
        storeError(mask, err::kSplineTiny);
        return false;
    }
    if (d < kMinBlend) return noPoint(err::kSplineDistance);

    // The blend leaves the spline at a way point: the first one, counted
    // from the end, that lies farther from the end than d. The first span
    // is kept out of reach.
    const int n = std::clamp(bSplineOut->pointCount, 0, BSplineOutputParams::kMaxSegments);
    if (n < 2) return noPoint(err::kSplineDistance);
    const double* l = bSplineOut->segmentLength;
    d = std::min(d, L - l[0] - kHalfMargin);
    blendIn.blendRadius = d;
    double c = 0.0;
    int k = 0;
    // Spans are added from the end until their sum is strictly greater than d. With spans 30, 40,
    // 50 and d 50, the first sum of 50 does not suffice, the second is 90, so k is 2 and i is 1,
    // the point 30 from the start.
    while (k < n - 1 && !(c > d)) {
        ++k;
        c += l[n - 1 - k];
    }
    // No way point far enough from the end, or one too close to it to
    // blend on.
    if (!(c > d) || c < kMinBlend) return noPoint(err::kSplineDistance);
    const unsigned i = static_cast<unsigned>(n - 1 - k);

    BSplineNew& path = *bSplinePath;
    put3(blendOut.headPose, 0, path.pathPoint(i));
    for (int a = 0; a < v::common::kRotationAxes; ++a)
        blendOut.headPose[v::common::kFirstRotationAxis + a] = pathIn.points[v::common::kFirstRotationAxis + a][i];
    const Vector3 t = path.pathTangent(i);
    const Vector3 nn = path.pathNormal(i);
    // Normalised only if the length is not zero, which avoids a division by zero on a degenerate
    // tangent or normal.
    blendOut.headTangent = pose6(t.norm() > 0.0 ? Vector3(t / t.norm()) : t, Vector3());
    blendOut.headNormal = pose6(nn.norm() > 0.0 ? Vector3(nn / nn.norm()) : nn, Vector3());
    for (int e = 0; e < kExternalAxes; ++e) blendOut.headJoint[e] = pathIn.eaxisPoints[e][i];
    blendOut.pathRadius = path.Radius(i);
    // headPointIndex counts way points back from the end, whereas i counts from the start. The
    // reported distance is the summed c, while blendIn.blendRadius keeps the clamped d.
    blendOut.headPointIndex = static_cast<uint32_t>(k);
    blendOut.leadAxis = 0;
    blendOut.failed = false;
    blendOut.blendPointDistance = c;
    return true;
}

}  // namespace tpl
}  // namespace v
