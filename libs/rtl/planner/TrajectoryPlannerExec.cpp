// The planner's cycle: transition requests, the blend stage machine, the
// stage bodies, the per-cycle services and the cycle's bookkeeping. Runs
// every 4 ms on the planning thread; allocates nothing.
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

namespace {

// Returned by a stage body that lets the cycle go on to the common tail.
constexpr int kContinueCycle = -1;
// Results of excute.
constexpr int kCycleDone = 0;
// A stopped cycle returns before endOfCycle, so transitionDone, firstCycle and elapsedTime keep
// their values into the next cycle.
constexpr int kCycleStopped = 1;
// Returned by the common tail for errors that show up once compensation, weaving and inverse
// kinematics have run. Errors found earlier come back as kCycleDone or kCycleStopped.
constexpr int kCycleFailed = 2;

// A limit that moves by no more than this is only copied, not re-planned.
constexpr double kLimitChangeBound = 0.001;
// Arm joints whose speed limits are compared.
using v::common::kArmJoints;
// Axes copied into the diagnosis snapshot by the Bezier blend stage.
constexpr int kBlendDiagnosisAxes = 4;
// Values of one interpolation input in the snapshot.
constexpr int kInterpInputValues = 11;

void zeroVelAcc(v::mbl::Vector6& vel, v::mbl::Vector6& acc) {
    vel = v::mbl::Vector6();
    acc = v::mbl::Vector6();
}

}  // namespace

// A pending transition runs first, so the stage table, the limit comparison and the stage body
// already see the move it switched to. kCycleDone is no proof of success: it is also returned with
// no active move and by stage bodies that left execState at EXEC_ERROR, so execState has to be
// read as well.
int TrajectoryPlanner::excute() {
    // A.
    if (!trajActive || !curTraj) return kCycleDone;
    shaperIkJointsValid = false;
    // A notice lasts until the next active cycle. Other codes stay in errorId and are seen again
    // by the category checks below.
    if (isNotice(errorId)) errorId = 0;

    // B.
    if (runPendingTransition()) return kCycleStopped;

    // C.
    blendCancelReason = 0;
    // Keeps the stage that was running before singularity avoidance. While avoidance runs the
    // value is left alone, so it can still be told where to return to.
    if (blendStage != STAGE_SINGULARITY) lastStage = blendStage;
    const int32_t cmd = cmdInput.cmd;
    if ((cmd == v::tpl::CMD_RESUME || cmd == v::tpl::CMD_REPLAN) && curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED)
        resumeFromPause = true;
    // The row is the requested stage, the column the current one. The stage bodies write
    // stageRequest after this lookup, so their request takes effect in the next cycle.
    blendStage = stageTable[stageRequest][blendStage];

    // D.
    pushLimitChange();

    // E.
    int result = kContinueCycle;
    switch (blendStage) {
        case STAGE_NO_BLEND: result = noBlendStage(); break;
        case STAGE_BLEND: result = blendStageBody(); break;
        case STAGE_SINGULARITY: excuteSingularityPlan(); break;
        // The finishing stage fills the result itself and bypasses the common tail: no
        // compensation, inverse kinematics or endOfCycle runs in these cycles.
        case STAGE_FINISHING: finishingStage(); return kCycleDone;
        default: break;
    }
    if (result != kContinueCycle) return result;

    // F, G.
    return commonTail();
}

// At most one transition runs per cycle, in the order blend, next target, cancelled blend,
// restore. Requests lower in the order keep their flags and wait for a later cycle. transitionDone
// tells pushLimitChange to leave this cycle alone and is cleared in endOfCycle.
bool TrajectoryPlanner::runPendingTransition() {
    if (pendingBlendStage) {
        pendingBlendStage = false;
        transitionDone = true;
        gotoBlendStage();
        if (errorCategory(errorId) == kErrCategoryFailure) {
            execState = EXEC_ERROR;
            return true;
        }
    } else if (pendingNextTarget) {
        transitionDone = true;
        gotoNextTarget();
    } else if (blendCancel) {
        transitionDone = true;
        gotoNextTargetOfCancelBlend();
        blendCancel = false;
    } else if (pendingRestore) {
        pendingRestore = false;
        transitionDone = true;
        gotoRestoreCurrentTrajectory();
    }
    return false;
}

