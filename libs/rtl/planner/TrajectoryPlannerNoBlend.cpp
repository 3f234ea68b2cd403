// The planner's stage plan while no blend runs: steps the active segment by
// one cycle, runs its look-ahead, hands segments to the trajectory shaper
// and reads the cycle's state. Runs every 4 ms; allocates nothing (the
// shaper's path record is built on the stack only on a hand-over cycle).
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

namespace {

using v::tpl::PathType;

using v::common::kArmJoints;
// The limit ratio a too-fast corner leaves at its 70 % and 85 % marks,
// relative to the ratio applied then.
constexpr double kPassSpeedHalving = 0.5;
// Moving-average window of the B-spline step filters (samples).
constexpr double kStepFilterWindow = 10.0;
// Floor of the B-spline interpolation step, as a share of the cycle, while
// pausing or ramping up (slow) and once ramped up (fast).
constexpr double kSlowStepShare = 0.01;
// With a 4 ms cycle the floor is 0.00004 s while slow and 0.0004 s once ramped.
constexpr double kFastStepShare = 0.1;
// The step counts as ramped up from this many ms per second of cycle.
constexpr double kRampedStepFactor = 100.0;
// Last shaper argument of a finished blend segment.
constexpr double kShaperSegmentDone = 1.0;

// Path-type groups of the stage plan.
bool cartesianState(int32_t t) {
    // A type in neither this list nor jointState, such as 3, leaves jointSpaceState as the
    // previous segment set it.
    switch (t) {
        case 1: case 2: case 4: case 9: case 11: case 17: case 21: case 31: return true;
        default: return false;
    }
}
// Besides setting jointSpaceState, this list picks the forward-kinematics path in
// shapeCycleOutput, so a type added here changes both.
bool jointState(int32_t t) {
    switch (t) {
        case 5: case 6: case 7: case 12: case 20: return true;
        default: return false;
    }
}
bool timeOptimalCapable(int32_t t) {
    switch (t) {
        case 1: case 2: case 5: case 9: case 11: case 12: return true;
        default: return false;
    }
}
// Not the same set as cartesianState: 3 is in here and 31 is not, so the two lists cannot stand in
// for each other.
bool cartesianForShaper(int32_t t) {
    switch (t) {
        case 1: case 2: case 3: case 4: case 9: case 11: case 17: case 21: return true;
        default: return false;
    }
}

v::mbl::Vector3 part3(const v::mbl::Vector10& v, int first) { return {v[first], v[first + 1], v[first + 2]}; }

// Overwrites three slots starting at first and leaves the others alone. Nothing checks the range,
// so in a ten-slot vector first may be 7 at most.
void setPart3(v::mbl::Vector10& v, int first, const v::mbl::Vector3& p) {
    for (int k = 0; k < 3; ++k) v[first + k] = p[k];
}

}  // namespace

