// The hand-over from the running move to the next one: with the arm's
// present motion (the switch at the end of a blend) or from the end of a
// move whose blend was given up, and what giving up a blend does to the
// running move. Runs on the planning thread inside excute; every record is
// fixed-size and copied by value, nothing is allocated.
#include <algorithm>
#include <cmath>

#include "rtl/planner/PlannerLeadAxis.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kRotationAxes;

// Carried values below these are passed on as 0 (a switch into a moving
// next move).
constexpr double kPathSpeedFloor = 0.5;         // mm/s
constexpr double kPathAccFloor = 10.0;          // mm/s^2
constexpr double kOrientationSpeedFloor = 0.05; // deg/s
constexpr double kOrientationAccFloor = 1.0;    // deg/s^2
// Tool or user frames further apart than this make the carried Cartesian
// state change frames.
constexpr double kFrameSwitchBound = 0.01;
// After a cancelled blend: external-axis state snapped below these, and the
// carried speed and acceleration of the next move.
constexpr double kCancelEAxisSpeedSnap = 0.001;
constexpr double kCancelEAxisAccSnap = 1.0;
constexpr double kCancelSpeedFloor = 0.1;
constexpr double kCancelAccFloor = 10.0;

// The set-point state holds the differences of the set-points: its speed is
// the mean over the last cycle, half a cycle behind the set-point. A law
// started from it would lag the arm by that half cycle, and the joints'
// acceleration would dip for one cycle where the move takes over.
double speedAtSetPoint(double differencedSpeed, double differencedAcc, double cycle) {
    return differencedSpeed + differencedAcc * cycle / 2.0;
}

// Targets given in joint space by the time the switch runs (the pose forms
// are solved by the switch itself).
bool startsInJointSpace(int32_t t) { return plan::isAnyJointMove(t); }
// Next moves that start from the joint set-points after a given-up blend:
// the joint targets, the joint spline, whose way points are joints, and the
// fixed move, which stays at them.
bool startsInJointSpaceAfterCancel(int32_t t) {
    return startsInJointSpace(t) || t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_WEAVE_IN_PLACE;
}

double snap(double value, double floor) { return std::fabs(value) < floor ? 0.0 : value; }

void clearStartAndEnd(v::tpl::SingleMotionInput& in) {
    in.v0 = 0.0;
    in.a0 = 0.0;
    in.v1 = 0.0;
    in.a1 = 0.0;
}

}  // namespace

// ---- shared parts ----

void TrajectoryPlanner::restartSwitchFilters() {
    splineSwitchIndex = 0;
    bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    bSplineStep = bSplineStepTarget;
    for (auto& f : msFilters) f.init(bSplineStepTarget);
}

bool TrajectoryPlanner::nextMoveSegmentMissing(bool fromRest) {
    // A fixed move is never blended into (no blend kind has it); only the
    // switch after a given-up blend, from the end of the running move,
    // starts it, with its own clock.
    const bool fixedMove = nextPathInput.pathType == v::tpl::PATH_WEAVE_IN_PLACE;
    if (segmentAvailable(nextPathInput) && (fromRest || !fixedMove)) return false;
    // The next move needs a segment kind this program does not have: it is
    // refused here rather than run on the previous move's segment.
    errorId = kErrPathTypeUnsupported;
    execState = EXEC_ERROR;
    return true;
}

void TrajectoryPlanner::makeNextMoveCurrent() {
    trajCoordinate[TRAJ_FRAME_TOOL] = nextCoordinate.toolFrame;
    trajCoordinate[TRAJ_FRAME_USER] = nextCoordinate.userFrame;
    trajCoordinate[TRAJ_FRAME_BASE] = nextCoordinate.baseFrame;
    isEaxisUser = nextCoordinateFlag;
    pathInput.clear();
    pathInput = nextPathInput;
    motionInput = nextMotionInput;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        eaxisSchemeParams[s] = nextEAxisScheme[s];
        curEAxisValid[s] = nextEAxisValid[s];
    }
    blendInput = nextBlendInput;
}

void TrajectoryPlanner::keepKeyPointsOfNewMove() {
    for (int r = 0; r < kKeyPoints; ++r) {
        for (int c = 0; c < kJointSlots; ++c) {
            curKeyPoses[r][c] = 0.0;
            curKeyEAxis[r][c] = 0.0;
        }
    }
    if (prevPathType == v::tpl::PATH_FULL_CIRCLE) prevPathType = v::tpl::PATH_ARC;
    for (int c = 0; c < kPoseSize; ++c) curKeyPoses[0][c] = pathInput.points[c][plan::kStartWayPoint];
    for (int c = 0; c < kJointSlots; ++c) curKeyEAxis[0][c] = cmdStatePrev.q_eaxis[c];
}

void TrajectoryPlanner::bindPathOfNewMove(bool resetFirst) {
    const int32_t t = pathInput.pathType;
    // Only the line, arc, joint and B-spline kinds run on a planner path
    // object, and the fixed move on the joint one, as when it is started
    // on its own; the others keep the path their segment holds.
    const bool fixedMove = t == v::tpl::PATH_WEAVE_IN_PLACE;
    if (!(plan::isLine(t) || plan::isArc(t) || plan::isJointMove(t) || t == v::tpl::PATH_BSPLINE || fixedMove)) return;
    v::tpl::PathBaseNew* path = pathObjectFor(t);
    if (!path || !curTraj) return;
    curPath = path;
    if (resetFirst) curPath->reset();
    curPath->setPathInputParams(pathInput);
    curPath->calParams();
    curTraj->setTrajPath(curPath);
}