// Compares the limits with those last applied and replans the running move when one has really
// changed. A joint limit going from 1.0 to 1.0005 is only copied; one going from 1.0 to 1.5 causes
// a replan. The early returns leave the applied limits untouched, so a change that arrives during
// a transition is still found afterwards.
void TrajectoryPlanner::pushLimitChange() {
    const int32_t t = pathInput.pathType;
    const bool running = curTraj->getInterpStateStatus() > v::tpl::SEG_PLANNING;
    bool changed = false;
    if (jointSpaceState) {
        if (t == v::tpl::PATH_JOINT_REPLAY || t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_JOINT_TIMED_REPLAY ||
            transitionDone || !running)
            return;
        for (int j = 0; j < kArmJoints; ++j)
            if (std::fabs(jointLimit.maxVel[j] - appliedJointLimit.maxVel[j]) > kLimitChangeBound) changed = true;
    } else {
        if (blendStage != STAGE_NO_BLEND || t == v::tpl::PATH_BSPLINE || transitionDone || !running) return;
        changed = std::fabs(cartLimit.maxLinVel - appliedCartLimit.maxLinVel) > kLimitChangeBound;
    }

    if (changed) {
        if (cmdInput.cmd != v::tpl::CMD_REPLAN) updateMotionLawWithCurState();
        curTraj->setPathInputParams(pathInput);
        curTraj->setMotionParams(motionInput);
        // A pause-like command is kept, so that a new limit cannot turn a requested stop back into
        // motion.
        if (!plan::pauseLike(cmdInput.cmd)) cmdInput.cmd = v::tpl::CMD_REPLAN;
        // Has to precede the hand-over on the next line, or the segment would replan with the old
        // look-ahead scale.
        veloScaleInput.lookAheadScale = 1.0;
        curTraj->setVeloScaleInputParams(veloScaleInput);
        curTraj->setCmdInputParams(cmdInput);
        curTraj->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
    }
    // Copying after the comparison makes one change trigger one replan. In Cartesian space only
    // the linear speed is copied, because only that is compared.
    if (jointSpaceState) {
        appliedJointLimit = jointLimit;
    } else {
        appliedCartLimit.maxLinVel = cartLimit.maxLinVel;
    }
}

// ---- stage 0 ----

int TrajectoryPlanner::noBlendStage() {
    disposeSignalFromUser();
    excuteNoBlendStagePlan();
    // This return skips the common tail, which otherwise copies execState, so originExecState is
    // set here.
    if (execState == EXEC_ERROR) {
        originExecState = EXEC_ERROR;
        return kCycleDone;
    }
    // Without blending, decideEndOfMove alone looks for the end of the move. With blending, the
    // preparation below also chooses between the blend, the unblended switch and the end.
    if (!blendInput.blendEnabled) {
        decideEndOfMove();
        return kContinueCycle;
    }

    prepareBlendWhileRunning();
    replanCanceled = curTraj->isReplanCanceled();
    const int category = errorCategory(errorId);
    if (category == kErrCategoryNothingToPlan || category == kErrCategoryFailure) return kCycleStopped;
    copyAxisDiagnosis(1, true);
    return kContinueCycle;
}