// Steps 3 to 13 move the segment and are skipped while the weave gate holds; step 14 onwards runs
// on held cycles too and then judges the execState left by an earlier cycle.
void TrajectoryPlanner::excuteNoBlendStagePlan() {
    // 1.
    checkpoint(kCheckpointNoBlendEnter);
    const int32_t t = pathInput.pathType;

    // 2. A weave that holds the move keeps the segment where it is.
    const bool gateHeld = weaveHold && !plan::pauseLike(cmdInput.cmd) && !pendingNextTarget;
    // A pending next target opens the gate even under a weave hold, so the new segment gets its
    // step. The output test at step 17 ignores that flag, so the shaper's result still stays held
    // on such a cycle.
    if (!gateHeld) {
        // 3.
        if (cartesianState(t)) {
            jointSpaceState = false;
        } else if (jointState(t)) {
            jointSpaceState = true;
        }
        // 4.
        if (t == v::tpl::PATH_BSPLINE) rampBSplineStep();

        // 5.
        curTraj->setMotionParams(motionInput);
        curTraj->setCmdInputParams(cmdInput);
        curTraj->setMaxMotionParams(jointLimit, cartLimit, eAxisMaxMotion);
        curTraj->setTrajCoordInfo(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                  trajCoordinate[TRAJ_FRAME_BASE]);

        // 6. A time-optimal move is stepped by the time-optimal step and
        // goes on at 11.
        const bool optimised = (optOn || accOptOn) && timeOptimalCapable(t);
        // This call takes the place of steps 7 to 10, which is why each of them tests optimised
        // again. Steps 11 to 13 are shared by both ways.
        if (optimised) excuteTimeOptimalBranch();
        if (!optimised && t == v::tpl::PATH_BSPLINE && blendInput.speedFlag) curTraj->setConstVeloMove(true);
        if (!optimised) curTraj->excute();

        // 7.
        if (!optimised && curTraj->getInterpStateStatus() == v::tpl::SEG_ERROR) {
            // This exit comes before steps 11 and 12, so pendingNextTarget and shaperParamsChanged
            // keep their values, and cmdState and the history are not refreshed.
            execState = updateCurTrajStateStatus();
            feedbackError();
            return;
        }
        // 8.
        if (!optimised && optReplanOnce && !optReplanDone && !optimisationReplanOnce()) return;
        // 9., 10.
        if (!optimised) runLookAhead();
        // A look-ahead error gives up the blend but not the move: there is no return here, and the
        // cycle goes on with the active segment. The reason and the notice are stored before the
        // event fires, so they are in place for whatever handles it.
        if (!optimised && curTraj->isLookAheadError()) {
            blendCancelReason = kCancelSplineBlendParam;
            errorId = kNoticeSplineBlendParam;
            fireBlendPrepEvent(PREP_EVENT_CANCEL);
        }
        // 11.
        pendingNextTarget = false;
        // 12.
        if (shaperParamsChanged && trajShaperOn) handOverToShaper();

        // 13.
        execState = updateCurTrajStateStatus();
        if (curTraj == blendTo.get() && headBlendInput.blendType != plan::kBlendJointJoint && blendTimeLookAhead) {
            // The blend-time look-ahead: the 70 % and 85 % marks are
            // reported once each; at each, a corner the blend-time check
            // finds too fast halves the limit ratio against the ratio
            // applied now. Switched off, the corner is driven at the speed
            // in force.
            if (blendTo->checkPassQuarterLength() && blendTo->checkBlendTimeSuccessOrNot() != 0)
                veloScaleInput.lookAheadScale = kPassSpeedHalving * veloScaleInput.targetScale;
            // The ratio is taken from targetScale, not from lookAheadScale, so the two marks do
            // not multiply by themselves. With targetScale at 0.8 both marks give 0.4; the second
            // gives 0.2 only if targetScale has itself come down to 0.4 by then.
            if (blendTo->checkPassHalfLength() && blendTo->checkBlendTimeSuccessOrNot() != 0)
                veloScaleInput.lookAheadScale = kPassSpeedHalving * veloScaleInput.targetScale;
        }
    }

    // 14.
    if (execState == EXEC_ERROR) {
        feedbackError();
        checkpoint(kCheckpointNoBlendDone);
        return;
    }

    // 15., 16.
    curTraj->getInterpState(&cmdState);
    oriConstraint->setCycleTime(cycleTime);
    oriConstraint->setPostureOpt(postureOption);
    oriConstraint->setPausecmd(oriPauseCmd);
    v::mbl::Vector3 rpy = part3(cmdState.q, kFirstAngle);
    v::mbl::Vector3 rpyVelo = part3(cmdState.v, kFirstAngle);
    v::mbl::Vector3 rpyAcc = part3(cmdState.a, kFirstAngle);
    oriConstraint->calcTrajectoryOri(static_cast<PathType>(t), rpy, rpyVelo, rpyAcc);
    // The orientation step works on copies of the three angle slots. Writing them back leaves the
    // other slots of q, v and a as the segment delivered them, and it must come before step 17,
    // which shapes from cmdState.
    setPart3(cmdState.q, kFirstAngle, rpy);
    setPart3(cmdState.v, kFirstAngle, rpyVelo);
    setPart3(cmdState.a, kFirstAngle, rpyAcc);

    // 17.
    const bool outputHeld = weaveHold && !plan::pauseLike(cmdInput.cmd);
    if (outputHeld) {
        // Repeats the shaper's present result without feeding it a new sample.
        trajShaperResults[0] = trajShaper->getResult();
    } else if (trajShaperOn) {
        shapeCycleOutput();
    }

    // 18.
    if (!outputHeld) {
        curTraj->getlookAheadResult(lookAheadResult);
        // Row 0 is the oldest sample. The loop must run upwards, since each row takes its
        // successor before that one is overwritten: rows A, B, C become B, C, C, and the new
        // sample then replaces the last. Held cycles skip this, so the history holds no repeated
        // samples from a hold.
        for (int r = 0; r + 1 < kHistoryDepth; ++r) {
            for (int c = 0; c < kJointSlots; ++c) {
                historyPos[r][c] = historyPos[r + 1][c];
                historyEAxis[r][c] = historyEAxis[r + 1][c];
            }
        }
        for (int c = 0; c < kJointSlots; ++c) {
            historyPos[kHistoryDepth - 1][c] = cmdState.q[c];
            historyEAxis[kHistoryDepth - 1][c] = cmdState.q_eaxis[c];
        }
        // A speed change is consumed by one cycle.
        if (cmdInput.cmd == v::tpl::CMD_REPLAN) cmdInput.cmd = v::tpl::CMD_RUN;
    }

    // 19.
    checkpoint(kCheckpointNoBlendDone);
}