// ---- blend cancel ----

int TrajectoryPlanner::checkBlendCancelInfo(std::string& name) {
    name.clear();
    if (blendCancelReason <= 0 || blendCancelReason >= kBlendCancelReasons) return 0;
    name = blendCancelReasonNames[blendCancelReason];
    return blendCancelReason;
}

void TrajectoryPlanner::cancelBlendAndRecoveryTraj() {
    if (pathInput.pathType == v::tpl::PATH_BSPLINE) {
        for (int i = 0; i < plan::kCartesianLawAxes; ++i) {
            motionInput.input[i].v1 = 0.0;
            motionInput.input[i].a1 = 0.0;
        }
        if (bSplineTo) bSplineTo->cancelBSplineBlend();
    } else {
        const int32_t t = pathInput.pathType;
        const bool arc = plan::isArc(t);
        const int row = arc ? plan::kKeyArcEnd : plan::kKeyTarget;
        const int point = arc ? plan::kArcEndWayPoint : plan::kTargetWayPoint;
        for (int c = 0; c < kJointSlots; ++c) {
            pathInput.points[c][point] = curKeyPoses[row][c];
            pathInput.eaxisPoints[c][point] = curKeyEAxis[row][c];
        }
        pathInput.pathType = static_cast<v::tpl::PathType>(prevPathType);
        const int32_t restored = pathInput.pathType;
        int axes = v::tpl::kMaxAxes;
        if (plan::isLine(restored) || plan::isArc(restored)) {
            axes = plan::kCartesianLawAxes;
        } else if (plan::isJointMove(restored)) {
            axes = kArmJoints;
        }
        for (int i = 0; i < axes; ++i) {
            motionInput.input[i].v1 = 0.0;
            motionInput.input[i].a1 = 0.0;
        }
    }
    for (int k = 0; k < plan::kLawEAxes; ++k) {
        v::tpl::SingleMotionInput& in = motionInput.input[v::tpl::kFirstEAxis + k];
        in.v1 = 0.0;
        in.a1 = 0.0;
    }
}

