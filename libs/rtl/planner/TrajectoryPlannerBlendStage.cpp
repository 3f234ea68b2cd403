// The planner's stage plans while a blend runs: each cycle steps the blend
// segment that the blend-stage entry installed (Bezier blend, joint-joint
// blend, B-spline blend), reads the cycle's state, feeds the trajectory
// shaper and decides when the blend is over: the switch to the next move or,
// at the end of a stop or of the path, the finishing stage. Runs every 4 ms
// on the planning thread; allocates nothing (the shaper's path record is
// built on the stack only on a hand-over cycle).
#include <algorithm>
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::common::kRotationAxes;

using v::mbl::Vector10;
using v::mbl::Vector3;

// Look-ahead horizon of the blend segments (cycles).
constexpr int kBlendLookAhead = 30;

// A stopping blend counts as at rest below these on its first axis (Bezier
// kinds), or once the step has ramped below kRestStepShare of the cycle.
constexpr double kStoppedBlendSpeed = 0.1;
constexpr double kStoppedBlendAcc = 5.0;
constexpr double kRestStepShare = 0.03;

Vector3 orientationPart(const Vector10& v) { return {v[kFirstAngle], v[kFirstAngle + 1], v[kFirstAngle + 2]}; }

// Pause, resume and speed ramp of the interpolation step (the blend segments
// are stepped by bSplineStep ms per cycle). A halted blend resumes at the
// speed ratio that keeps it within the TCP speed limit.
void rampBlendStep(TrajectoryPlanner& p) {
    const int32_t cmd = p.cmdInput.cmd;
    if (plan::pauseLike(cmd)) {
        p.bSplineStepTarget = 0.0;
    } else if ((cmd == v::tpl::CMD_RESUME || cmd == v::tpl::CMD_REPLAN) &&
               p.curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED) {
        for (auto& f : p.msFilters) f.init(0.0);
        p.bSplineStepTarget = plan::kMsPerSecond * p.cycleTime;
        v::tpl::MotionInputParams planned;
        p.curTraj->getMotionIn(&planned);
        const double vmax = std::fabs(planned.input[v::tpl::kPathAxis].vmax);
        double r = p.veloScaleInput.userScale;
        if (vmax > 0.0) r = std::min(p.cartLimit.maxLinVel / (vmax / p.startVeloScale), r);
        if (r / p.startVeloScale < 1.0) p.bSplineStepTarget = plan::kMsPerSecond * p.cycleTime * r / p.startVeloScale;
        p.cmdInput.cmd = v::tpl::CMD_REPLAN;
        p.veloScaleInput.limitScale = r;
        p.veloScaleInput.appliedScale = r;
    }
}

bool shaperDrained(const TrajectoryPlanner& p) {
    return !p.trajShaperOn || p.trajShaper->bFinished() || p.shaperWaitCount * p.cycleTime > p.shaperFinishDelay;
}

}  // namespace

// ---- Bezier blend ----