// The target is in milliseconds: 0 when pausing and 4 for a 4 ms cycle when resuming. Other
// commands keep the earlier target, and the filters run on each call, so a ramp continues over the
// following cycles.
void TrajectoryPlanner::rampBSplineStep() {
    const int32_t c = cmdInput.cmd;
    if (plan::pauseLike(c)) {
        bSplineStepTarget = 0.0;
    } else if ((c == v::tpl::CMD_RESUME || c == v::tpl::CMD_REPLAN) &&
               curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED) {
        // Starting both filters at zero makes the step grow from standstill. This needs a paused
        // segment; a re-plan during motion leaves the running ramp untouched.
        for (auto& f : msFilters) f.init(0.0);
        bSplineStepTarget = plan::kMsPerSecond * cycleTime;
    }
    filterBSplineStep();
}

// Two averages in series turn a jump of the target into a gradual change of step with softened
// ends, so the spline parameter does not start or stop abruptly.
void TrajectoryPlanner::filterBSplineStep() {
    const int32_t c = cmdInput.cmd;
    double first = 0.0;
    msFilters[0].averageFilter(kStepFilterWindow, bSplineStepTarget, first);
    msFilters[1].averageFilter(kStepFilterWindow, first, bSplineStep);
    double floor = kSlowStepShare * cycleTime;
    // For a 4 ms cycle the threshold is 0.4 ms, exactly the 0.0004 s of the fast floor, so the
    // higher floor comes in without lifting the step. A pause keeps the low floor, which lets the
    // step shrink further.
    if (!plan::pauseLike(c) && bSplineStep >= kRampedStepFactor * cycleTime) floor = kFastStepShare * cycleTime;
    curTraj->setCycleTime(bSplineStep * plan::kSecondsPerMs, cycleTime, floor);
}

// Returns false when the caller must end the cycle at once. The done flag is set before anything
// that can fail, so a failed attempt is not repeated on the next cycle while the flag stands.
bool TrajectoryPlanner::optimisationReplanOnce() {
    if (curTraj->getInterpStateStatus() == v::tpl::SEG_ERROR) return true;
    // 8.1
    optReplanDone = true;
    const int saved = execState;
    execState = updateCurTrajStateStatus();
    if (execState == EXEC_ERROR) {
        feedbackError();
        return false;
    }
    // The status was needed for the error test alone; step 13 determines it afresh after the
    // re-plan.
    execState = saved;
    // 8.2, 8.3
    trajShaperResults[0].status = TrajMotionVibrationControl::kStatusNoSegment;
    curTraj->getInterpState(&cmdState);
    const v::tpl::StateNew prevCopy = cmdStatePrev;
    const v::tpl::StateNew jointCopy = cmdStateJoint;
    const v::tpl::StateNew replanPrevCopy = replanStatePrev;
    const v::tpl::StateNew replanJointCopy = replanStateJoint;
    // 8.4
    IKSolverCycle();
    if (execState == EXEC_ERROR) return false;
    // 8.5, 8.6
    calOptMotionConstraints(execResult, pathInput.pathType, curTraj->getCurLeadAxis(), optConstraints);
    updateMotionLawWithOptCons();
    updateTrajAndExcute(false, 0);
    // Relies on step 11 clearing pendingNextTarget only after this method has run; cleared
    // earlier, the lead axis and time scale of the next segment would not be applied.
    if (pendingNextTarget) curTraj->setLeadAxisDefined(true, nextLeadAxis, tailBlendOutput.timeScale);
    if (pathInput.pathType == v::tpl::PATH_BSPLINE && blendInput.speedFlag) curTraj->setConstVeloMove(true);
    // 8.7 The re-plan leaves no trace in the work states.
    curTraj->excute();
    cmdStatePrev = prevCopy;
    cmdStateJoint = jointCopy;
    replanStatePrev = replanPrevCopy;
    replanStateJoint = replanJointCopy;
    return true;
}

