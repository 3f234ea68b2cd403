// Both blend points of one segment at once: where the blend from the
// previous corner rejoins it (start side, tail fields) and where the blend
// into the next corner leaves it (end side, head fields), with the rates of
// each axis per unit of the segment's lead. Runs on the planning thread;
// allocates nothing.
#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Lengths.h"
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

using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::m2mm;

}  // namespace

// The first three entries are scaled from millimetres to metres and the last three from degrees to
// radians; 500 mm becomes 0.5 and 180 degrees becomes pi. toMillimetreDegree is the inverse.
Vector6 CalBlendInfoNew::toMetreRadian(const Vector6& pose) {
    const Vector3 rpy = part3(pose, 3) * v::mbl::deg2rad;
    return pose6(part3(pose, 0) / m2mm, rpy);
}

// Brings a pose back to the units of the path inputs after frame arithmetic in metres and radians.
Vector6 CalBlendInfoNew::toMillimetreDegree(const Vector6& pose) {
    const Vector3 rpy = part3(pose, 3) * v::mbl::rad2deg;
    return pose6(part3(pose, 0) * m2mm, rpy);
}

// Copies only the path and blend inputs and plans no law. Velocity scales and motion limits keep
// whatever an earlier call left in the object, as does ratioA, which arcBlendPoints uses as a
// margin.
void CalBlendInfoNew::calHeadTrajBlendPath(const PathInputParams& path, const BlendInputParams& blend) {
    pathIn = path;
    blendIn = blend;
    calPathCoeffs(BLEND_PATH);
    if (errorCode <= 0) calBlendPoints(BLEND_PATH);
    if (errorCode > 0) blendOut.failed = true;
}

