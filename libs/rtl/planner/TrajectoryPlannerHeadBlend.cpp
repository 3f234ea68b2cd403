// Head side of a blend: where the blend path leaves the running move and
// the state of that move's motion there, computed once per pending next
// move by the head blend calculator. Also refuses a next move that came too
// late and shortens a blend that should have begun already. Runs on the
// planning thread inside excute; the working records are members or fixed-
// size values, nothing is allocated.
#include <algorithm>
#include <cmath>
#include <limits>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace v {
namespace rtl {

namespace {

constexpr int kCheckpointHeadEnter = 0x10000011;
constexpr int kCheckpointHeadDone = 0x10000012;

// Cycles of travel the running move must have left for a blend.
constexpr double kLateCycles = 4.0;
// A joint-move radius is a percentage of the move.
constexpr double kPercent = 100.0;

}  // namespace

void TrajectoryPlanner::cancelPreparedBlend(int reason, int notice) {
    blendJointRatio = 1.0;
    blendJointTopSpeed = 0.0;
    blendCancelReason = reason;
    errorId = notice;
    fireBlendPrepEvent(PREP_EVENT_CANCEL);
}

void TrajectoryPlanner::giveLimits(v::tpl::CalBlendInfoNew& calc) const {
    calc.jointDefault = curDefaultJointMotion;
    calc.jointMax = jointLimit;
    calc.cartMax[0] = cartLimit.maxLinVel;
    calc.cartMax[1] = cartLimit.maxLinAcc;
    calc.cartMax[2] = cartLimit.maxAngVel;
    calc.cartMax[3] = cartLimit.maxAngAcc;
    calc.eAxisMax = eAxisMaxMotion;
}

void TrajectoryPlanner::preCalcHeadBlendInfo() {
    // 1.
    checkpoint(kCheckpointHeadEnter);
    const int32_t t = pathInput.pathType;
    if (blendPrepState == 0 || (t == v::tpl::PATH_BSPLINE && blendInput.blendOption)) {
        checkpoint(kCheckpointHeadDone);
        return;
    }

    // 2.
    v::tpl::CalBlendInfoNew& calc = *headBlendCalc;
    calc.reset();
    headBlendInput.blendSpec = 0.0;

    // 3.
    if (plan::isJointRatioMove(t)) {
        const double ratio =
            std::min(std::max(headBlendInput.blendRadius / kPercent, plan::kMinJointRatio), plan::kMaxJointRatio);
        headBlendInput.blendRadius = ratio;
        tailBlendInput.blendSpec = ratio;
    }

    // 4. A head the running move is already past, or one brought nearer
    // the target because the move could not slow in time to the corner's
    // speed before it, is placed nearer the target.
    if (distanceGone > 0.0 || jointHeadCap < std::numeric_limits<double>::infinity()) {
        v::tpl::SingleInterpOutput lead;
        if (curTraj) curTraj->getCurLeadAxisInterpValues(&lead);
        const double w = kLateCycles * cycleTime * std::fabs(lead.velocity);
        const double L = curPathLength;
        double b = t == v::tpl::PATH_JOINT ? headBlendInput.blendRadius * L : headBlendInput.blendRadius;
        if (t == v::tpl::PATH_JOINT2) {
            // On a joint-space line the radius is a TCP distance; the length
            // along the lead axis follows from where that distance is met.
            v::mbl::Vector10 qS, qT, eS, eT, qH, eH;
            for (int c = 0; c < kJointSlots; ++c) {
                qS[c] = curKeyPoses[plan::kKeyStart][c];
                qT[c] = curKeyPoses[plan::kKeyTarget][c];
                eS[c] = curKeyEAxis[plan::kKeyStart][c];
                eT[c] = curKeyEAxis[plan::kKeyTarget][c];
                qH[c] = curKeyPoses[plan::kKeyHead][c];
                eH[c] = curKeyEAxis[plan::kKeyHead][c];
            }
            searchHeadBlendPoint(qS, qT, eS, eT, trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                 headBlendInput.blendRadius, &qH, &eH);
            calc.setBlendPointValue(qH, eH);
            for (int c = 0; c < kJointSlots; ++c) {
                curKeyPoses[plan::kKeyHead][c] = qH[c];
                curKeyEAxis[plan::kKeyHead][c] = eH[c];
            }
            if (headLeadAxis < static_cast<uint32_t>(kJointSlots))
                b = std::fabs(curKeyPoses[plan::kKeyTarget][headLeadAxis] - qH[headLeadAxis]);
        }
        if (distanceGone + w > L) {
            cancelPreparedBlend(kCancelNextTooLate, kNoticeWindowMissed);
            return;
        }
        double r = b;
        if (distanceGone > L - b) {
            r = L - distanceGone - w;
        } else if (jointHeadCap < b) {
            r = std::min(jointHeadCap, L - distanceGone - w);
        }
        if (r < b) {
            headBlendInput.blendRadius = t == v::tpl::PATH_JOINT ? r / L : r;
            const double f = L > 0.0 ? r / L : 0.0;
            v::mbl::Vector10 point;
            v::mbl::Vector10 eaxis;
            for (int c = 0; c < kJointSlots; ++c) {
                point[c] = curKeyPoses[plan::kKeyTarget][c] -
                           (curKeyPoses[plan::kKeyTarget][c] - curKeyPoses[plan::kKeyStart][c]) * f;
                eaxis[c] = curKeyEAxis[plan::kKeyTarget][c] -
                           (curKeyEAxis[plan::kKeyTarget][c] - curKeyEAxis[plan::kKeyStart][c]) * f;
                curKeyPoses[plan::kKeyHead][c] = point[c];
                curKeyEAxis[plan::kKeyHead][c] = eaxis[c];
            }
            calc.setBlendPointValue(point, eaxis);
        }
    }

    // 5.1 - 5.3
    headBlendInput.blendLevel = 1;
    v::tpl::PathInputParams& P = blendPrepPathInput;
    P = pathInput;
    for (int c = 0; c < kJointSlots; ++c) {
        P.points[c][plan::kStartWayPoint] = curKeyPoses[plan::kKeyStart][c];
        P.eaxisPoints[c][plan::kStartWayPoint] = curKeyEAxis[plan::kKeyStart][c];
    }
    P.pathType = static_cast<v::tpl::PathType>(prevPathType);
    v::tpl::MotionInputParams M = motionInput;
    for (int s = 0; s < kEAxisSchemeSlots; ++s)
        for (int k = 0; k < kSchemeAxisSlots; ++k)
            M.input[v::tpl::kFirstEAxis + kSchemeAxisSlots * s + k] = eaxisSchemeParams[s].axes[k].motion;
    // A joint move's head law is planned from rest: the running move's
    // acceleration without its speed would start that law backwards, and
    // the head's place on it could not be found.
    if (t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2)
        for (int i = 0; i < v::tpl::kMaxAxes; ++i) M.input[i].a0 = M.input[i].a1 = 0.0;

    // 5.4
    giveLimits(calc);
    calc.setLeadAxis(headLeadAxis);
    calc.cycleTime = cycleTime;
    calc.setHeadTcpPos(startTcpPose);
    calc.setPostureOpt(postureOption);
    calc.segPath = headCalcPath(P);

    // 5.5 - 5.8
    // The search leaves the TCP distance it could reach in the record; the
    // calculator's copy must not lose it.
    const double searchedDistance = headBlendOutput.blendPointDistance;
    calc.preCalHeadTrajInfo(P, headBlendInput, veloScaleInput, M);
    headBlendOutput = calc.blendOut;
    if (t == v::tpl::PATH_JOINT2) headBlendOutput.blendPointDistance = searchedDistance;
    headLeadAxis = headBlendOutput.leadAxis;
    if (headBlendOutput.failed) {
        cancelPreparedBlend(kCancelHeadBlendError, calc.errorCode);
        return;
    }

    // 6.
    checkpoint(kCheckpointHeadDone);
}

v::tpl::PathBaseNew* TrajectoryPlanner::headCalcPath(const v::tpl::PathInputParams& path) {
    const int32_t t = path.pathType;
    if ((t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE) && headArcPath) {
        // The calculator measures the arc of the record it is given, whose
        // key points may differ from the running segment's: the arc is
        // computed from that record.
        headArcPath->reset();
        headArcPath->setPathInputParams(path);
        headArcPath->calParams();
        return headArcPath.get();
    }
    if (t == v::tpl::PATH_BSPLINE && bSplinePathA) return bSplinePathA.get();
    return curPath;
}

}  // namespace rtl
}  // namespace v