// A B-spline has three cases: with blendOption the record is just emptied, with speedFlag the
// look-ahead runs on the record without clearing it, and with neither the record stays as it was.
// Other path types start from an empty record each time.
void TrajectoryPlanner::runLookAhead() {
    v::tpl::LookAheadResults& own = curTraj->lookAhead;
    if (pathInput.pathType == v::tpl::PATH_BSPLINE) {
        if (blendInput.blendOption) {
            own.clear();
        } else if (blendInput.speedFlag) {
            // The B-spline segment's own record (the same one while it is
            // the active segment).
            if (bSplineTo && curTraj != bSplineTo.get()) own = bSplineTo->lookAhead;
            curTraj->lookAheadRunInterp(&own, 0, kSplineLookAheadHorizon);
        }
        return;
    }
    own.clear();
    curTraj->lookAheadRunInterp(&own, 0, kLookAheadHorizon);
}

// Clearing shaperParamsChanged makes the hand-over happen once per change. recordFirst decides
// whether the vibration parameters reach the shaper before or after the path record. The start
// time kept here is the base for the end time in shapeCycleOutput.
void TrajectoryPlanner::handOverToShaper(int32_t segmentKind, bool recordFirst) {
    // 12.1, 12.2
    shaperSegStartTime = elapsedTime;
    shaperParamsChanged = false;
    auto setParameters = [this] {
        trajShaper->setVibrationParams(shaperFreq, shaperDamping, cycleTime,
                                       TrajMotionVibrationControl::kTwoModeShaper);
        // Read after setVibrationParams so that the delay belongs to the new frequency and
        // damping.
        shaperFinishDelay = trajShaper->getFinishDelayTime();
    };
    if (!recordFirst) setParameters();

    // 12.3
    TrajMotionVibrationControl::PathVector record;
    record.pathInput = pathInput;
    const double* sync = curTraj->getAxisSyncCoef();
    // Without sync coefficients the record keeps the values it was constructed with.
    if (sync)
        for (int i = 0; i < TrajMotionVibrationControl::kSyncAxes; ++i) record.axisSyncCoef[i] = sync[i];
    record.leadAxis = static_cast<uint32_t>(curTraj->getCurLeadAxis());
    record.blendKind = segmentKind;
    record.postureOpt = postureOption;
    for (int c = 0; c < kArmJoints; ++c) {
        record.startPose[c] = startTcpPose[c];
        record.toolFrame[c] = trajCoordinate[TRAJ_FRAME_TOOL][c];
        record.userFrame[c] = trajCoordinate[TRAJ_FRAME_USER][c];
        record.baseFrame[c] = trajCoordinate[TRAJ_FRAME_BASE][c];
    }
    shaperSegKind = segmentKind;
    // Elapsed plus remaining time gives the whole duration even when the hand-over falls in
    // mid-segment: 1.2 passed and 0.8 left make 2.0.
    const double total = curTraj->getCurLeadAxisPassedTime() + curTraj->getCurLeadAxisRemainTime();
    record.totalTime = total;
    record.cmdPathTime = total;
    record.trajDof = static_cast<uint32_t>(curTraj->getTrajDof());
    curTraj->getCurTrajPathLengthBaseOnIndex(v::tpl::kPathAxis, &record.cmdPathLength);
    record.cmdLengthOffset = 0.0;
    record.cmdTimeOffset = 0.0;
    // 12.4
    trajShaper->setPathParams(record, cmdInput);

    if (recordFirst) setParameters();
}