// Requests the finishing stage once the segment is finished and the shaper has run out, or has
// been waited for long enough. With a cycleTime of 0.004 and a shaperFinishDelay of 0.05, 12
// waiting cycles give 0.048 and the 13th gives 0.052, which ends the wait.
void TrajectoryPlanner::decideEndOfMove() {
    const bool held = weaveHold && !plan::pauseLike(cmdInput.cmd);
    if (curTraj->getInterpStateStatus() == v::tpl::SEG_FINISHED) {
        if (pathInput.pathType == v::tpl::PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime) {
            // A timed weave in place ends when its weave says so.
            if (weaveDone) {
                // A pause at the end of the weave reports paused instead of finishing. The request
                // is made in a later cycle, when the pause command is gone and weaveDone still
                // holds.
                if (cmdInput.cmd == v::tpl::CMD_PAUSE) {
                    execState = EXEC_PAUSED;
                } else {
                    stageRequest = STAGE_FINISHING;
                }
            }
        } else {
            const bool shaperDone = trajShaper->bFinished();
            if (shaperDone) {
                finishWaitCycles = 0;
            } else if (!held) {
                // While the weave is held the count neither grows nor resets, so the hold does not
                // use up the shaper's waiting time.
                ++finishWaitCycles;
            }
            if (!trajShaperOn || shaperDone || finishWaitCycles * cycleTime > shaperFinishDelay)
                stageRequest = STAGE_FINISHING;
        }
    } else {
        finishWaitCycles = 0;
    }
    // The status was read before this update, so an end reached here is noticed in the next cycle.
    // A held weave does not advance the segment at all.
    if (!held) curTraj->updateTrajectoryState();
    copyAxisDiagnosis(1, true);
}

// Runs the blend preparation for one cycle. The order is fixed: the segment advances, the distance
// is measured from it, the window is judged by that distance, and only then is the preparation
// state acted on. Moving the measurement later would judge the window by the previous cycle's
// position.
void TrajectoryPlanner::prepareBlendWhileRunning() {
    const int32_t t = pathInput.pathType;
    const bool held = weaveHold && !plan::pauseLike(cmdInput.cmd);

    // 3.1 First cycle of the move that may blend.
    if (!blendPrepStarted) {
        blendPrepStarted = true;
        // The key points a blend is prepared from: the move's target, and
        // an arc's end.
        for (int c = 0; c < kJointSlots; ++c) {
            curKeyPoses[plan::kKeyTarget][c] = pathInput.points[c][plan::kTargetWayPoint];
            curKeyEAxis[plan::kKeyTarget][c] = pathInput.eaxisPoints[c][plan::kTargetWayPoint];
            if (plan::isArc(prevPathType)) {
                curKeyPoses[plan::kKeyArcEnd][c] = pathInput.points[c][plan::kArcEndWayPoint];
                curKeyEAxis[plan::kKeyArcEnd][c] = pathInput.eaxisPoints[c][plan::kArcEndWayPoint];
            }
        }
        // calDistanceHasGone reads this axis for joint moves, so it has to be set before the first
        // measurement below.
        headLeadAxis = curTraj->getCurLeadAxis();
        firstCalculatePathLength();
        fireBlendPrepEvent(PREP_EVENT_START);
    }

    // 3.2 - 3.5
    if (!held) curTraj->updateTrajectoryState();
    calDistanceHasGone();
    if (blendPrepState == PREP_PRE_BEZIER_PLANNED) {
        // If the replan for the planned blend was cancelled and too little path is left, the blend
        // is given up with a notice. With a length of 100, a blend radius of 20 and a
        // minBlendRadius of 1, this happens beyond 79; before that the blend begins.
        if (curTraj->isReplanCanceled() &&
            distanceGone > curPathLength - headBlendInput.blendRadius - minBlendRadius) {
            blendCancelReason = kCancelPreBezierReplanFailed;
            errorId = kNoticePreBezierReplanFailed;
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
        } else if (blendPrepState == PREP_PRE_BEZIER_PLANNED) {
            fireBlendPrepEvent(PREP_EVENT_BLEND_BEGIN);
        }
    }
    updateTrajStateBaseOnBlendPoint();
    preCalcTailBlendInfo();

    // 3.6 Preparation by path type and preparation state.
    if (t == v::tpl::PATH_JOINT_SPLINE) {
        // Joint splines leave here: neither the cancel recovery nor the Bezier preparation below
        // applies to them.
        prevBlendPrepState = blendPrepState;
        checkJointSplineEnd();
        return;
    }
    const bool splineBlend = t == v::tpl::PATH_BSPLINE && blendInput.blendOption;
    int32_t s = blendPrepState;
    if (s == PREP_PRE_BEZIER_DUE && !splineBlend) {
        excutePreBezierPlan();
        // Planning can move the preparation state, so it is read again before the idle check.
        s = blendPrepState;
    }
    // Idle now, but not in the remembered state, means the preparation was cancelled since it was
    // last recorded. prevBlendPrepState serves as that memory.
    if (s == PREP_IDLE) {
        // Cancel check: a blend that was prepared is given up.
        if (prevBlendPrepState > PREP_NEXT_RECEIVED && !blendTo->getBlendCancel()) {
            blendTo->setBlendCancel(true);
            blendTo->updateTrajectoryLength();
        }
        // While paused the recovery waits for the first cycle after it.
        if (prevBlendPrepState != PREP_IDLE && cmdInput.cmd != v::tpl::CMD_PAUSE) {
            cancelBlendAndRecoveryTraj();
            if (prevBlendPrepState > PREP_NEXT_RECEIVED) cmdInput.cmd = v::tpl::CMD_REPLAN;
            // Forgetting the old state makes the recovery run once. During a pause this line is
            // not reached, so the cancellation stays remembered until the pause ends.
            prevBlendPrepState = PREP_IDLE;
        }
    } else {
        prevBlendPrepState = s;
    }
    // The end of the segment decides between the blend, the unblended
    // switch and the end of the move, also after a cancelled blend.
    if (t == v::tpl::PATH_BSPLINE && blendInput.blendOption) {
        prepareSplineBlendPlan();
    } else {
        prepareBezierPlan();
    }
}

