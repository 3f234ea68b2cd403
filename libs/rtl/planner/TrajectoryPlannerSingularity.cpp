// Singularity look-ahead and avoidance of the planner: the per-cycle check
// of a running Cartesian move, the start of a joint-space detour through a
// near-singular stretch, the detour's own stage (blend stage 2) and the way
// back to the move. Runs inside excute on the planning thread; the search
// record, the detour's records and both objects are the planner's, so no
// cycle allocates.
#include <algorithm>
#include <cmath>

#include "rtl/blend/CalcSingularityInfo.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "tpl/segment/SingularityAvoid.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

namespace {

using v::tpl::SingularityOutPut;

// Arm joints planned by the detour.
constexpr int kDetourJoints = v::common::kArmJoints;
// A detour of two rows gets two inner points at a third and two thirds.
constexpr int kExpandedPoints = 4;
// Segment statuses above this are not mapped onto the exec state.
constexpr int kLastMappedStatus = 7;

double speedOf(const v::tpl::StateNew& s) { return std::sqrt(s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]); }

}  // namespace

void TrajectoryPlanner::SingularityPartsDeleter::operator()(CalcSingularityInfo* p) const { delete p; }

void TrajectoryPlanner::SingularityPartsDeleter::operator()(v::tpl::SingularityAvoid* p) const { delete p; }

void TrajectoryPlanner::buildSingularityParts() {
    singularityInfoOwner.reset(new CalcSingularityInfo(solver6));
    singularityInfo = singularityInfoOwner.get();
    singularityAvoidOwner.reset(new v::tpl::SingularityAvoid());
    singularityAvoid = singularityAvoidOwner.get();
}

// ---- look-ahead ----

void TrajectoryPlanner::prepareSingularityLookAhead() {
    if (!singularityInfo || !curTraj) return;
    // The orientation plan the look-ahead copies exists only once the
    // segment has planned, so the binding waits for that.
    if (singularityPrecalcPending && curTraj->getInterpStateStatus() == v::tpl::SEG_INTERPOLATING) {
        singularityPrecalcPending = false;
        v::tpl::TrajectoryBaseNew* seg = curTraj;
        if (blendTo && curTraj == blendTo.get() && blendTo->getTrajectoryBaseNew())
            seg = blendTo->getTrajectoryBaseNew();
        singularityInfo->setTrajectoryBasePointer(seg);
        singularityInfo->jointLimits = jointLimit;
        singularityInfo->cartLimits = cartLimit;
        singularityInfo->defaultJointMotion = curDefaultJointMotion;
        singularityInfo->precalcSingularityInfo(pathInput, motionInput, veloScaleInput, blendInput, cycleTime);
        singularityInfo->baseCycle = cycleTime;
    }
    singularityInfo->toolFrame = trajCoordinate[TRAJ_FRAME_TOOL];
    singularityInfo->userFrame = trajCoordinate[TRAJ_FRAME_USER];
    singularityInfo->baseFrame = execResult.base_frame;
}