void TrajectoryPlanner::gotoNextTargetOfCancelBlend() {
    // 1.
    checkpoint(kCheckpointCancelSwitchEnter);
    restartSwitchFilters();
    if (nextMoveSegmentMissing(true)) return;

    // 2.
    veloScaleInput.lookAheadScale = 1.0;
    veloScaleInput.limitScale = 1.0;
    veloScaleInput.targetScale = veloScaleInput.userScale;
    veloScaleInput.appliedScale = veloScaleInput.userScale;
    startVeloScale = veloScaleInput.userScale;
    veloScaleMachine->init(veloScaleInput);

    // 3., 4.
    prevPathType = nextPathInput.pathType;
    for (int k = 0; k < kJointSlots; ++k) {
        cmdStatePrev.v_eaxis[k] = snap(cmdStatePrev.v_eaxis[k], kCancelEAxisSpeedSnap);
        cmdStatePrev.a_eaxis[k] = snap(cmdStatePrev.a_eaxis[k], kCancelEAxisAccSnap);
    }

    // 5.
    const int32_t nt = nextPathInput.pathType;
    Vector6 startPose;
    if (startsInJointSpaceAfterCancel(nt)) {
        for (int c = 0; c < kJointSlots; ++c) {
            nextPathInput.points[c][plan::kStartWayPoint] = cmdStatePrev.q[c];
            nextPathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        }
        // The fixed move's set-points are Cartesian (it may weave).
        jointSpaceState = nt != v::tpl::PATH_WEAVE_IN_PLACE;
    } else {
        if (solver6 && eAxisSolverNext) {
            Vector6 q, flange;
            for (int j = 0; j < kArmJoints; ++j) q[j] = cmdStatePrev.q[j];
            solver6->fk(q, flange);
            v::tpl::StateNew state;
            packageTrajState(flange, Vector6(), Vector6(), cmdStatePrev.q_eaxis, Vector10(), Vector10(), state);
            eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, true, nextCoordinate.toolFrame,
                                                          nextCoordinate.userFrame, nextCoordinate.baseFrame, state);
            for (int c = 0; c < kPoseSize; ++c) startPose[c] = state.q[c];
        }
        for (int c = 0; c < kPoseSize; ++c) nextPathInput.points[c][plan::kStartWayPoint] = startPose[c];
        for (int c = 0; c < kJointSlots; ++c)
            nextPathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        jointSpaceState = false;
    }

    // 6. The staged frames carry no per-scheme flags in this program, so
    // no external axis is held at its start.

    // 7.
    calTCPInc(nextPathInput, true);
    if (!useRefJoint) refJoint = cmdStatePrev.q;
    calInvPos(nextPathInput, refJoint, nextCoordinate.toolFrame, nextCoordinate.userFrame, nextCoordinateFlag,
              trajCoordinate[TRAJ_FRAME_BASE]);
    if (stoppedOnError()) return;

    // 8.
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) clearStartAndEnd(nextMotionInput.input[i]);

    // 9. Only a segment whose re-plan was given up is still moving on.
    if (replanCanceled) {
        const int32_t t = nextPathInput.pathType;
        if (plan::isJointMove(t)) {
            const unsigned L = nextLeadAxis < static_cast<unsigned>(kJointSlots) ? nextLeadAxis : 0U;
            const double v = cmdStatePrev.v[L];
            const double a = cmdStatePrev.a[L];
            double a0 = std::fabs(a);
            if (v * a < 0.0) a0 = -a0;
            nextMotionInput.input[L].a0 = snap(a0, kCancelAccFloor);
            nextMotionInput.input[L].v0 = snap(std::fabs(v), kCancelSpeedFloor);
        } else {
            double pathSpeed = 0.0;
            double pathAcc = 0.0;
            if (plan::jointHeadBlend(blendType)) {
                pathSpeed = norm3(cmdState.v, 0);
                pathAcc = lead::pathAccAlongMotion(cmdState.v, cmdState.a, tcpSpeedTrend);
            } else if (curTraj) {
                v::tpl::InterpOutputParams interp;
                curTraj->getCurTrajInterpValues(&interp);
                pathSpeed = interp.output[v::tpl::kPathAxis].velocity;
                pathAcc = interp.output[v::tpl::kPathAxis].acceleration;
            }
            nextMotionInput.input[v::tpl::kPathAxis].v0 = snap(pathSpeed, kCancelSpeedFloor);
            nextMotionInput.input[v::tpl::kPathAxis].a0 = snap(pathAcc, kCancelAccFloor);
            for (int k = 0; k < kRotationAxes; ++k) {
                v::tpl::SingleMotionInput& in = nextMotionInput.input[v::tpl::kFirstOriAxis + k];
                in.v0 = snap(cmdState.v[kFirstAngle + k], kCancelSpeedFloor);
                in.a0 = snap(cmdState.a[kFirstAngle + k], kCancelAccFloor);
            }
        }
        for (int k = 0; k < plan::kLawEAxes; ++k) {
            v::tpl::SingleMotionInput& in = nextMotionInput.input[v::tpl::kFirstEAxis + k];
            in.v0 = cmdStatePrev.v_eaxis[k];
            in.a0 = cmdStatePrev.a_eaxis[k];
        }
    }

    // 10. The vibration selection staged with the next move becomes current.
    trajShaperOn = nextTrajShaperOn, pathShaperOn = nextPathShaperOn;
    ikSeedJoints = useRefJoint ? refJoint : cmdStatePrev.q;
    makeNextMoveCurrent();
    weaveOn = false;
    if (pathInput.pathType == v::tpl::PATH_WEAVE_IN_PLACE) {
        // A fixed move stays for its own time, counted from its start as
        // when it is the first move, not from the start of the move before.
        elapsedTime = 0.0;
        weaveDone = false;
        weaveHold = false;
        weaveStepRan = false;
    }
    refJointCopy = refJoint;
    keepKeyPointsOfNewMove();

    // 11.
    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    if (solver6) solver6->setToolAndUserFrame(tool, user, base);
    Vector10 tcpStart;
    Vector10 tcpStartVel;
    if (solver6 && eAxisSolverCur) {
        Vector6 q, flange;
        for (int j = 0; j < kArmJoints; ++j) q[j] = cmdStatePrev.q[j];
        solver6->fk(q, flange);
        v::tpl::StateNew state;
        packageTrajState(flange, Vector6(), Vector6(), cmdStatePrev.q_eaxis, Vector10(), Vector10(), state);
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, state);
        for (int c = 0; c < kPoseSize; ++c) tcpStart[c] = state.q[c];
    }
    trajShaper->reset(cmdStatePrev.q, cmdStatePrev.v, tcpStart, tcpStartVel, pathInput.pathType, Vector10(),
                      cmdStatePrev.q_eaxis, cmdStatePrev.v_eaxis, 0.0);
    resetPathShaper();

    // 12., 13.
    reset();
    updateTrajAndExcute(false, 0);
    bindPathOfNewMove(true);

    // 14.
    headBlendInput.blendLevel = 0;
    tailBlendInput.blendLevel = -1;
    prevBlendType = -1;
    optReplanDone = !optReplanOnce;

    // 15.
    checkpoint(kCheckpointCancelSwitchDone);
    if (pathInput.pathType != v::tpl::PATH_LINE_TCP) {
        Vector3 rpy;
        for (int k = 0; k < kRotationAxes; ++k) rpy[k] = pathInput.points[kFirstAngle + k][plan::kStartWayPoint];
        oriConstraint->setStartPosture(rpy, Vector3(), Vector3());
    }
}

// ---- switch with the present motion ----