void TrajectoryPlanner::checkJointSplineEnd() {
    if (curTraj->getInterpStateStatus() != v::tpl::SEG_FINISHED) {
        finishWaitCycles = 0;
        return;
    }
    const bool shaperDone = trajShaper->bFinished();
    finishWaitCycles = shaperDone ? 0 : finishWaitCycles + 1;
    if (!trajShaperOn || shaperDone || finishWaitCycles * cycleTime > shaperFinishDelay) {
        // A next move whose join was given up starts from the spline's end,
        // as after any given-up blend; only a spline without one finishes.
        if (nextMoveReceived && !pendingBlendStage) {
            // The flag is picked up by runPendingTransition in the next cycle, which then switches
            // to the next move without a blend.
            blendCancel = true;
        } else {
            stageRequest = STAGE_FINISHING;
        }
    }
}

// ---- stage 1 ----

int TrajectoryPlanner::blendStageBody() {
    // The blend type is tested before the path type, so the spline branch further down is reached
    // only when the blend is neither joint-joint nor B-spline.
    if (blendType == plan::kBlendJointJoint) {
        excuteJJBlendStagePlan();
        if (execState == EXEC_ERROR) {
            originExecState = EXEC_ERROR;
            return kCycleDone;
        }
        copyAxisDiagnosis(1, true);
    } else if (blendType == plan::kBlendBSpline) {
        excuteBSplineBlendStagePlan();
        if (execState == EXEC_ERROR) {
            originExecState = EXEC_ERROR;
            return kCycleDone;
        }
    } else if (pathInput.pathType == v::tpl::PATH_JOINT_SPLINE) {
        jointSpaceState = true;
        excuteNoBlendStagePlan();
        if (execState == EXEC_ERROR) {
            originExecState = EXEC_ERROR;
            return kCycleDone;
        }
        const int32_t passed = sJointTo ? sJointTo->getPassedNrofpoints() : 0;
        distanceGone = passed;
        // Progress on a joint spline is counted in passed points, not in length. With a
        // splineSwitchIndex of 12, the cycle that reports 12 passed points asks for the next
        // target, and the switch is made in the following cycle.
        if (sJointTo && passed >= splineSwitchIndex) pendingNextTarget = true;
    } else {
        excuteBlendStagePlan();
        if (execState == EXEC_ERROR) {
            originExecState = EXEC_ERROR;
            return kCycleDone;
        }
        copyAxisDiagnosis(kBlendDiagnosisAxes, false);
    }
    return kContinueCycle;
}