void TrajectoryPlanner::checkTrajectorySingularity() {
    // 1.
    const int32_t t = pathInput.pathType;
    if (execResult.motion_mode != plan::kCartesianResult || blendStage == STAGE_SINGULARITY ||
        t == v::tpl::PATH_BSPLINE || t == plan::kPathNoSingularityLookAhead ||
        headBlendInput.blendType == plan::kBlendJointJoint)
        return;
    // Nothing to search with, or the look-ahead is not bound to this move
    // yet (its segment has not planned).
    if (!solver6 || !singularityInfo || !singularityAvoid || !curTraj || singularityPrecalcPending) return;

    // 2.
    checkpoint(kCheckpointSingularityCheckEnter);
    v::tpl::CmdInputParams run;
    run.cmd = v::tpl::CMD_RUN;
    curTraj->setCmdInputParams(run);

    // 3. The solver classifies flange poses in the base frame: this cycle's
    // command flange, from this cycle's joints.
    v::mbl::Vector6 qRef;
    v::mbl::Vector6 target;
    v::mbl::Vector6 qTarget;
    for (int j = 0; j < kDetourJoints; ++j) {
        qRef[j] = cmdStatePrev.q[j];
        target[j] = originResult.flange_pos[j];
    }
    const bool regular = solver6->check_Target_Type(qRef, target, true, qTarget) == CalcSingularityInfo::kReachable;

    // 4.
    if (!regular && speedOf(cmdState) > kSingularityStandingSpeed) {
        // 5.
        v::tpl::TrajectoryBaseNew* seg = curTraj;
        if (blendTo && curTraj == blendTo.get() && blendTo->getTrajectoryBaseNew())
            seg = blendTo->getTrajectoryBaseNew();
        double passedBefore = 0.0;
        seg->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passedBefore);
        singularityInfo->setTrajectoryBasePointer(seg);
        singularityInfo->updateTrajectoryState(pathInput, motionInput, veloScaleInput, blendInput, postureOption);
        singularityOut.clear();
        singularityOut.pointCount = 1;
        const int r = singularityInfo->calcSingulartiyInfo(cycleTime, qRef, &singularityOut);
        for (int c = 0; c < SingularityOutPut::kColumns; ++c) {
            singularityOut.jointPos[0][c] = cmdStatePrev.q[c];
            singularityOut.jointVel[0][c] = cmdStatePrev.v[c];
            singularityOut.jointAcc[0][c] = cmdStatePrev.a[c];
            singularityOut.tcpPose[0][c] = cmdStateJoint.q[c];
            singularityOut.tcpVel[0][c] = cmdStateJoint.v[c];
            singularityOut.tcpAcc[0][c] = cmdStateJoint.a[c];
        }

        // 6. - 8.
        bool started = false;
        if (r < 0) {
            errorId = kNoticeSingularitySearchFailed;
        } else {
            started = startSingularityDetour();
        }
        if (!started) {
            // The search ran the segment on to its last sample; without a
            // detour the move restarts from where the arm is instead of
            // jumping there.
            double passedAfter = 0.0;
            seg->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passedAfter);
            if (passedAfter != passedBefore) {
                pendingRestore = true;
                singularityPrecalcPending = true;
            }
            // A detour of one point returns before the closing checkpoint.
            if (errorId == kNoticeSingularityTooFewPoints) return;
        }
    }

    // 9.
    checkpoint(kCheckpointSingularityCheckDone);
}

bool TrajectoryPlanner::startSingularityDetour() {
    // 7.
    const uint32_t rows = std::min<uint32_t>(singularityOut.pointCount, SingularityOutPut::kRows);
    if (rows < 2) {
        errorId = kNoticeSingularityTooFewPoints;
        return false;
    }
    singularityAvoid->reset();
    singularityAvoid->setSingularityAvoidType(v::tpl::SingularityAvoid::JointSpline);
    v::tpl::PathInputParams& path = singularityPathInput;
    path.clear();
    path.pathType = v::tpl::PATH_JOINT_SPLINE;
    path.pointsType = 1;
    if (rows == 2) {
        // The end row's speeds belong to the new last point.
        SingularityOutPut& o = singularityOut;
        for (int c = 0; c < SingularityOutPut::kColumns; ++c) {
            const double p0 = o.jointPos[0][c];
            const double d = o.jointPos[1][c] - p0;
            o.jointPos[3][c] = o.jointPos[1][c];
            o.jointVel[3][c] = o.jointVel[1][c];
            o.jointAcc[3][c] = o.jointAcc[1][c];
            o.jointPos[1][c] = p0 + d / 3.0;
            o.jointPos[2][c] = p0 + 2.0 * d / 3.0;
            for (int k = 1; k <= 2; ++k) {
                o.jointVel[k][c] = 0.0;
                o.jointAcc[k][c] = 0.0;
            }
        }
        o.pointCount = kExpandedPoints;
    }
    const int n = static_cast<int>(std::min<uint32_t>(singularityOut.pointCount, SingularityOutPut::kRows));
    path.pointCount = n;
    for (int k = 0; k < n; ++k) {
        for (int c = 0; c < SingularityOutPut::kColumns; ++c) path.points[c][k] = singularityOut.jointPos[k][c];
        for (int c = 0; c < SingularityOutPut::kColumns; ++c) path.eaxisPoints[c][k] = cmdStatePrev.q_eaxis[c];
    }

    // 8.
    if (!setSingularityMotion(false)) {
        errorId = kNoticeSingularityTooFewPoints;
        return false;
    }
    singularityAvoid->setDefaultMotionParams(curDefaultJointMotion);
    singularityAvoid->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    singularityAvoid->setPathInputParams(singularityPathInput);
    singularityAvoid->setMotionParams(singularityMotionInput);
    singularityAvoid->setVeloScaleInputParams(veloScaleInput);
    singularityAvoid->setCycleTime(cycleTime, cycleTime, CalcSingularityInfo::kMinCycle);
    singularityAvoid->setCmdInputParams(v::tpl::CMD_RUN);
    singularityAvoid->excute();
    stageRequest = STAGE_SINGULARITY;
    ++singularityDetours;
    return true;
}

