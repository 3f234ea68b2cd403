// The tail side of a prepared blend computed again from the planner's state
// of this moment: by the time the blend starts, or after a speed re-plan,
// the corner and the speeds may differ from what the preparation saw. The
// tail is computed in the running move's frames. Runs on the planning
// thread inside excute; the working records are members or fixed-size
// values, nothing is allocated.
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

using v::mbl::Frame;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::PathInputParams;
using v::common::kArmJoints;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

// The joint-spline fitting of a joint-space tail failed when the tail is
// computed again; reported without a cancel reason (the preparation's own
// fit failure, which cancels the blend, has a notice of its own).
constexpr int kNoticeRecalcTailFitFailed = 0xD04104;
// Elements of the low record the calculator's external-axis values take
// back after a fit.
constexpr int kFirstFitEAxis = 7;

Vector3 rotate(const Frame& rotation, const Vector6& v) { return rotation * Vector3{v[0], v[1], v[2]}; }

}  // namespace

void TrajectoryPlanner::reCalcTailBlendInfo() {
    // 1.
    if (blendStage != STAGE_NO_BLEND || blendPrepState < PREP_NEXT_RECEIVED) return;
    if (!solver6 || !eAxisSolverCur) return;
    const Vector6& curTool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& curUser = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& curBase = trajCoordinate[TRAJ_FRAME_BASE];
    const int32_t kind = headBlendInput.blendType;
    const bool intoJointMove = plan::intoJointBlend(kind);
    v::tpl::CalBlendInfoNew& calc = *tailBlendCalc;

    // 2. Working copies; the tail is planned from and to rest.
    PathInputParams& P = blendPrepPathInput;
    v::tpl::MotionInputParams M;
    auto takeNextMove = [&] {
        P = nextPathInput;
        M = nextMotionInput;
        for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
            v::tpl::SingleMotionInput& in = M.input[i];
            in.v0 = in.a0 = in.v1 = in.a1 = 0.0;
        }
    };
    takeNextMove();

    // 3. The next move's Cartesian way-points in the running move's frames.
    auto nextToCur = [&](Vector6& pose) {
        solver6->setToolAndUserFrame(nextCoordinate.toolFrame, nextCoordinate.userFrame, nextCoordinate.baseFrame);
        solver6->userToolToFlangeWorldFrame_Euler(pose);
        solver6->setToolAndUserFrame(curTool, curUser, curBase);
        solver6->flangeWorldToUserToolFrame_Euler(pose);
    };
    const int32_t nt = P.pathType;
    if (nt == v::tpl::PATH_LINE || plan::isArc(nt)) {
        const int points = plan::isArc(nt) ? 3 : 2;
        for (int k = 0; k < points; ++k) {
            Vector6 pose = plan::wayPoint(P, k);
            nextToCur(pose);
            plan::setWayPoint(P, k, pose);
        }
    } else if (nt == v::tpl::PATH_LINE_TCP) {
        const Frame reference = plan::frameOfSi(nextStartTcpPose);
        const Frame absolute(reference.homogeneous *
                             plan::frameOfSi(poseFromPlanner(plan::wayPoint(P, plan::kTargetWayPoint))).homogeneous);
        Vector6 target = poseToPlanner(absolute.toCartVector(v::mbl::XYZ_FIXED));
        Vector6 start = poseToPlanner(nextStartTcpPose);
        nextToCur(target);
        nextToCur(start);
        tailStartTcpPose = poseFromPlanner(start);
        const Frame relative(plan::frameOfSi(tailStartTcpPose).Inverse().homogeneous *
                             plan::frameOfSi(poseFromPlanner(target)).homogeneous);
        plan::setWayPoint(P, plan::kTargetWayPoint, poseToPlanner(relative.toCartVector(v::mbl::XYZ_FIXED)));
        plan::setWayPoint(P, plan::kStartWayPoint, Vector6());
    }

    // 4. The calculator reads the next move's path as P describes it; an arc
    // whose way-points were taken into the running move's frames is
    // recomputed from P.
    calc.reset();
    calc.segPath = nextPath;
    if (plan::isArc(nt) && arcPathB) {
        arcPathB->reset();
        arcPathB->setPathInputParams(P);
        arcPathB->calParams();
        calc.segPath = arcPathB.get();
    } else if (nt == v::tpl::PATH_BSPLINE && bSplinePathB) {
        calc.segPath = bSplinePathB.get();
    }
    auto configure = [&] {
        giveLimits(calc);
        calc.cycleTime = cycleTime;
    };

    // 5. A joint-space next move.
    if (nt == v::tpl::PATH_JOINT2) {
        if (intoJointMove) {
            // 5.1.1 - 5.1.4 The next move starts on the running move's end.
            startNextOnJointCorner();
            takeNextMove();

            // 5.1.5
            configure();
            calc.preCalTailTrajLeadAxis(P, tailBlendInput, veloScaleInput, M);
            tailBlendOutput = calc.blendOut;

            // 5.1.6 The tail point at the blend distance along the
            // joint-space line; only axes of enabled schemes move with it.
            if (!tailBlendOutput.failed) {
                nextLeadAxis = tailBlendOutput.leadAxis;
                tailBlendOutput.reset();
                Vector10 q0;
                Vector10 q1;
                Vector10 e0;
                Vector10 e1;
                for (int c = 0; c < kJointSlots; ++c) {
                    q0[c] = P.points[c][plan::kStartWayPoint];
                    q1[c] = P.points[c][plan::kTargetWayPoint];
                }
                for (int s = 0; s < kEAxisSchemeSlots; ++s) {
                    if (nextEAxisScheme[s].active == 0) continue;
                    const int axes = std::min(std::max(nextEAxisScheme[s].dof, 0), kSchemeAxisSlots);
                    for (int k = 0; k < axes; ++k) {
                        const int a = kSchemeAxisSlots * s + k;
                        e0[a] = P.eaxisPoints[a][plan::kStartWayPoint];
                        e1[a] = P.eaxisPoints[a][plan::kTargetWayPoint];
                    }
                }
                Vector10 tailQ = q0;
                Vector10 tailE = e0;
                searchTailBlendPoint(q0, q1, e0, e1, curTool, curUser, tailBlendInput.blendSpec, &tailQ, &tailE);
                for (int c = 0; c < kJointSlots; ++c) {
                    nextKeyPoses[plan::kNextKeyTailPoint][c] = tailQ[c];
                    nextKeyEAxis[plan::kNextKeyTailPoint][c] = tailE[c];
                }
                calc.reset();
            }
        }
        // 5.2
        Vector10 point;
        Vector10 eaxis;
        for (int c = 0; c < kJointSlots; ++c) {
            point[c] = nextKeyPoses[plan::kNextKeyTailPoint][c];
            eaxis[c] = nextKeyEAxis[plan::kNextKeyTailPoint][c];
        }
        calc.setBlendPointValue(point, eaxis);
    }

    // 6.
    configure();
    calc.setTailTcpPos(nextStartTcpPose);
    calc.setPostureOpt(postureOption);

    // 7. The tail enters at the prepared path speed, without the user's
    // ratio (the calculator applies it).
    const v::tpl::VeloScaleInputParams scale = veloScaleInput;
    const bool speedGiven = true;
    const double userScale = veloScaleInput.userScale;
    const double speed = userScale > 0.0 ? preparedTailSpeed / userScale : preparedTailSpeed;
    calc.preCalTailTrajInfo(P, tailBlendInput, scale, M, speedGiven, speed);
    tailBlendOutput = calc.blendOut;
    tailBlendOutput.blendAccLow[0] = 0.0;

    // 9.
    if (tailBlendOutput.failed) {
        errorId = calc.errorCode;
        if (intoJointMove) {
            blendCancelReason = kCancelTailBlendError;
            blendPrepEvent = PREP_EVENT_CANCEL;
            blendPrepState = blendPrepTable[PREP_EVENT_CANCEL][blendPrepState];
        }
        return;
    }

    // 8.1
    nextLeadAxis = tailBlendOutput.leadAxis;
    for (int i = 0; i < kJointSlots; ++i) {
        tailAxisRatio[i] = tailBlendOutput.axisRatioLow[i];
        tailAxisRatio[kJointSlots + i] = tailBlendOutput.axisRatioHigh[i];
    }

    // 8.2 A joint-space tail is fitted from the next move's set-points.
    if (plan::isJointMove(nt)) {
        const v::tpl::BlendOutputNew own = tailBlendCalc->blendOut;
        JointSplineFittingNew& fit = *tailSplineFit;
        fit.setEaxisParam(eaxisSchemeParams, trajCoordinate[TRAJ_FRAME_BASE], eAxisSpeedCheck);
        fit.setToolAndUser(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER]);
        fit.setCycleTime(cycleTime);
        tailFitPoints = tailBlendCalc->preInterpHeadJoint();
        fit.fitting(&tailFitPoints, true);
        const double remain = tailBlendOutput.remainLeadTime;
        tailBlendOutput = fit.getBlendOutput();
        tailBlendOutput.remainLeadTime = remain;
        if (tailBlendOutput.failed) {
            errorId = kNoticeRecalcTailFitFailed;
            return;
        }
        if (eAxisSpeedCheck) {
            tailBlendOutput.tailJoint = own.tailJoint;
            for (int k = kFirstFitEAxis; k < v::common::kJointSlots; ++k) {
                tailBlendOutput.blendVelLow[k] = own.blendVelLow[k];
                tailBlendOutput.blendAccLow[k] = own.blendAccLow[k];
            }
        }
    }

    // 8.3 A relative next line: the tail state in the frame its reference is
    // given in.
    if (nt == v::tpl::PATH_LINE_TCP && lineTo) {
        Vector6 pose = tailBlendOutput.tailPose;
        Vector6 vel;
        Vector6 acc;
        const double speedOld = tailBlendOutput.blendVelLow[0];
        for (int c = 0; c < kTranslationAxes; ++c) {
            vel[c] = tailBlendOutput.tailTangent[c] * speedOld;
            acc[c] = tailBlendOutput.tailTangent[c] * tailBlendOutput.blendAccLow[0];
            vel[kFirstAngle + c] = tailBlendOutput.blendVelLow[1 + c];
            acc[kFirstAngle + c] = tailBlendOutput.blendAccLow[1 + c];
        }
        lineTo->calVeloTrans(tailStartTcpPose, pose, vel, acc);
        tailBlendOutput.tailPose = pose;
        const Frame rotation(plan::frameOfSi(tailStartTcpPose).rotation);
        for (Vector6* dir : {&tailBlendOutput.tailTangent, &tailBlendOutput.tailNormal}) {
            const Vector3 turned = rotate(rotation, *dir);
            for (int c = 0; c < kTranslationAxes; ++c) (*dir)[c] = turned[c];
        }
        const double linear = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        tailBlendOutput.blendVelLow[0] = speedOld < 0.0 ? -linear : linear;
        for (int c = 0; c < kRotationAxes; ++c) tailBlendOutput.blendVelLow[1 + c] = vel[kFirstAngle + c];
    }

    // 8.4
    tailPathInput = P;
}

}  // namespace rtl
}  // namespace v