void TrajectoryPlanner::gotoNextTarget() {
    pendingNextTarget = false;
    // 1., 2.
    checkpoint(kCheckpointNextTargetEnter);
    restartSwitchFilters();
    startVeloScale = veloScaleInput.targetScale;

    if (pathInput.pathType == v::tpl::PATH_JOINT_SPLINE) {
        continueJointSpline();
        return;
    }
    if (pathInput.pathType == v::tpl::PATH_BSPLINE && blendInput.blendOption) {
        switchToBlendedSpline();
        return;
    }
    if (nextMoveSegmentMissing(false)) return;

    // General 1., 2.
    prevPathType = nextPathInput.pathType;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            const int slot = kSchemeAxisSlots * s + k;
            v::tpl::SingleMotionInput& in = nextEAxisScheme[s].axes[k].motion;
            in.p0 = cmdStatePrev.q_eaxis[slot];
            in.v0 = cmdStatePrev.v_eaxis[slot];
            in.a0 = cmdStatePrev.a_eaxis[slot];
        }
    }

    // 3. The start pose in the next move's frames.
    Vector6 startPose;
    if (solver6 && eAxisSolverNext) {
        Vector6 flange;
        if (cartCmdValid || weaveOn) {
            for (int c = 0; c < kPoseSize; ++c) flange[c] = cmdState.q[c];
            solver6->setToolAndUserFrame(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                         trajCoordinate[TRAJ_FRAME_BASE]);
            solver6->userToolToFlangeWorldFrame_Euler(flange);
        } else {
            Vector6 q;
            for (int j = 0; j < kArmJoints; ++j) q[j] = cmdStatePrev.q[j];
            solver6->fk(q, flange);
        }
        v::tpl::StateNew state;
        packageTrajState(flange, Vector6(), Vector6(), cmdStatePrev.q_eaxis, Vector10(), Vector10(), state);
        eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, true, nextCoordinate.toolFrame,
                                                      nextCoordinate.userFrame, nextCoordinate.baseFrame, state);
        for (int c = 0; c < kPoseSize; ++c) startPose[c] = state.q[c];
    }

    // 4. First way-point of the next path.
    const int32_t nt = nextPathInput.pathType;
    if (nt == v::tpl::PATH_BSPLINE) {
        // The blend record counts no spline points the corner ran along:
        // only the first way-point is replaced by the point the arm has
        // reached.
        bSplineCutPoints = 0;
        for (int col = 0; col < kPoseSize; ++col) nextPathInput.points[col][plan::kStartWayPoint] = startPose[col];
        for (int col = 0; col < kJointSlots; ++col)
            nextPathInput.eaxisPoints[col][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[col];
    } else if (startsInJointSpace(nt)) {
        for (int c = 0; c < kJointSlots; ++c) {
            nextPathInput.points[c][plan::kStartWayPoint] = cmdStatePrev.q[c];
            nextPathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        }
        jointSpaceState = true;
    } else {
        for (int c = 0; c < kPoseSize; ++c) nextPathInput.points[c][plan::kStartWayPoint] = startPose[c];
        for (int c = 0; c < kJointSlots; ++c)
            nextPathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        if (nt == v::tpl::PATH_FULL_CIRCLE) {
            // The circle closes on the point it was given for, not on the
            // point the arm has reached.
            for (int c = 0; c < kJointSlots; ++c) {
                nextPathInput.points[c][plan::kArcEndWayPoint] = nextKeyPoses[0][c];
                nextPathInput.eaxisPoints[c][plan::kArcEndWayPoint] = nextKeyEAxis[0][c];
            }
            nextPathInput.pathType = v::tpl::PATH_ARC;
        } else if (nt == v::tpl::PATH_ARC && nextPathInput.arcAngle >= v::tpl::ArcNew::kMinGivenAngle && nextPath) {
            // A given central angle shrinks by the part the blend has run.
            const auto* arc = static_cast<const v::tpl::ArcOutputParams*>(nextPath->getResult());
            if (arc && arc->radius > v::tpl::ArcNew::kMinRadius)
                nextPathInput.arcAngle -= blendInput.blendRadius / arc->radius;
        }
        jointSpaceState = false;
    }

    // 5., 6. A tool-relative line keeps its offset from the reference pose
    // it was given for; calTCPInc leaves the new start in startTcpPose.
    const Vector6 referencePose = startTcpPose;
    calTCPInc(nextPathInput, true);
    if (nt == v::tpl::PATH_LINE_TCP) {
        Vector6 w;
        for (int c = 0; c < kPoseSize; ++c) w[c] = nextPathInput.points[c][plan::kTargetWayPoint];
        const v::mbl::Frame W = v::mbl::Frame::fromCartVector(poseFromPlanner(w), v::mbl::XYZ_FIXED);
        const v::mbl::Frame ref = v::mbl::Frame::fromCartVector(referencePose, v::mbl::XYZ_FIXED);
        const v::mbl::Frame now = v::mbl::Frame::fromCartVector(startTcpPose, v::mbl::XYZ_FIXED);
        const v::mbl::Frame moved(ref.Inverse().homogeneous * now.homogeneous * W.homogeneous);
        const Vector6 out = poseToPlanner(moved.toCartVector(v::mbl::XYZ_FIXED));
        for (int c = 0; c < kPoseSize; ++c) nextPathInput.points[c][plan::kTargetWayPoint] = out[c];
        if (postureOption)
            for (int k = 0; k < kRotationAxes; ++k) nextPathInput.points[kFirstAngle + k][plan::kTargetWayPoint] = 0.0;
    }

    // 7., 8.
    if (!useRefJoint) refJoint = cmdStatePrev.q;
    calInvPos(nextPathInput, refJoint, nextCoordinate.toolFrame, nextCoordinate.userFrame, nextCoordinateFlag,
              trajCoordinate[TRAJ_FRAME_BASE]);
    if (stoppedOnError()) return;

    // 9.
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) clearStartAndEnd(nextMotionInput.input[i]);
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            v::tpl::SingleMotionInput& in = nextEAxisScheme[s].axes[k].motion;
            in.v0 = 0.0;
            in.a0 = 0.0;
            in.v1 = 0.0;
            in.a1 = 0.0;
        }
    }

    // 10. Start velocity of the next move.
    const int32_t t = nextPathInput.pathType;
    if (plan::isJointMove(t)) {
        const unsigned L = nextLeadAxis < static_cast<unsigned>(kJointSlots) ? nextLeadAxis : 0U;
        v::tpl::SingleMotionInput& lead = nextMotionInput.input[L];
        double a = cmdStatePrev.a[L];
        double v = speedAtSetPoint(cmdStatePrev.v[L], a, cycleTime);
        const v::tpl::StateNew* exact = curTraj == jjBlend.get() ? jjBlend->endedOnEnteredSegment() : nullptr;
        if (exact != nullptr && cycleTime > 0.0) {
            // A joint blend ends on a state of this move's own segment: its
            // rates are exact, where the second difference lags the
            // acceleration by a cycle, enough for the move planned from it
            // to overshoot its target when it is slowing down already. They
            // are the law's: the set-points run them at the law step's share
            // of the cycle.
            const double share = jjBlend->lawCycleTime / cycleTime;
            v = exact->v[L] * share;
            a = exact->a[L] * share * share;
        }
        const double jointAccLimit = jointLimit.maxAcc[L];
        lead.v0 = std::fabs(v);
        if (lead.v0 > lead.vmax) lead.vmax = lead.v0;
        double mag = std::fabs(a);
        if (mag > jointAccLimit) mag = jointAccLimit - plan::kAccLimitMargin;
        if (std::fabs(a) > lead.amax && jointAccLimit > lead.amax) mag = lead.amax - plan::kAccLimitMargin;
        if (v * a >= 0.0) {
            lead.a0 = mag;
        } else {
            const double jerkBound = std::sqrt(2.0 * std::fabs(v) * curDefaultJointMotion.defaultJerk[L]);
            if (mag > jerkBound) mag = jerkBound - plan::kJerkBoundMargin;
            cmdStatePrev.a[L] = a < 0.0 ? -mag : mag;
            lead.a0 = -mag;
        }
    } else {
        if (curTraj) curTraj->getInterpState(&cmdState);
        const Vector6& curTool = trajCoordinate[TRAJ_FRAME_TOOL];
        const Vector6& curUser = trajCoordinate[TRAJ_FRAME_USER];
        const bool framesDiffer = plan::poseGap(curTool, nextCoordinate.toolFrame) > kFrameSwitchBound ||
                                  plan::poseGap(curUser, nextCoordinate.userFrame) > kFrameSwitchBound;
        if (framesDiffer && eAxisSolverCur && eAxisSolverNext) {
            eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, true, curTool, curUser,
                                                         trajCoordinate[TRAJ_FRAME_BASE], cmdState);
            eAxisSolverNext->calStateFlangeBaseToUserTool(nextCoordinateFlag, true, nextCoordinate.toolFrame,
                                                          nextCoordinate.userFrame, nextCoordinate.baseFrame,
                                                          cmdState);
        }
        // Lines and arcs plan their start in the frame of the TCP vector
        // that calTCPInc keeps; a relative line turns its linear part too.
        if (plan::isLine(t) || plan::isArc(t)) {
            Vector6 pose, vel, acc;
            for (int c = 0; c < kPoseSize; ++c) {
                pose[c] = cmdState.q[c];
                vel[c] = cmdState.v[c];
                acc[c] = cmdState.a[c];
            }
            calVeloTransInv(startTcpPose, cycleTime, t == v::tpl::PATH_LINE_TCP, pose, vel, acc);
            for (int c = 0; c < kPoseSize; ++c) {
                cmdState.q[c] = pose[c];
                cmdState.v[c] = vel[c];
                cmdState.a[c] = acc[c];
            }
        }

        v::tpl::SingleMotionInput& path = nextMotionInput.input[v::tpl::kPathAxis];
        path.v0 = norm3(cmdState.v, 0);
        path.a0 = snap(lead::pathAccAlongMotion(cmdState.v, cmdState.a, tcpSpeedTrend), kPathAccFloor);
        if (path.v0 < kPathSpeedFloor) {
            path.v0 = 0.0;
            path.a0 = 0.0;
        }
        for (int k = 0; k < kRotationAxes; ++k) {
            v::tpl::SingleMotionInput& in = nextMotionInput.input[v::tpl::kFirstOriAxis + k];
            const double w = cmdState.v[kFirstAngle + k];
            const double dw = cmdState.a[kFirstAngle + k];
            in.v0 = std::fabs(w);
            in.a0 = std::fabs(dw);
            if (w * dw <= 0.0) in.a0 = -in.a0;
            in.a0 = snap(in.a0, kOrientationAccFloor);
            if (in.v0 < kOrientationSpeedFloor) {
                in.v0 = 0.0;
                in.a0 = 0.0;
            }
        }
    }

    // 11., 12.
    ikSeedJoints = useRefJoint ? refJoint : cmdStatePrev.q;
    makeNextMoveCurrent();

    // 13.
    for (int k = 0; k < plan::kLawEAxes; ++k) {
        v::tpl::SingleMotionInput& in = motionInput.input[v::tpl::kFirstEAxis + k];
        in.v0 = snap(cmdStatePrev.v_eaxis[k], plan::kEAxisSpeedFloor);
        in.a0 = snap(cmdStatePrev.a_eaxis[k], plan::kEAxisAccFloor);
    }

    // 14.
    refJointCopy = refJoint;

    // 15. Joint moves share their lead axis's profile by ratio.
    if (plan::isJointMove(pathInput.pathType)) {
        const unsigned L = nextLeadAxis < static_cast<unsigned>(kJointSlots) ? nextLeadAxis : 0U;
        const double dLead = pathInput.points[L][plan::kTargetWayPoint] - pathInput.points[L][plan::kStartWayPoint];
        for (int j = 0; j < kJointSlots; ++j) {
            const double d = pathInput.points[j][plan::kTargetWayPoint] - pathInput.points[j][plan::kStartWayPoint];
            motionInput.input[j].spare = std::fabs(dLead) > 1e-12 ? d / dLead : 0.0;
        }
        for (int s = 0; s < kEAxisSchemeSlots; ++s) {
            const int axes = std::min(std::max(eaxisSchemeParams[s].dof, 0), kSchemeAxisSlots);
            for (int k = 0; k < axes; ++k) {
                const int slot = kSchemeAxisSlots * s + k;
                const double d = pathInput.eaxisPoints[slot][plan::kTargetWayPoint] -
                                 pathInput.eaxisPoints[slot][plan::kStartWayPoint];
                motionInput.input[v::tpl::kFirstEAxis + slot].spare =
                    std::fabs(dLead) > 1e-12 ? d / dLead : 0.0;
            }
        }
    }

    // 16. - 18.
    keepKeyPointsOfNewMove();
    reset();
    updateTrajAndExcute(false, 0);
    bindPathOfNewMove(false);

    // 19., 20.
    // The coefficient scales the segment's top speed: the blend's time
    // scale (1 when nothing had to slow the path), never a length.
    if (curTraj) curTraj->setLeadAxisDefined(true, nextLeadAxis, tailBlendOutput.timeScale);
    prevBlendType = -1;
    optReplanDone = !optReplanOnce;
    checkpoint(kCheckpointNextTargetDone);
}