bool TrajectoryPlanner::setSingularityMotion(bool fromRest) {
    const SingularityOutPut& o = singularityOut;
    const int n = static_cast<int>(std::min<uint32_t>(o.pointCount, SingularityOutPut::kRows));
    if (n < 1) return false;
    v::tpl::MotionInputParams& m = singularityMotionInput;
    m.clear();
    m.axis_count = kDetourJoints;
    const double user = veloScaleInput.userScale;
    for (int j = 0; j < kDetourJoints; ++j) {
        v::tpl::SingleMotionInput& in = m.input[j];
        const double limit = jointLimit.maxVel[j];
        double largest = 0.0;
        for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(o.jointVel[k][j]));
        double peak;
        if (fromRest) {
            in.v0 = 0.0;
            in.a0 = 0.0;
            peak = largest > 0.0 ? std::max(largest, kSingularityDetourSpeedShare * limit) : largest;
        } else {
            in.v0 = cmdStatePrev.v[j];
            in.a0 = cmdStatePrev.a[j];
            // A held override (ratio 0) is the segment's business; the cap
            // stays that of the full speed then.
            const double ratio = user > 0.0 ? user : 1.0;
            peak = std::min(largest, kSingularityDetourSpeedShare * limit * ratio);
        }
        // The way points' own speeds near the singularity can be far above
        // what the joint may do: never above its limit.
        if (limit > 0.0) peak = std::min(peak, limit);
        in.v1 = o.jointVel[n - 1][j];
        in.a1 = o.jointAcc[n - 1][j];
        const double current = fromRest ? std::fabs(cmdStatePrev.v[j]) : std::fabs(in.v0);
        in.vmax = std::max({std::fabs(in.v1), current, peak});
        in.amax = jointLimit.maxAcc[j];
        in.jmax = jointLimit.maxJerk[j];
        in.p0 = o.jointPos[0][j];
        in.p1 = o.jointPos[n - 1][j];
        // A joint that moves needs a speed to be timed with; without one
        // the spline would leave it unbounded.
        if (!(in.vmax > 0.0)) {
            bool moves = false;
            for (int k = 1; k < n; ++k)
                if (o.jointPos[k][j] != o.jointPos[0][j]) moves = true;
            if (moves) {
                if (!(limit > 0.0)) return false;
                in.vmax = kSingularityDetourSpeedShare * limit;
            }
        }
    }
    return true;
}

// ---- stage 2 ----