void TrajectoryPlanner::shapeCycleOutput(bool leadAxisLength, bool finishFlag) {
    const int32_t t = pathInput.pathType;
    // 17.1
    double passed = 0.0;
    if (leadAxisLength || jointSpaceState) {
        curTraj->getCurLeadAxisPassedLength(&passed);
    } else {
        curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passed);
    }
    v::mbl::Vector10 pathPos;
    pathPos[0] = passed;
    const int32_t dofNow = static_cast<int32_t>(curTraj->getTrajDof());

    // 17.2 - 17.4
    v::tpl::StateNew w;
    w.q_eaxis = cmdState.q_eaxis;
    v::mbl::Vector10 joints;
    v::mbl::Vector10 cart;
    const v::mbl::Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const v::mbl::Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    const v::mbl::Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    // The shaper gets the sample both as joints and as a Cartesian pose, so whichever is missing
    // is computed here. Without both solvers, or for a type in neither group, the two vectors are
    // passed on as constructed.
    if (solver6 && eAxisSolverCur) {
        if (cartesianForShaper(t)) {
            w.q = cmdState.q;
            eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, true, tool, user, base, w);
            v::mbl::Vector6 seed;
            v::mbl::Vector6 flange;
            for (int c = 0; c < kArmJoints; ++c) {
                // Seeding with the previous state steers the inverse kinematics towards the arm
                // configuration already in use.
                seed[c] = cmdStatePrev.q[c];
                flange[c] = w.q[c];
            }
            solver6->ik(seed, flange, true, shaperIkJoints, false);
            shaperIkJointsValid = true;
            for (int c = 0; c < kArmJoints; ++c) joints[c] = shaperIkJoints[c];
            cart = cmdState.q;
        } else if (jointState(t)) {
            joints = cmdState.q;
            v::mbl::Vector6 q6;
            for (int c = 0; c < kArmJoints; ++c) q6[c] = joints[c];
            v::mbl::Vector6 flange;
            solver6->fk(q6, flange);
            for (int c = 0; c < kArmJoints; ++c) w.q[c] = flange[c];
            // Reverse of the conversion in the Cartesian branch. It acts on w in place, so cart
            // may be taken only afterwards.
            eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, tool, user, base, w);
            cart = w.q;
        }
    }

    // 17.5 - 17.7 The shaped state's previous position stays the one the
    // inverse kinematics left, not the shaper's.
    const v::mbl::Vector10 savedPrev = trajShaperResults[0].extra;
    double u = 0.0;
    // finishFlag takes precedence over the B-spline case: u is then 1 for a finished segment and 0
    // otherwise, even on a spline.
    if (finishFlag) {
        if (curTraj->getInterpStateStatus() == v::tpl::SEG_FINISHED) u = kShaperSegmentDone;
    } else if (t == v::tpl::PATH_BSPLINE) {
        curTraj->getCurLeadAxisPassedLengthDescribedAtU(&u);
    }
    double length = 0.0;
    curTraj->getCurTrajPathLengthBaseOnIndex(v::tpl::kPathAxis, &length);
    const double time = curTraj->getCurTrajPassedTime() + curTraj->getCurLeadAxisRemainTime();
    trajShaper->setCurCmdPathParams(length, time);
    // Recomputed on each shaped cycle, so the end time follows speed changes. A start at 10.0 with
    // 1.5 passed and 0.5 left gives 12.0.
    shaperSegEndTime = shaperSegStartTime + time;
    trajShaperResults[0] = trajShaper->execute(pathPos, joints, cart, cmdState.q_eaxis, w.user_frame, w.base_frame,
                                               static_cast<uint32_t>(dofNow), u);
    trajShaperResults[0].extra = savedPrev;
    // Copied after the saved position is put back, so both entries agree in that field too.
    trajShaperResults[1] = trajShaperResults[0];
}

}  // namespace rtl
}  // namespace v