// The next spline has run inside the B-spline blend since the corner began:
// it goes on as the current move, and the two segment and path pairs swap so
// that the following corner can plan on the pair just left.
void TrajectoryPlanner::switchToBlendedSpline() {
    // Only the planner's own second spline segment can carry on; anything
    // else in the blend (a blend never entered, a planner built without the
    // spline pair) stops the move instead of jumping to an unplanned one.
    v::tpl::TrajectoryBaseNew* next = bSplineBlend ? bSplineBlend->getNextTrajectoryBaseNew() : nullptr;
    if (!next || !bSplineToB || next != bSplineToB.get() || !bSplinePathA || !bSplinePathB) {
        errorId = kErrStepUnsupported;
        execState = EXEC_ERROR;
        return;
    }
    // 1.
    prevPathType = nextPathInput.pathType;
    makeNextMoveCurrent();
    bSplineCutPoints = 0;
    // 3.
    reset();
    updateTrajAndExcute(false, 0);
    jointSpaceState = false;
    // 4.
    std::swap(bSplineTo, bSplineToB);
    std::swap(bSplinePathA, bSplinePathB);
    curTraj = bSplineTo.get();
    curPath = bSplinePathA.get();
    curTraj->setTrajPath(curPath);
    // The orientation filter reads the running spline segment.
    oriConstraint->setTrajectoryBase(lineTo.get(), arcTo.get(), bezierTo.get(), bSplineTo.get());
    // 5.
    checkpoint(kCheckpointNextTargetDone);
}