void TrajectoryPlanner::excuteSingularityPlan() {
    // 1.
    checkpoint(kCheckpointSingularityStageEnter);
    execResult.motion_mode = plan::kJointResult;
    jointSpaceState = true;
    const double user = veloScaleInput.userScale;
    veloScaleInput.lookAheadScale = 1.0;
    veloScaleInput.limitScale = 1.0;
    veloScaleInput.targetScale = user;
    veloScaleInput.appliedScale = user;
    startVeloScale = user;
    if (!singularityAvoid) {
        errorId = kErrStepUnsupported;
        execState = EXEC_ERROR;
        checkpoint(kCheckpointSingularityStageDone);
        return;
    }

    // 2.
    if (cmdInput.cmd == v::tpl::CMD_REPLAN) {
        cmdInput.cmd = v::tpl::CMD_RUN;
    } else if (cmdInput.cmd == v::tpl::CMD_RESUME && singularityAvoid->getInterpStateStatus() == v::tpl::SEG_PAUSED) {
        if (setSingularityMotion(true)) singularityAvoid->setMotionParams(singularityMotionInput);
    }

    // 3.
    singularityAvoid->setCmdInputParams(cmdInput.cmd);
    singularityAvoid->setVeloScaleInputParams(veloScaleInput);
    singularityAvoid->excute();

    // 4.
    if (updateSingularityAvoidStateStatus() == EXEC_ERROR) {
        feedbackError();
        // The interrupted segment has no error of its own: the detour's
        // is the one to report.
        v::tpl::TrajectoryBaseNew* seg = singularityAvoid->activeTrajectory;
        const int detourError = seg ? seg->getError() : 0;
        if (detourError != 0) errorId = detourError;
        if (errorCategory(errorId) != kErrCategoryFailure) errorId = kErrSingularityAvoidFailed;
        checkpoint(kCheckpointSingularityStageDone);
        return;
    }

    // 5.
    singularityAvoid->getInterpState(&cmdState);

    // 6.
    const int s = singularityAvoid->getInterpStateStatus();
    const bool finished = s == v::tpl::SEG_FINISHED;
    const bool toEnd = singularityOut.endsAtRest;
    if (cmdInput.cmd == v::tpl::CMD_STOP && finished) {
        stageRequest = STAGE_FINISHING;
        if (curTraj) curTraj->reset();
    } else if (finished && lastStage == STAGE_NO_BLEND) {
        if (!toEnd) {
            pendingRestore = true;
            // The move restarts from the detour's end: the look-ahead binds
            // to the restarted path before its next search.
            singularityPrecalcPending = true;
            stageRequest = STAGE_NO_BLEND;
        } else if (blendPrepState >= PREP_PRE_BEZIER_PLANNED) {
            pendingBlendStage = true;
        } else if (blendInput.blendEnabled && blendPrepState >= PREP_NEXT_RECEIVED) {
            blendCancel = true;
        } else {
            stageRequest = STAGE_FINISHING;
        }
    } else if (finished && lastStage == STAGE_BLEND) {
        if (!toEnd) {
            pendingRestore = true;
            singularityPrecalcPending = true;
            stageRequest = STAGE_BLEND;
        } else {
            pendingNextTarget = true;
        }
    }

    // 7.
    checkpoint(kCheckpointSingularityStageDone);
}

int TrajectoryPlanner::updateSingularityAvoidStateStatus() {
    const int s = singularityAvoid ? singularityAvoid->getInterpStateStatus() : v::tpl::SEG_IDLE;
    if (execState != EXEC_FINISHED && execState != EXEC_ERROR && s <= kLastMappedStatus) {
        switch (s) {
            case v::tpl::SEG_IDLE: execState = EXEC_IDLE; break;
            case v::tpl::SEG_PAUSED: execState = EXEC_PAUSED; break;
            case v::tpl::SEG_ERROR: execState = EXEC_ERROR; break;
            default: execState = EXEC_RUNNING; break;
        }
    }
    logInfo.traj_state_status = s;
    logInfo.traj_blend_state = blendStage;
    logInfo.traj_no_blend_sub_state = blendPrepState;
    logInfo.traj_plan_state = execState;
    return execState;
}

void TrajectoryPlanner::refreshSingularityStart() {
    if (singularityAvoid) singularityAvoid->setPathInputParams(singularityPathInput);
}

}  // namespace rtl
}  // namespace v