// blendSpec is the distance on the start side and blendRadius the one on the end side, and both
// are overwritten with their clamped values. In contrast to the single-side methods, a distance
// within the tolerance is no error here: that side falls back to the segment's own end, or for a
// joint move is left untouched. Nothing is computed for a spline.
void CalBlendInfoNew::calBlendPoints(ErrorMask mask) {
    calcPhase = PHASE_POINTS;
    const int32_t type = pathIn.pathType;
    if (pathViewMissing(mask)) return;

    if (isArc(type)) {
        arcBlendPoints(mask);
        return;
    }

    if (isLine(type)) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kCartesianPathAxes;
        blendAxisCount = kBlendAxes;
        const double L = lineOut->length;
        if (L < kMinLength) {
            storeError(mask, err::kLineTooShort);
            return;
        }
        // Orientation travel per unit of path length. The division is covered by the length test
        // above.
        const double perMm = oriOut->oriLength / L;

        const double r1 = blendIn.blendSpec;
        if (r1 <= unitTol) {
            blendOut.tailPose = pose6(lineOut->startPoint, oriStartRpy());
            blendOut.tailTangent.setZero();
            blendOut.tailNormal.setZero();
            for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0];
            blendOut.blendPointDistance = 0.0;
        } else {
            // Half the length less a margin is the limit on either side, so the tail point stays
            // before the head point whatever distances are requested. With L 200 and both requests
            // at 150, they lie at 100 - kHalfMargin and 100 + kHalfMargin.
            const double d1 = std::min(r1, 0.5 * L - kHalfMargin);
            blendIn.blendSpec = d1;
            if (d1 < kMinLength) {
                storeError(mask, err::kLineDistance);
                return;
            }
            Vector3 rpy = oriPath->interpRPY(d1 * perMm);
            // A held posture overrides the interpolated one; the start side uses tailTcpPos where
            // the end side uses headTcpPos.
            if (postureOpt) rpy = type == PATH_LINE ? oriStartRpy() : part3(tailTcpPos, 3);
            blendOut.tailPose = pose6(linePath->pathPoint(d1), rpy);
            blendOut.tailTangent = pose6(lineOut->direction, Vector3());
            blendOut.tailNormal.setZero();
            for (int k = 0; k < kExternalAxes; ++k)
                blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * d1 / L;
            blendOut.blendPointDistance = d1;
        }

        const double r2 = blendIn.blendRadius;
        if (r2 <= unitTol) {
            blendOut.headPose = pose6(lineOut->endPoint, oriGoalRpy());
            blendOut.headTangent.setZero();
            blendOut.headNormal.setZero();
            // The end point carries the external axes' end values.
            externalAt(L, L, blendOut.headJoint);
        } else {
            const double d2 = std::min(r2, 0.5 * L - kHalfMargin);
            blendIn.blendRadius = d2;
            // Measured from the start, as pathPoint and the external axis formula expect.
            const double e = L - d2;
            if (e < kMinLength) {
                storeError(mask, err::kLineNoBlend);
                return;
            }
            Vector3 rpy = oriPath->interpRPY(e * perMm);
            if (postureOpt) rpy = type == PATH_LINE ? oriStartRpy() : part3(headTcpPos, 3);
            blendOut.headPose = pose6(linePath->pathPoint(e), rpy);
            blendOut.headTangent = pose6(lineOut->direction, Vector3());
            blendOut.headNormal.setZero();
            for (int k = 0; k < kExternalAxes; ++k)
                blendOut.headJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * e / L;
            if (!postureOpt && type == PATH_LINE_TCP) {
                // A tool-frame line is planned relative to the head TCP pose.
                Vector6 pose = toMetreRadian(blendOut.headPose);
                // Only the transformed pose is wanted. Velocity and acceleration go in as zero and
                // their results are dropped.
                Vector6 vel = Vector6::Zero();
                Vector6 acc = Vector6::Zero();
                calVeloTrans(toMetreRadian(headTcpPos), pose, vel, acc);
                blendOut.headPose = toMillimetreDegree(pose);
            }
        }

        // The norm is 1 for a unit direction and 0 for a zero one, in which case the rotation and
        // external rates vanish together with the translation. For oriLength 40 over L 200, an
        // orientation axis with dir 1 gets a rate of 0.2 per unit of path.
        const double along = lineOut->direction.norm();
        for (int i = 0; i < kTranslationAxes; ++i) {
            pathRateCoeffs[i] = lineOut->direction[i];
            pathRateCoeffs[kFirstRotationAxis + i] = along * perMm * oriOut->dir[i];
        }
        for (int k = 0; k < kExternalAxes; ++k)
            pathRateCoeffs[kFirstExternalAxis + k] = along * pathCoeffs[kFirstExternalAxis + k] / L;
        return;
    }

    if (type == PATH_JOINT || type == PATH_JOINT2) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kJointPathAxes;
        blendAxisCount = kBlendAxes;
        if (jointOut->maxDelta < kMinLength) {
            storeError(mask, err::kJointNoTravel);
            return;
        }
        // Both distances are fractions of the joint travel here, each capped at kMaxJointFraction.
        const double r1 = blendIn.blendSpec;
        if (r1 > unitTol) {
            const double d1 = std::min(r1, kMaxJointFraction);
            blendIn.blendSpec = d1;
            for (int i = 0; i < kJointPathAxes; ++i) {
                blendOut.tailPose[i] = jointOut->startPos[i] + jointOut->deltaPos[i] * d1;
                // p1 becomes the travel left after the tail point. From 10 to 50 with d1 0.25, the
                // tail is 20 and p1 is 30. Without a start-side blend p1 is not touched.
                motionIn.input[i].p1 = std::abs(jointOut->endPos[i] - blendOut.tailPose[i]);
            }
            for (int k = 0; k < kExternalAxes; ++k) {
                blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * d1;
                motionIn.input[kFirstExternalAxis + k].p1 =
                    std::abs(pathIn.eaxisPoints[k][1] - blendOut.tailJoint[k]);
            }
        }
        const double r2 = blendIn.blendRadius;
        if (r2 > unitTol) {
            const double d2 = std::min(r2, kMaxJointFraction);
            blendIn.blendRadius = d2;
            // Measured back from the end, so the same fraction means the same share of travel on
            // both sides.
            for (int i = 0; i < kJointPathAxes; ++i)
                blendOut.headPose[i] = jointOut->endPos[i] - jointOut->deltaPos[i] * d2;
            for (int k = 0; k < kExternalAxes; ++k) {
                const double e0 = pathIn.eaxisPoints[k][0], e1 = pathIn.eaxisPoints[k][1];
                blendOut.headJoint[k] = e1 - (e1 - e0) * d2;
            }
        }
        chooseJointLeadAxis();
        // The third argument is false when the call comes through calHeadTrajBlendPath. If this
        // step fails, pathRateCoeffs keeps its old contents, because the external entries below
        // rely on the axisRatios belonging to the chosen lead.
        if (!setJointLeadRatios(mask, kMinLength, mask != BLEND_PATH, true)) return;
        for (int i = 0; i < kFirstExternalAxis; ++i) pathRateCoeffs[i] = jointOut->axisScale[i];
        for (int k = 0; k < kExternalAxes; ++k)
            pathRateCoeffs[kFirstExternalAxis + k] = axisRatios[kFirstExternalAxis + k];
    }
}