void TrajectoryPlanner::seedNextJointSplineMotion() {
    for (int j = 0; j < kJointSlots; ++j) {
        v::tpl::SingleMotionInput& in = nextMotionInput.input[j];
        in.v0 = cmdStatePrev.v[j];
        in.a0 = cmdStatePrev.a[j];
        in.v1 = 0.0;
        in.a1 = 0.0;
        in.vmax = motionInput.input[j].vmax;
        in.amax = motionInput.input[j].amax;
    }
}

void TrajectoryPlanner::continueJointSpline() {
    // 1.
    prevPathType = v::tpl::PATH_JOINT_SPLINE;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            const int slot = kSchemeAxisSlots * s + k;
            v::tpl::SingleMotionInput& in = nextEAxisScheme[s].axes[k].motion;
            in.p0 = cmdStatePrev.q_eaxis[slot];
            in.v0 = 0.0;
            in.a0 = 0.0;
            in.v1 = 0.0;
            in.a1 = 0.0;
        }
    }
    jointSpaceState = true;
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) clearStartAndEnd(nextMotionInput.input[i]);

    // 2., 3. What is left of the spline, from the present joints on. In
    // its last two spans the spline still heads for its last point, which
    // is kept: the move ends on its target.
    const int n = std::min(std::max(pathInput.pointCount, 0), v::tpl::kMaxPathPoints);
    const int p = std::min(std::max(sJointTo ? sJointTo->getPassedNrofpoints() : 0, 0), n > 1 ? n - 2 : 0);
    for (int c = 0; c < kJointSlots; ++c) {
        for (int k = 0; k < v::tpl::kMaxPathPoints; ++k) {
            nextPathInput.points[c][k] = 0.0;
            nextPathInput.eaxisPoints[c][k] = 0.0;
        }
        nextPathInput.points[c][plan::kStartWayPoint] = cmdStatePrev.q[c];
        nextPathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        for (int k = p + 1; k < n; ++k) {
            nextPathInput.points[c][k - p] = pathInput.points[c][k];
            nextPathInput.eaxisPoints[c][k - p] = pathInput.eaxisPoints[c][k];
        }
    }
    nextPathInput.pathType = v::tpl::PATH_JOINT_SPLINE;
    nextPathInput.pointCount = n - p;
    completeShortJointSpline(nextPathInput);

    // 4.
    constexpr double kContinuationRadius = 100.0;
    nextBlendInput.blendSpec = kContinuationRadius;
    nextBlendInput.blendRadius = kContinuationRadius;

    // 5.
    seedNextJointSplineMotion();

    // 6., 7. The frames and the blend input of the spline stay.
    ikSeedJoints = useRefJoint ? refJoint : cmdStatePrev.q;
    pathInput.clear();
    pathInput = nextPathInput;
    motionInput = nextMotionInput;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        eaxisSchemeParams[s] = nextEAxisScheme[s];
        curEAxisValid[s] = nextEAxisValid[s];
    }
    // The external axes' slots of motionInput are not written here:
    // updateTrajAndExcute replaces them from the schemes just taken.

    // 8., 9.
    refJointCopy = refJoint;
    keepKeyPointsOfNewMove();
    reset();
    updateTrajAndExcute(false, 0);
    // The coefficient scales the segment's top speed: the blend's time
    // scale (1 when nothing had to slow the path), never a length.
    if (curTraj) curTraj->setLeadAxisDefined(true, nextLeadAxis, tailBlendOutput.timeScale);
    prevBlendType = -1;
    optReplanDone = !optReplanOnce;
    checkpoint(kCheckpointNextTargetDone);
}