// ---- stage 3 ----

void TrajectoryPlanner::finishingStage() {
    // Takes two cycles: the first clears the commanded velocities and accelerations, the second
    // reports EXEC_FINISHED and clears trajActive, after which excute returns at its first check.
    // The scales go back to 1.0 so that the scale machine restarts from full speed.
    checkpoint(kCheckpointFinishing);
    veloScaleInput.userScale = 1.0;
    veloScaleInput.lookAheadScale = 1.0;
    veloScaleInput.limitScale = 1.0;
    veloScaleInput.targetScale = 1.0;
    veloScaleInput.appliedScale = 1.0;
    veloScaleMachine->init(veloScaleInput);

    if (!finishingEntered) {
        finishingEntered = true;
        cmdStatePrev.v = v::mbl::Vector10();
        cmdStatePrev.a = v::mbl::Vector10();
        cmdStatePrev.v_eaxis = v::mbl::Vector10();
        cmdStatePrev.a_eaxis = v::mbl::Vector10();
        cmdStateJoint.v = v::mbl::Vector10();
        cmdStateJoint.a = v::mbl::Vector10();
    } else {
        execState = EXEC_FINISHED;
        trajShaper->setFinishState(true);
        trajActive = false;
        offsetStopStarted = false;
        checkpoint(kCheckpointFinished);
    }

    closeLagMeasurement();

    // Only velocities and accelerations are cleared. The positions in the result are not touched
    // here, so the last commanded position stands.
    execResult.joint_vel = v::mbl::Vector10();
    execResult.joint_acc = v::mbl::Vector10();
    zeroVelAcc(execResult.tcp_vel, execResult.tcp_acc);
    zeroVelAcc(execResult.flange_vel, execResult.flange_acc);
    for (EAxisSchemeState& e : execResult.eaxis_states) {
        e.vel = v::mbl::Vector3();
        e.acc = v::mbl::Vector3();
    }
    execResult.tool_frame = trajCoordinate[TRAJ_FRAME_TOOL];
    execResult.wobj_frame = trajCoordinate[TRAJ_FRAME_USER];
    originExecState = execState;
}

// ---- F, G ----