// Treats the two sides in turn, start side first. An error there returns at once, so the head
// fields and the rates are then not computed. A side without a blend is no error and takes the
// arc's own start or end.
bool CalBlendInfoNew::arcBlendPoints(ErrorMask mask) {
    const double L = arcOut->length;
    if (!(arcOut->angleDeg > kMinLength)) {
        storeError(mask, err::kArcAngle);
        return false;
    }
    const double perMm = L > 0.0 ? oriOut->oriLength / L : 0.0;

    // Start side: the blend from the previous corner rejoins the arc before
    // its middle point.
    const double r1 = blendIn.blendSpec;
    if (r1 <= unitTol) {
        blendOut.tailPose = pose6(arcOut->startPoint, oriStartRpy());
        blendOut.tailTangent.setZero();
        blendOut.tailNormal.setZero();
        for (int k = 0; k < kExternalAxes; ++k) blendOut.tailJoint[k] = pathIn.eaxisPoints[k][0];
        blendOut.blendPointDistance = 0.0;
    } else {
        // ratioA acts as a length kept free before the via point. The negated test also refuses a
        // NaN.
        const double usable = arcOut->viaLength - ratioA;
        if (!(usable > 0.0)) {
            blendOut.failed = true;
            storeError(mask, err::kArcUsable);
            return false;
        }
        // The tightest of three limits wins: with viaLength 60, ratioA 5, halfLength 50 and r1 80,
        // usable is 55 and d1 is 50.
        const double d1 = std::min({usable, arcOut->halfLength, r1});
        blendIn.blendSpec = d1;
        if (d1 < kMinLength) {
            storeError(mask, err::kArcDistance);
            return false;
        }
        // A null pointer is passed because the orientation travel at this point is not needed
        // here.
        const Vector3 rpy = arcRpyAt(d1, nullptr);
        arcPointAt(d1, blendOut.tailPose, blendOut.tailTangent, blendOut.tailNormal);
        put3(blendOut.tailPose, 3, rpy);
        externalAt(d1, L, blendOut.tailJoint);
        blendOut.blendPointDistance = d1;
    }

    // End side: the blend into the next corner leaves the arc after its
    // middle point.
    const double r2 = blendIn.blendRadius;
    if (r2 <= unitTol) {
        blendOut.headPose = pose6(arcOut->endPoint, oriGoalRpy());
        blendOut.headTangent.setZero();
        blendOut.headNormal.setZero();
        externalAt(L, L, blendOut.headJoint);
        blendOut.blendPointDistance = 0.0;
    } else {
        // The mirror of the start side: the part of the arc behind the via point, less the same
        // margin. With L 150, viaLength 60 and ratioA 5, it is 85.
        const double usable = (L - arcOut->viaLength) - ratioA;
        if (!(usable > 0.0)) {
            blendOut.failed = true;
            storeError(mask, err::kArcUsable);
            return false;
        }
        const double d2 = std::min({usable, arcOut->halfLength, r2});
        blendIn.blendRadius = d2;
        if (d2 < kMinLength) {
            storeError(mask, err::kArcDistance);
            return false;
        }
        const double e = L - d2;
        const Vector3 rpy = arcRpyAt(e, nullptr);
        arcPointAt(e, blendOut.headPose, blendOut.headTangent, blendOut.headNormal);
        // Comes after arcPointAt so that the orientation computed above ends up in the rotation
        // slots.
        put3(blendOut.headPose, 3, rpy);
        externalAt(e, L, blendOut.headJoint);
        // Replaces the distance stored by the start side, so after success the field belongs to
        // the end side.
        blendOut.blendPointDistance = d2;
    }

    // Rates per unit of path speed at the arc's start.
    const Vector3 tangent = arcPath->pathTangent(arcOut->startPoint, 1);
    // An arc's direction turns along its length, so these translation rates hold at the start
    // point only.
    const double along = tangent.norm();
    for (int i = 0; i < kTranslationAxes; ++i) {
        pathRateCoeffs[i] = tangent[i];
        pathRateCoeffs[kFirstRotationAxis + i] = along * perMm * oriOut->dir[i];
    }
    for (int k = 0; k < kExternalAxes; ++k)
        pathRateCoeffs[kFirstExternalAxis + k] = L > 0.0 ? along * pathCoeffs[kFirstExternalAxis + k] / L : 0.0;
    return true;
}

