// The planner's stage plans while a blend runs: each cycle steps the blend
// segment that the blend-stage entry installed (Bezier blend, joint-joint
// blend, B-spline blend), reads the cycle's state, feeds the trajectory
// shaper and decides when the blend is over: the switch to the next move or,
// at the end of a stop or of the path, the finishing stage. Runs every 4 ms
// on the planning thread; allocates nothing (the shaper's path record is
// built on the stack only on a hand-over cycle).
#include <algorithm>
#include <cmath>

#include "rtl/planner/TrajectoryPlanner.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector3;

constexpr int kFirstOri = 3;
constexpr int32_t kJointJointKind = 12;
// Blend kinds whose blend ends in joint space (the orientation filter
// restarts from the blend's end).
constexpr int32_t kFirstJointEndKind = 10;
constexpr int32_t kLastJointEndKind = 14;
// Look-ahead horizon of the blend segments (cycles).
constexpr int kBlendLookAhead = 30;

// Ramp of the interpolation step (ms per s of cycle).
constexpr double kMsPerSecond = 1000.0;
constexpr double kSecondsPerMs = 0.001;
constexpr double kStepFilterWindow = 10.0;
constexpr double kSlowStepShare = 0.01;
constexpr double kFastStepShare = 0.1;
constexpr double kRampedStepFactor = 100.0;
// A stopping blend counts as at rest below these on its first axis (Bezier
// kinds), or once the step has ramped below kRestStepShare of the cycle.
constexpr double kRestSpeed = 0.1;
constexpr double kRestAcc = 5.0;
constexpr double kRestStepShare = 0.03;

Vector3 orientationPart(const Vector10& v) { return {v[kFirstOri], v[kFirstOri + 1], v[kFirstOri + 2]}; }

bool pauseLike(int32_t cmd) {
    return cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_STOP || cmd == v::tpl::CMD_PROTECTIVE_PAUSE;
}

// Pause, resume and speed ramp of the interpolation step (the blend segments
// are stepped by bSplineStep ms per cycle). A halted blend resumes at the
// speed ratio that keeps it within the TCP speed limit.
void rampBlendStep(TrajectoryPlanner& p) {
    const int32_t cmd = p.cmdInput.cmd;
    if (pauseLike(cmd)) {
        p.bSplineStepTarget = 0.0;
    } else if ((cmd == v::tpl::CMD_RESUME || cmd == v::tpl::CMD_REPLAN) &&
               p.curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED) {
        for (auto& f : p.msFilters) f.init(0.0);
        p.bSplineStepTarget = kMsPerSecond * p.cycleTime;
        v::tpl::MotionInputParams planned;
        p.curTraj->getMotionIn(&planned);
        const double vmax = std::fabs(planned.input[v::tpl::kPathAxis].vmax);
        double r = p.veloScaleInput.userScale;
        if (vmax > 0.0) r = std::min(p.cartLimit.maxLinVel / (vmax / p.startVeloScale), r);
        if (r / p.startVeloScale < 1.0) p.bSplineStepTarget = kMsPerSecond * p.cycleTime * r / p.startVeloScale;
        p.cmdInput.cmd = v::tpl::CMD_REPLAN;
        p.veloScaleInput.limitScale = r;
        p.veloScaleInput.appliedScale = r;
    }
}

void filterBlendStep(TrajectoryPlanner& p) {
    const int32_t cmd = p.cmdInput.cmd;
    double first = 0.0;
    p.msFilters[0].averageFilter(kStepFilterWindow, p.bSplineStepTarget, first);
    p.msFilters[1].averageFilter(kStepFilterWindow, first, p.bSplineStep);
    double floor = kSlowStepShare * p.cycleTime;
    if (!pauseLike(cmd) && p.bSplineStep >= kRampedStepFactor * p.cycleTime) floor = kFastStepShare * p.cycleTime;
    p.curTraj->setCycleTime(p.bSplineStep * kSecondsPerMs, p.cycleTime, floor);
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
    const bool stepping = !weaveHold || pauseLike(cmdInput.cmd);
    if (stepping) {
        // 5. - 7.
        filterBlendStep(*this);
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
    for (int k = 0; k < 3; ++k) {
        cmdState.q[kFirstOri + k] = rpy[k];
        cmdState.v[kFirstOri + k] = rpyVelo[k];
        cmdState.a[kFirstOri + k] = rpyAcc[k];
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
            if (endKind >= kFirstJointEndKind && endKind <= kLastJointEndKind) {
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
                if (headBlendInput.blendType < kJointJointKind) {
                    const v::tpl::SingleInterpOutput& first = interp.output[v::tpl::kPathAxis];
                    atRest = std::fabs(first.velocity) < kRestSpeed && std::fabs(first.acceleration) < kRestAcc;
                } else {
                    atRest = kRestStepShare * cycleTime > kSecondsPerMs * bSplineStep;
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
    filterBlendStep(*this);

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
    if (shaperParamsChanged && trajShaperOn) handOverToShaper(kJointJointKind, false);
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