void TrajectoryPlanner::excuteBlendStagePlan() {
    // 1., 2.
    checkpoint(kCheckpointBlendStageEnter);
    jointSpaceState = false;

    // 3., 4.
    rampBlendStep(*this);
    const bool stepping = !weaveHold || plan::pauseLike(cmdInput.cmd);
    if (stepping) {
        // 5. - 7.
        filterBSplineStep();
        blendStageInput = headBlendInput;
        ikSeedJoints = cmdStatePrev.q;
        curTraj->setCmdInputParams(cmdInput);
        curTraj->setTrajCoordInfo(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                  trajCoordinate[TRAJ_FRAME_BASE]);
        curTraj->setBlendInputParams(blendStageInput);
        curTraj->excute();

        // 8.
        curTraj->lookAhead.clear();
        curTraj->lookAheadRunInterp(&curTraj->lookAhead, 0, kBlendLookAhead);

        // 9.
        if (shaperParamsChanged && trajShaperOn) {
            replanPathInput = pathInput;
            handOverToShaper(headBlendInput.blendType, true);
        }

        // 10.
        execState = updateCurTrajStateStatus();
        curTraj->updateTrajectoryState();
    }

    // 11.
    if (execState == EXEC_ERROR) {
        feedbackError();
        checkpoint(kCheckpointBlendStageDone);
        return;
    }

    // 12. The orientation filter of the no-blend stage.
    curTraj->getInterpState(&cmdState);
    oriConstraint->setCycleTime(cycleTime);
    oriConstraint->setPostureOpt(postureOption);
    oriConstraint->setPausecmd(oriPauseCmd);
    Vector3 rpy = orientationPart(cmdState.q);
    Vector3 rpyVelo = orientationPart(cmdState.v);
    Vector3 rpyAcc = orientationPart(cmdState.a);
    oriConstraint->calcTrajectoryOri(static_cast<v::tpl::PathType>(pathInput.pathType), rpy, rpyVelo, rpyAcc);
    for (int k = 0; k < kRotationAxes; ++k) {
        cmdState.q[kFirstAngle + k] = rpy[k];
        cmdState.v[kFirstAngle + k] = rpyVelo[k];
        cmdState.a[kFirstAngle + k] = rpyAcc[k];
    }

    // 13. - 15.
    if (stepping) {
        curTraj->getlookAheadResult(lookAheadResult);
        if (trajShaperOn) shapeCycleOutput(true, true);
        if (cmdInput.cmd == v::tpl::CMD_REPLAN) cmdInput.cmd = v::tpl::CMD_RUN;

        if (curTraj->getInterpStateStatus() == v::tpl::SEG_FINISHED) {
            trajPid->reset();
            v::tpl::InterpOutputParams interp;
            curTraj->getCurTrajInterpValues(&interp);
            const int32_t endKind = blendInput.blendType;
            // A blend with a joint move on either side ends in joint space:
            // the orientation filter restarts from the blend's end.
            if (plan::jointSideBlend(endKind)) {
                oriConstraint->setStartPosture(orientationPart(cmdState.q), orientationPart(cmdState.v),
                                               orientationPart(cmdState.a));
            }
            if (cmdInput.cmd != v::tpl::CMD_STOP) {
                pendingNextTarget = true;
            } else {
                // A stop that ends with the blend: at rest the move finishes
                // once the shaper has drained, still moving it goes on into
                // the next move.
                bool atRest = false;
                if (headBlendInput.blendType < plan::kBlendJointJoint) {
                    const v::tpl::SingleInterpOutput& first = interp.output[v::tpl::kPathAxis];
                    atRest = std::fabs(first.velocity) < kStoppedBlendSpeed &&
                             std::fabs(first.acceleration) < kStoppedBlendAcc;
                } else {
                    atRest = kRestStepShare * cycleTime > plan::kSecondsPerMs * bSplineStep;
                }
                if (!atRest) {
                    pendingNextTarget = true;
                } else if (shaperDrained(*this)) {
                    stageRequest = STAGE_FINISHING;
                    curTraj->reset();
                }
            }
        }
    }

    // 16.
    checkpoint(kCheckpointBlendStageDone);
}

// ---- joint-joint and B-spline blends ----

void TrajectoryPlanner::excuteJJBlendStagePlan() { stepDecoratorBlendStage(true); }

// The running segment and the next spline's segment step side by side under
// bSplineBlend; the blend is over when the running segment completes.
void TrajectoryPlanner::excuteBSplineBlendStagePlan() { stepDecoratorBlendStage(false); }

void TrajectoryPlanner::stepDecoratorBlendStage(bool jointSpace) {
    // 1. - 3.
    checkpoint(kCheckpointJointBlendStageEnter);
    jointSpaceState = jointSpace;
    rampBlendStep(*this);
    filterBSplineStep();

    // 4. - 7.
    curTraj->setCmdInputParams(cmdInput);
    curTraj->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    curTraj->setMotionParams(motionInput);
    curTraj->setTrajCoordInfo(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                              trajCoordinate[TRAJ_FRAME_BASE]);
    const int before = curTraj->getInterpStateStatus();
    const bool halted = before == v::tpl::SEG_PAUSED || before == v::tpl::SEG_FINISHED;
    if (!halted) curTraj->excute();
    curTraj->getInterpState(&cmdState);
    curTraj->lookAhead.clear();
    curTraj->lookAheadRunInterp(&curTraj->lookAhead, 0, kBlendLookAhead);
    curTraj->updateTrajectoryState();

    // 8. A halted or finished blend holds its position.
    const int status = curTraj->getInterpStateStatus();
    if (status == v::tpl::SEG_PAUSED || status == v::tpl::SEG_FINISHED) {
        cmdState.v = Vector10();
        cmdState.a = Vector10();
    }

    // 9. - 11.
    execState = updateCurTrajStateStatus();
    curTraj->getlookAheadResult(lookAheadResult);
    pendingNextTarget = false;
    if (shaperParamsChanged && trajShaperOn) handOverToShaper(plan::kBlendJointJoint, false);
    if (trajShaperOn) shapeCycleOutput();

    // 12., 13.
    if (curTraj->isInterpCompleted()) pendingNextTarget = true;
    if (status == v::tpl::SEG_FINISHED) {
        trajPid->reset();
        if (shaperDrained(*this)) {
            stageRequest = STAGE_FINISHING;
            curTraj->reset();
        }
    }

    // 14.
    checkpoint(kCheckpointJointBlendStageDone);
}

}  // namespace rtl
}  // namespace v