int TrajectoryPlanner::commonTail() {
    // F.1
    if (execState == EXEC_ERROR) {
        // Takes over the segment's own error code before the cycle stops, so errorId names the
        // cause where the segment has one.
        feedbackError();
        originExecState = EXEC_ERROR;
        return kCycleStopped;
    }

    // F.2, F.3
    execPathCompensation();
    excuteWeldWeavePathPlan();
    // Saved before the inverse kinematics and PathVibration change the result. The first cycle has
    // no earlier result of this move, so it is skipped.
    if (pathShaperOn && !firstCycle) shaperHeldResult = execResult;
    IKSolverCycle();
    if (pathShaperOn) PathVibration();
    if (ikErrorOption) adjustSpeedBasePredictResult();
    calcProtectStopVeloScale();
    // Unless seed joints were supplied, the previous commanded joints become the seed.
    if (!useIkSeedJoints)
        for (int j = 0; j < kArmJoints; ++j) ikSeedJoints[j] = cmdStatePrev.q[j];

    // F.4
    if (errorCategory(errorId) == kErrCategoryFailure) execState = EXEC_ERROR;
    if (execState == EXEC_ERROR) {
        originExecState = EXEC_ERROR;
        return kCycleFailed;
    }

    // F.5 The running move's plan inputs follow this cycle's changes.
    const int32_t t = pathInput.pathType;
    // Idle and finished moves have nothing to follow, and singularity avoidance works from its own
    // path input, refreshed below.
    if (execState != EXEC_IDLE && execState != EXEC_FINISHED && blendStage != STAGE_SINGULARITY) {
        updateMotionLawWithCurState();
        if (blendPrepState == PREP_PRE_BEZIER_PLANNED) replanAfterPreBezierTo();
        if (optOn) calOptMotionConstraints(execResult, t, curTraj->getCurLeadAxis(), optConstraints);
        replanWithVeloLookAheadAndUi();
        // The setters come after the updates above, so the segment starts its next cycle with the
        // law, constraints and scales worked out in this one.
        curTraj->setPathInputParams(pathInput);
        curTraj->setMotionParams(motionInput);
        curTraj->setCmdInputParams(cmdInput);
        curTraj->setBlendInputParams(blendInput);
        curTraj->setVeloScaleInputParams(veloScaleInput);

        if (singularityOpt && !optOn && !trajShaperOn && execResult.motion_mode == plan::kCartesianResult &&
            t != v::tpl::PATH_BSPLINE && t != plan::kPathNoSingularityLookAhead &&
            headBlendInput.blendType != plan::kBlendJointJoint) {
            prepareSingularityLookAhead();
            checkTrajectorySingularity();
            if (errorCategory(errorId) == kErrCategoryFailure) {
                execState = EXEC_ERROR;
                originExecState = EXEC_ERROR;
                return kCycleFailed;
            }
        }
    }

    // F.6 Singularity avoidance starts from this cycle's joints.
    if (blendStage == STAGE_SINGULARITY) {
        // excuteSingularityPlan has already run in this cycle, so these start joints serve the
        // next one.
        for (int c = 0; c < kJointSlots; ++c) {
            singularityPathInput.points[c][0] = cmdStatePrev.q[c];
            singularityPathInput.eaxisPoints[c][0] = cmdStatePrev.q_eaxis[c];
        }
        refreshSingularityStart();
    }

    endOfCycle();
    return kCycleDone;
}

void TrajectoryPlanner::endOfCycle() {
    // G.1
    if (startPhase) {
        const int phase = curTraj->getCurrentTrajInterpPhase();
        // Once the segment leaves its acceleration phases the flag drops, and this code does not
        // raise it again.
        startPhase = phase == v::tpl::PHASE_ACC_JERK_UP || phase == v::tpl::PHASE_ACC_CONST ||
                     phase == v::tpl::PHASE_ACC_JERK_DOWN;
    }
    transitionDone = false;

    // G.2 With the override at zero an idle or paused move reports held,
    // unless the user paused it.
    if (veloScaleInvalid &&
        (execState == EXEC_IDLE ||
         (execState == EXEC_PAUSED && lastUserCmd != v::tpl::CMD_PAUSE && lastUserCmd != v::tpl::CMD_PROTECTIVE_PAUSE)))
        execState = EXEC_HELD;

    // G.3, G.4
    firstCycle = false;
    // Time stands still while the weave is held, unless a pause-like command is active.
    if (!(weaveHold && !plan::pauseLike(cmdInput.cmd))) elapsedTime += cycleTime;
    originExecState = execState;
    lastCycleCmd = cmdInput.cmd;

    // G.5 A parked notice never hides an error.
    if (pendingNoticeFlag) {
        pendingNoticeFlag = false;
        // The parked notice is dropped, not kept, when errorId already holds a failure.
        if (errorCategory(errorId) != kErrCategoryFailure) errorId = pendingNoticeId;
        pendingNoticeId = 0;
    }
}

// ---- small operations ----