// Moves a pose and its rates, given relative to ref, into the frame in which ref is expressed.
// Poses are in metres and radians. Pose, vel and acc are overwritten in place.
void CalBlendInfoNew::calVeloTrans(const Vector6& ref, Vector6& pose, Vector6& vel, Vector6& acc) {
    // Angular rates as global vectors: those rotate with the frame.
    Vector3 omega;
    Vector3 omegaDot;
    const Vector3 rpy = part3(pose, 3);
    // Both conversions need the angles from before the transformation, which is why they use the
    // copy in rpy. Euler angle rates are not components of a vector, so they cannot be rotated
    // directly.
    oriPath->EulerAccToGlobalAcc(part3(acc, 3), part3(vel, 3), rpy, cycleTime, omegaDot);
    oriPath->EulerToGlobal(part3(vel, 3), rpy, omega);

    const v::mbl::Frame R = v::mbl::Frame::fromCartVector(ref, v::mbl::XYZ_FIXED);
    const v::mbl::Frame P = v::mbl::Frame::fromCartVector(pose, v::mbl::XYZ_FIXED);
    // The reference stands on the left because pose is expressed in its coordinates; swapping the
    // factors gives a different pose.
    const v::mbl::Frame M(v::mbl::Matrix4(R.homogeneous * P.homogeneous));
    Vector3 newRpy;
    M.rotation.toRPY(newRpy[0], newRpy[1], newRpy[2], v::mbl::XYZ_FIXED);
    pose = pose6(M.position, newRpy);

    const v::mbl::Matrix3 rot = M.rotation.matrix;
    const Vector3 linVel = rot * part3(vel, 0);
    const Vector3 linAcc = rot * part3(acc, 0);
    omega = rot * omega;
    omegaDot = rot * omegaDot;
    Vector3 rate;
    Vector3 rateDot;
    // The way back to Euler rates uses the new angles and the already rotated omega. The results
    // are assigned last, after everything that reads the old vel and acc.
    oriPath->GlobalAccToEulerAcc(omegaDot, omega, newRpy, cycleTime, rateDot);
    oriPath->GlobalToEuler(omega, newRpy, rate);
    vel = pose6(linVel, rate);
    acc = pose6(linAcc, rateDot);
}

}  // namespace tpl
}  // namespace v