void TrajectoryPlanner::completeShortJointSpline(v::tpl::PathInputParams& path) {
    // The segment fits a spline through three points at least; the present
    // set-point and one point left get the point half way between them.
    constexpr int kFewestSplinePoints = 3;
    if (path.pointCount != kFewestSplinePoints - 1) return;
    for (int c = 0; c < kJointSlots; ++c) {
        path.points[c][2] = path.points[c][1];
        path.points[c][1] = 0.5 * (path.points[c][0] + path.points[c][2]);
        path.eaxisPoints[c][2] = path.eaxisPoints[c][1];
        path.eaxisPoints[c][1] = 0.5 * (path.eaxisPoints[c][0] + path.eaxisPoints[c][2]);
    }
    path.pointCount = kFewestSplinePoints;
}

// ---- the running move re-seeded from the present state ----

void TrajectoryPlanner::updateMotionLawWithCurState() {
    checkpoint(kCheckpointLawUpdateEnter);
    const int32_t t = pathInput.pathType;
    if (blendStage == STAGE_SINGULARITY) {
        for (int c = 0; c < kPoseSize; ++c) pathInput.points[c][plan::kStartWayPoint] = execResult.tcp_pos[c];
        for (int c = 0; c < kJointSlots; ++c) pathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];
        if (t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_REPLAY || t == v::tpl::PATH_JOINT2) {
            for (int j = 0; j < kArmJoints; ++j) {
                motionInput.input[j].v0 = cmdStatePrev.v[j];
                motionInput.input[j].a0 = cmdStatePrev.a[j];
            }
        } else {
            Vector10 v, a;
            for (int c = 0; c < kPoseSize; ++c) {
                v[c] = execResult.tcp_vel[c];
                a[c] = execResult.tcp_acc[c];
            }
            motionInput.input[v::tpl::kPathAxis].v0 = norm3(v, 0);
            motionInput.input[v::tpl::kPathAxis].a0 = norm3(a, 0);
            for (int k = 0; k < kRotationAxes; ++k) {
                motionInput.input[v::tpl::kFirstOriAxis + k].v0 = v[kFirstAngle + k];
                motionInput.input[v::tpl::kFirstOriAxis + k].a0 = a[kFirstAngle + k];
            }
        }
        for (int k = 0; k < plan::kLawEAxes; ++k) {
            motionInput.input[v::tpl::kFirstEAxis + k].v0 = cmdState.v_eaxis[k];
            motionInput.input[v::tpl::kFirstEAxis + k].a0 = cmdState.a_eaxis[k];
        }
    } else if (curTraj) {
        v::tpl::InterpOutputParams interp;
        curTraj->getCurTrajInterpValues(&interp);
        for (int c = 0; c < kPoseSize; ++c) pathInput.points[c][plan::kStartWayPoint] = cmdState.q[c];
        for (int c = 0; c < kJointSlots; ++c) pathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdState.q_eaxis[c];
        const bool everyAxis = t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_REPLAY ||
                               t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_JOINT2 ||
                               t == v::tpl::PATH_JOINT_TIMED_REPLAY;
        const int axes = everyAxis ? v::tpl::kMaxAxes : plan::kCartesianLawAxes;
        for (int i = 0; i < axes; ++i) {
            motionInput.input[i].v0 = interp.output[i].velocity;
            motionInput.input[i].a0 = interp.output[i].acceleration;
        }
        for (int s = 0; s < kEAxisSchemeSlots; ++s) {
            for (int k = 0; k < kSchemeAxisSlots; ++k) {
                v::tpl::SingleMotionInput& in = eaxisSchemeParams[s].axes[k].motion;
                in.v0 = cmdState.v_eaxis[kSchemeAxisSlots * s + k];
                in.a0 = cmdState.a_eaxis[kSchemeAxisSlots * s + k];
            }
        }
    }
    checkpoint(kCheckpointLawUpdateDone);
}