void TrajectoryPlanner::disposeSignalFromUser() {
    const int32_t c = cmdInput.cmd;
    // Acts on the edge of the resume command: a CMD_RESUME held over many cycles restarts the
    // preparation once, and any other command rearms the latch. A blend that has begun is not
    // restarted.
    if (resumeLatch || c != v::tpl::CMD_RESUME) {
        resumeLatch = c == v::tpl::CMD_RESUME;
    } else {
        resumeLatch = true;
        if (blendPrepState > PREP_IDLE && blendPrepState != PREP_BLEND_BEGUN) fireBlendPrepEvent(PREP_EVENT_START);
        replanMark = 0;
    }
    constexpr int32_t kReplanMarkPaused = 6;
    if (c == v::tpl::CMD_PAUSE || c == v::tpl::CMD_PROTECTIVE_PAUSE) replanMark = kReplanMarkPaused;
}

// The unit depends on the path type: path length for Cartesian paths, travel of the lead axis for
// joint moves, passed points for joint splines. Other types give 0. curPathLength must be in the
// same unit for the comparisons with it to hold.
double TrajectoryPlanner::calDistanceHasGone() {
    distanceGone = 0.0;
    if (!curTraj) return distanceGone;
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_BSPLINE:
        case v::tpl::PATH_LINE_TCP:
        case v::tpl::PATH_FULL_CIRCLE:
            curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &distanceGone);
            break;
        case v::tpl::PATH_JOINT:
        case v::tpl::PATH_JOINT2:
            curTraj->getCurPassedLengthBaseOnIndex(headLeadAxis, &distanceGone);
            break;
        case v::tpl::PATH_JOINT_SPLINE:
            if (sJointTo) distanceGone = sJointTo->getPassedNrofpoints();
            break;
        default:
            break;
    }
    return distanceGone;
}

// Opens the blend window once the move is far enough along. With a length of 200 and a blendRatio
// of 0.5, it opens beyond 100. Joint splines measure back from the end instead: with 20 points and
// a radius of 3, it opens when 18 points are passed.
void TrajectoryPlanner::updateTrajStateBaseOnBlendPoint() {
    checkpoint(kCheckpointBlendPointEnter);
    const double L = curPathLength;
    const double g = distanceGone;
    const double r = blendInput.blendRatio;
    auto openWindow = [this] {
        // A finished or paused move keeps its state, and such cycles are not counted as window
        // cycles.
        if (execState != EXEC_FINISHED && execState != EXEC_PAUSED) {
            execState = EXEC_BLEND_WINDOW;
            ++windowCycles;
        }
    };
    auto windowMissed = [this] {
        blendCancelReason = kCancelNextTooLate;
        errorId = kNoticeWindowMissed;
    };

    if (blendPrepState == PREP_PREPARED) {
        if (pathInput.pathType == v::tpl::PATH_JOINT_SPLINE) {
            if (g > L - headBlendInput.blendRadius) {
                fireBlendPrepEvent(PREP_EVENT_WINDOW);
                if (execState != EXEC_FINISHED && execState != EXEC_PAUSED) execState = EXEC_BLEND_WINDOW;
                return;
            }
            if (blendPrepEvent == PREP_EVENT_CANCEL) windowMissed();
        } else if (g > L - minBlendRadius) {
            // Within a millimetre of the end: too late to blend.
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
            if (g > L * r) {
                fireBlendPrepEvent(PREP_EVENT_WINDOW);
            } else {
                windowMissed();
            }
        } else if (g > L * r) {
            fireBlendPrepEvent(PREP_EVENT_WINDOW);
            openWindow();
        } else if (blendPrepEvent == PREP_EVENT_CANCEL) {
            windowMissed();
        }
    } else if (blendPrepState == PREP_WINDOW_OPEN) {
        openWindow();
    }
    checkpoint(kCheckpointBlendPointDone);
}