void TrajectoryPlanner::gotoRestoreCurrentTrajectory() {
    // 1.
    checkpoint(kCheckpointRestoreEnter);
    jointSpaceState = false;
    const int32_t t = pathInput.pathType;
    if (t != v::tpl::PATH_BEZIER) cmdInput.cmd = v::tpl::CMD_REPLAN;

    // 2. The present flange state in the current frames.
    constexpr int32_t kCartesianResult = 1;
    execResult.motion_mode = kCartesianResult;
    v::tpl::StateNew state;
    packageTrajState(execResult.flange_pos, execResult.flange_vel, execResult.flange_acc, cmdStatePrev.q_eaxis,
                     cmdStatePrev.v_eaxis, cmdStatePrev.a_eaxis, state);
    if (eAxisSolverCur)
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                     trajCoordinate[TRAJ_FRAME_USER],
                                                     trajCoordinate[TRAJ_FRAME_BASE], state);

    // 3.
    v::tpl::SingleMotionInput& path = motionInput.input[v::tpl::kPathAxis];
    path.v0 = norm3(state.v, 0);
    path.a0 = lead::pathAccAlongMotion(state.v, state.a, tcpSpeedTrend);
    for (int k = 0; k < kRotationAxes; ++k) {
        motionInput.input[v::tpl::kFirstOriAxis + k].v0 = state.v[kFirstAngle + k];
        motionInput.input[v::tpl::kFirstOriAxis + k].a0 = state.a[kFirstAngle + k];
    }
    path.vmax = std::max(path.vmax, std::max(path.v0, path.v1));

    // 4.
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            const int slot = kSchemeAxisSlots * s + k;
            v::tpl::SingleMotionInput& in = eaxisSchemeParams[s].axes[k].motion;
            in.v0 = cmdStatePrev.v_eaxis[slot];
            in.a0 = cmdStatePrev.a_eaxis[slot];
            motionInput.input[v::tpl::kFirstEAxis + slot] = in;
        }
    }
    for (int c = 0; c < kJointSlots; ++c) pathInput.eaxisPoints[c][plan::kStartWayPoint] = cmdStatePrev.q_eaxis[c];

    // 5.
    if (plan::isLine(t) || plan::isArc(t) || t == v::tpl::PATH_BEZIER) {
        for (int c = 0; c < kPoseSize; ++c) pathInput.points[c][plan::kStartWayPoint] = state.q[c];
        // The segment re-reads its path object, so that follows the new
        // start first.
        if (curPath) {
            curPath->setPathInputParams(pathInput);
            curPath->calParams();
        }
        if (curTraj) {
            curTraj->setPathInputParams(pathInput);
            curTraj->recalcPathInfo();
        }
    }

    // 6. The weave restarts from its own start.
    if (weaveOn && weldWeaveTo) {
        weldWeaveTo->reset();
        weldWeaveTo->excute();
    }

    // 7.
    checkpoint(kCheckpointRestoreDone);
}

// ---- end of a running segment that may blend ----

void TrajectoryPlanner::prepareBezierPlan() {
    if (!curTraj) return;
    const int status = curTraj->getInterpStateStatus();
    if (status != v::tpl::SEG_FINISHED && status != v::tpl::SEG_PAUSED) {
        // The shaper's run-out is counted only from the segment's end.
        shaperWaitCount = 0;
        return;
    }

    // 1., 2.
    v::tpl::SingleInterpOutput lead;
    curTraj->getCurLeadAxisInterpValues(&lead);
    constexpr double kRestSpeed = 0.1;
    constexpr double kRestAcc = 5.0;
    const bool atRest = std::fabs(lead.velocity) < kRestSpeed && std::fabs(lead.acceleration) < kRestAcc;
    const int32_t cmd = cmdInput.cmd;
    if ((cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_PROTECTIVE_PAUSE) && status != v::tpl::SEG_FINISHED &&
        atRest)
        return;

    // 3.
    const bool shaperFinished = trajShaper->bFinished();
    shaperWaitCount = shaperFinished ? 0 : shaperWaitCount + 1;
    const bool shaperDone = !trajShaperOn || shaperFinished || shaperWaitCount * cycleTime > shaperFinishDelay;
    auto finish = [this] {
        stageRequest = STAGE_FINISHING;
        if (trajShaperOn) {
            trajShaper->setFinishState(false);
            finishingEntered = true;
        }
    };

    // 4., 5.
    constexpr int32_t kBlendReady = 6;
    if ((cmd == v::tpl::CMD_STOP && atRest) || !blendInput.blendEnabled) {
        if (shaperDone) finish();
    } else if (blendPrepState == kBlendReady) {
        pendingBlendStage = true;
    } else if (nextMoveReceived) {
        if (shaperDone) blendCancel = true;
    } else if (shaperDone) {
        finish();
    }
}

}  // namespace rtl
}  // namespace v