void TrajectoryPlanner::packageTrajState(const v::mbl::Vector6& pose, const v::mbl::Vector6& vel,
                                         const v::mbl::Vector6& acc, const v::mbl::Vector10& ePos,
                                         const v::mbl::Vector10& eVel, const v::mbl::Vector10& eAcc,
                                         v::tpl::StateNew& state) {
    // The slots beyond the arm's values are reset first, so nothing from an earlier state remains
    // in them.
    state.q = v::mbl::Vector10();
    state.v = v::mbl::Vector10();
    state.a = v::mbl::Vector10();
    for (int c = 0; c < kArmJoints; ++c) {
        state.q[c] = pose[c];
        state.v[c] = vel[c];
        state.a[c] = acc[c];
    }
    state.q_eaxis = ePos;
    state.v_eaxis = eVel;
    state.a_eaxis = eAcc;
}

int TrajectoryPlanner::updateCurTrajStateStatus() {
    if (!curTraj) return execState;
    const int s = curTraj->getInterpStateStatus();
    curTraj->getCurTrajectoryOutput(&segmentOutput);
    constexpr int kLastMappedState = 7;
    // EXEC_FINISHED and EXEC_ERROR are kept: a segment that still reports running cannot undo
    // them. Segment states above the last mapped one leave execState as it was.
    if (execState != EXEC_FINISHED && execState != EXEC_ERROR && s <= kLastMappedState) {
        switch (s) {
            case v::tpl::SEG_IDLE: execState = EXEC_IDLE; break;
            case v::tpl::SEG_PAUSED: execState = EXEC_PAUSED; break;
            case v::tpl::SEG_ERROR: execState = EXEC_ERROR; break;
            default: execState = EXEC_RUNNING; break;
        }
    }
    originExecState = execState;
    logInfo.traj_state_status = s;
    logInfo.traj_blend_state = blendStage;
    logInfo.traj_no_blend_sub_state = blendPrepState;
    logInfo.traj_plan_state = execState;
    return execState;
}

void TrajectoryPlanner::feedbackError() {
    if (!curTraj) return;
    const int segmentError = curTraj->getError();
    // A segment code of zero does not erase an error already recorded by the planner.
    if (segmentError != 0) errorId = segmentError;
}

// Gives null unless the current error is the unreachable-limits one, a joint spline exists and its
// record shows a refusal. The record belongs to the spline, so the pointer must not outlive it.
const v::tpl::SplineLimitExcess* TrajectoryPlanner::refusedSplineLimits() const {
    if (errorId != v::tpl::sjoint_error::kLimitsUnreachable || !sJointTo) return nullptr;
    const v::tpl::SplineLimitExcess& e = sJointTo->limitExcess();
    return e.refused() ? &e : nullptr;
}

const TrajPlanResult& TrajectoryPlanner::trajOriginExecResult() const { return originResult; }

void TrajectoryPlanner::copyAxisDiagnosis(int axes, bool leadOnly) {
    for (int k = 0; k < axes && k < kLogMotionOutputs; ++k) {
        // With leadOnly each slot would hold the same lead axis, which is why the callers pass one
        // axis in that case.
        const unsigned axis = leadOnly ? curTraj->getCurLeadAxis() : static_cast<unsigned>(k);
        v::tpl::SingleInterpInput in;
        curTraj->getInterpInIndex(axis, &in);
        curTraj->getMotionOutOnIndex(axis, &logInfo.motion_out[k]);
        // Each axis owns a block of 11 values: for k = 2 the block starts at 22 and ends at 32.
        // Readers of the snapshot depend on this spacing and on the order of the values below.
        double* slot = &logInfo.planner_values[kInterpInputValues * k];
        const double values[kInterpInputValues] = {in.p0,   in.p1,   in.v0,     in.v1, in.a0,   in.a1,
                                                   in.amax, in.jmax, in.spare8, in.t0, in.spare10};
        for (int i = 0; i < kInterpInputValues; ++i) slot[i] = values[i];
    }
}

}  // namespace rtl
}  // namespace v
