// The per-cycle step of the online planner: re-planning, generators,
// set-point, filtering and the end-of-move decision. Nothing here
// allocates.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kdl/Solver6.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "tpl/law/ReachableVelocity.h"

namespace v {
namespace rtl {

namespace {

enum Group : int { kArmGroup = 0, kEAxisGroup = 1, kVirtualGroup = 2 };

bool isStopCommand(int cmd) {
    return cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_STOP || cmd == v::tpl::CMD_PROTECTIVE_PAUSE;
}

bool isPauseCommand(int cmd) { return cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_PROTECTIVE_PAUSE; }

// A joint turning less than this (deg) over a cycle of a Cartesian move
// turns with the inverse kinematics' rounding only: it heads towards no
// bound.
constexpr double kBoundHeadingFloor = 1e-9;

int axesOf(const OnlineMovePlanner6::SpeedParam& p) { return static_cast<int>(p.axisCount); }

// The way (deg) a generator's stop takes an axis at speed `speed` (> 0),
// accelerating by `acc` in its direction, to rest under the limits `amax`
// and `jmax`: an acceleration under way is first brought to zero at the
// jerk limit (the speed then grows by acc^2 / 2J), then the jerk-limited
// stop. Unlimited (not positive) limits stop at once.
double stoppingWay(double speed, double acc, double amax, double jmax) {
    if (!(amax > 0.0) || !(jmax > 0.0)) return 0.0;
    double way = 0.0;
    if (acc > 0.0) {
        const double t = acc / jmax;
        way = speed * t + acc * t * t / 2.0 - jmax * t * t * t / 6.0;
        speed += acc * acc / (2.0 * jmax);
    }
    return way + v::tpl::detail::stopDistance(speed, amax, jmax);
}

}  // namespace

void OnlineMovePlanner6::setJointBounds(const JointBounds& low, const JointBounds& high) {
    boundLow_ = low;
    boundHigh_ = high;
}

bool OnlineMovePlanner6::mustStopAtBound(const v::mbl::Vector10& pos, const v::mbl::Vector10& vel,
                                         const v::mbl::Vector10& acc) const {
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        const double v = vel[i];
        // At rest the way it is asked to go decides.
        const double heading = std::fabs(v) > v::tpl::OnlineSpeedTo::kTolerance ? v : armSpeedParam.targetVel[i];
        if (heading == 0.0) continue;
        const double sign = heading > 0.0 ? 1.0 : -1.0;
        const double bound = sign > 0.0 ? boundHigh_[i] : boundLow_[i];
        if (!std::isfinite(bound)) continue;
        const double speed = std::fabs(v);
        const double towards = sign * acc[i];
        const double amax = motionInput.input[i].amax;
        const double jmax = motionInput.input[i].jmax;
        // The cycle before the stop takes hold: at most the speed and
        // acceleration it has, and the jerk limit's rise.
        const double T = cycleTime;
        const double coast =
            speed * T + std::max(towards, 0.0) * T * T / 2.0 + std::max(jmax, 0.0) * T * T * T / 6.0;
        // And one more cycle's travel kept short of the bound: the drive
        // follows the command's stop with a lag that can carry the joint a
        // little beyond where the command rests, and the safety monitor
        // judges the joint, not the command.
        const double way = sign * (bound - pos[i]) - 2.0 * coast;
        if (!(way > stoppingWay(speed, towards, amax, jmax))) return true;
    }
    return false;
}

bool OnlineMovePlanner6::cartesianMustStopAtBound(const v::mbl::Vector10& vel, const v::mbl::Vector10& acc) {
    bool bounded = false;
    for (int k = 0; k < kArmGeneratorAxes; ++k)
        bounded = bounded || std::isfinite(boundLow_[k]) || std::isfinite(boundHigh_[k]);
    auto* solver = dynamic_cast<v::kdl::Solver6*>(robotSolver);
    if (!bounded || solver == nullptr) return false;
    // The generator's stop keeps its axes on their line: each axis slows in
    // step with the lead, its velocity the same share of its start velocity
    // all along, so one way per unit of velocity w (the velocity, or at
    // rest the target it is asked for) describes the stop of every axis,
    // under the tightest of their limits per unit of w.
    const double tol = v::tpl::OnlineSpeedTo::kTolerance;
    bool moving = false;
    for (int i = 0; i < kArmGeneratorAxes; ++i) moving = moving || std::fabs(vel[i]) > tol;
    v::mbl::Vector6 w;
    int lead = -1;
    double amax = std::numeric_limits<double>::infinity(), jmax = amax;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        w[i] = moving ? vel[i] : armSpeedParam.targetVel[i];
        const double speed = std::fabs(w[i]);
        if (!(speed > tol)) continue;
        if (lead < 0 || speed > std::fabs(w[lead])) lead = i;
        amax = std::min(amax, motionInput.input[i].amax / speed);
        jmax = std::min(jmax, motionInput.input[i].jmax / speed);
    }
    if (lead < 0) return false;
    const double share = moving ? 1.0 : 0.0;
    const double towards = (w[lead] > 0.0 ? acc[lead] : -acc[lead]) / std::fabs(w[lead]);
    // One cycle at the speed and acceleration it has and the jerk limit's
    // rise, then the stop begun there.
    const double T = cycleTime;
    const double coast = share * T + std::max(towards, 0.0) * T * T / 2.0 + std::max(jmax, 0.0) * T * T * T / 6.0;
    // The set-point's displacement adds each cycle's end velocity times the
    // cycle, which over a stop from speed v falls short of the generator's
    // way by v T / 2 (the trapezoid rule's end term).
    const double stop = std::max(stoppingWay(share, towards, amax, jmax) - share * T / 2.0, 0.0);

    // Before the first cycle the start pose is not yet taken.
    const v::mbl::Vector6 taken = cartesianStart(*solver);
    const v::mbl::Vector6 start = firstCycle ? taken : startPose;
    const v::mbl::Vector6 now = firstCycle ? v::mbl::Vector6() : displacement;
    v::mbl::Vector6 reference, qStop, qEnd;
    for (int k = 0; k < kArmGeneratorAxes; ++k) reference[k] = feedbackResult.joint_pos[k];
    // Poses out of reach give no verdict: the set-point's own inverse
    // kinematics reports them.
    if (solver->ik(reference, cartesianFlange(*solver, start, now + w * stop), true, qStop, false) != 0 ||
        solver->ik(reference, cartesianFlange(*solver, start, now + w * (coast + stop)), true, qEnd, false) != 0)
        return false;
    // The joints where a stop begun now ends and where one begun a cycle
    // later ends: their difference is a joint's cycle of travel there, the
    // way it turns. A joint whose later end lies within that travel of the
    // bound it turns towards (or beyond it) stops the move now, which keeps
    // between one and two such travels short of the bound, as a joint move
    // keeps them for the drive's lag.
    for (int k = 0; k < kArmGeneratorAxes; ++k) {
        const double travel = qEnd[k] - qStop[k];
        if (!(std::fabs(travel) > kBoundHeadingFloor)) continue;
        const double sign = travel > 0.0 ? 1.0 : -1.0;
        const double bound = sign > 0.0 ? boundHigh_[k] : boundLow_[k];
        if (!std::isfinite(bound)) continue;
        if (!(sign * (bound - qEnd[k]) > std::fabs(travel))) return true;
    }
    return false;
}

void OnlineMovePlanner6::takeGeneratorState(SpeedParam& param, const v::tpl::OnlineSpeedTo& gen) {
    // Every axis in use, so that no axis jumps back to an older start.
    const int axes = axesOf(param);
    for (int i = 0; i < axes && i < v::tpl::OnlineSpeedTo::kAxes; ++i) {
        param.startPos[i] = gen.m_pos[i];
        param.startVel[i] = gen.m_vel[i];
        param.startAcc[i] = gen.m_acc[i];
        param.startJerk[i] = gen.m_jerk[i];
    }
}

void OnlineMovePlanner6::restart(v::tpl::OnlineSpeedTo& gen, const SpeedParam& param, bool paramsFirst) {
    if (paramsFirst) {
        gen.setMotionParams(param);
        gen.reset();
    } else {
        gen.reset();
        gen.setMotionParams(param);
    }
    gen.setMotionControl(true, false);
}

void OnlineMovePlanner6::stopGenerators() {
    for (v::tpl::OnlineSpeedTo* gen : speedPlanners) gen->setMotionControl(false, true);
}

void OnlineMovePlanner6::resumeGenerators() {
    for (int g = 0; g < kOnlineChannels; ++g) {
        takeGeneratorState(speedParams[g], *speedPlanners[g]);
        restart(*speedPlanners[g], speedParams[g], false);
    }
    speedFactor = appliedSpeedFactor = 1.0;
}

void OnlineMovePlanner6::armTargetsAndLimits(double scale) {
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        const v::tpl::SingleMotionInput& in = motionInput.input[i];
        armSpeedParam.targetVel[i] = in.vmax * scale;
        armSpeedParam.maxAcc[i] = in.amax;
        armSpeedParam.minAcc[i] = -in.amax;
        armSpeedParam.maxJerk[i] = in.jmax;
        armSpeedParam.minJerk[i] = -in.jmax;
    }
}

void OnlineMovePlanner6::schemeTargets(double scale) {
    for (int k = 0; k < eaxisSchemeNum; ++k)
        for (int j = 0; j < kSchemeAxisSlots; ++j)
            eAxisSpeedParam.targetVel[kSchemeAxisSlots * k + j] = eaxisSchemeParams[k].axes[j].motion.vmax * scale;
}

void OnlineMovePlanner6::replanForOverride(double override) {
    for (int g = 0; g < kOnlineChannels; ++g) takeGeneratorState(speedParams[g], *speedPlanners[g]);
    // The factor already applied stays applied: the speed limiting lowers
    // it only relative to the commanded speed.
    const double scale = override * appliedSpeedFactor;
    if (movePathType != ONLINE_PATH_EAXIS_JOG) {
        armTargetsAndLimits(scale);
        if (movePathType == ONLINE_PATH_CARTESIAN) armSpeedParam.startPos.setZero();
    } else {
        // An external-axis jog follows the override like the arm does.
        schemeTargets(scale);
        for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
            virtualEAxisSpeedParam.targetVel[m] = virtualEAxisSchemeParams[m].axes[0].motion.vmax * override;
        }
    }
    moveSpeedScale = override;
    for (int g = 0; g < kOnlineChannels; ++g) restart(*speedPlanners[g], speedParams[g], true);
}

void OnlineMovePlanner6::replanForFactor(double override) {
    for (int g = 0; g < kOnlineChannels; ++g) takeGeneratorState(speedParams[g], *speedPlanners[g]);
    const double scale = override * speedFactor;
    if (movePathType != ONLINE_PATH_EAXIS_JOG) {
        armTargetsAndLimits(scale);
    }
    schemeTargets(scale);
    appliedSpeedFactor = speedFactor;
    for (int g = 0; g < kOnlineChannels; ++g) restart(*speedPlanners[g], speedParams[g], true);
}

void OnlineMovePlanner6::takeNewPackage(double override) {
    const int pathType = static_cast<int>(pathInput.pathType);
    if (pathType != movePathType) {
        // A package of another kind cannot re-target the running
        // generators: the running move comes to rest and ends, and the new
        // package starts with its own init.
        stopGenerators();
        foreignPackage = true;
    } else if (movePathType == ONLINE_PATH_EAXIS_JOG) {
        // The new jog targets and limits, from the present axis states.
        SpeedParam eaxis = eAxisSpeedParam;
        SpeedParam virt = virtualEAxisSpeedParam;
        takeGeneratorState(eaxis, *eAxisSpeedTo);
        takeGeneratorState(virt, *virtualEAxisSpeedTo);
        eAxisSpeedParam.clear();
        virtualEAxisSpeedParam.clear();
        fillEAxisParams(override);
        for (int i = 0; i < axesOf(eAxisSpeedParam) && i < axesOf(eaxis); ++i) {
            eAxisSpeedParam.startPos[i] = eaxis.startPos[i];
            eAxisSpeedParam.startVel[i] = eaxis.startVel[i];
            eAxisSpeedParam.startAcc[i] = eaxis.startAcc[i];
            eAxisSpeedParam.startJerk[i] = eaxis.startJerk[i];
        }
        for (int i = 0; i < axesOf(virtualEAxisSpeedParam) && i < axesOf(virt); ++i) {
            virtualEAxisSpeedParam.startPos[i] = virt.startPos[i];
            virtualEAxisSpeedParam.startVel[i] = virt.startVel[i];
            virtualEAxisSpeedParam.startAcc[i] = virt.startAcc[i];
            virtualEAxisSpeedParam.startJerk[i] = virt.startJerk[i];
        }
        restart(*eAxisSpeedTo, eAxisSpeedParam, false);
        restart(*virtualEAxisSpeedTo, virtualEAxisSpeedParam, false);
    } else {
        takeGeneratorState(armSpeedParam, *armSpeedTo);
        armTargetsAndLimits(override);
        refreshSpeedLimits();
        if (movePathType == ONLINE_PATH_CARTESIAN) armSpeedParam.startPos.setZero();
        restart(*armSpeedTo, armSpeedParam, true);
        takeGeneratorState(eAxisSpeedParam, *eAxisSpeedTo);
        takeGeneratorState(virtualEAxisSpeedParam, *virtualEAxisSpeedTo);
        restart(*eAxisSpeedTo, eAxisSpeedParam, false);
        restart(*virtualEAxisSpeedTo, virtualEAxisSpeedParam, false);
    }
    moveElapsed = 0.0;
    speedFactor = appliedSpeedFactor = 1.0;
    // The new targets are checked against the bounds afresh.
    boundStop = false;
    movePackageId = lastTrajId;
    moveDuration = motionInput.input[0].T;
    logInfo.plan_info.id = static_cast<uint32_t>(lastTrajId);
    logInfo.plan_info.path_type = pathType;
    logInfo.motion_input = motionInput;
    logInfo.traj_plan_state = execState;
}

int OnlineMovePlanner6::runGenerators() {
    if (movePathType == ONLINE_PATH_EAXIS_JOG) {
        int code = eAxisSpeedTo->execute();
        if (code != 0) {
            checkpoint(ONLINE_CP_EAXIS_ERROR);
            return code;
        }
        code = virtualEAxisSpeedTo->execute();
        if (code != 0) checkpoint(ONLINE_CP_VIRTUAL_ERROR);
        return code;
    }
    const int code = armSpeedTo->execute();
    if (code != 0) checkpoint(ONLINE_CP_ARM_ERROR);
    return code;
}

void OnlineMovePlanner6::buildSetPoint() {
    const v::tpl::OnlineSpeedTo& arm = *armSpeedTo;
    if (movePathType == ONLINE_PATH_JOINT) {
        for (int i = 0; i < kArmGeneratorAxes; ++i) {
            execResult.joint_pos[i] = arm.m_pos[i];
            execResult.joint_vel[i] = arm.m_vel[i];
            execResult.joint_acc[i] = arm.m_acc[i];
        }
        execResult.motion_mode = 0;
        stopLookAheadJoints = arm.m_predPos;
        lookAheadJointVel = arm.m_predVel;
        return;
    }
    if (movePathType == ONLINE_PATH_CARTESIAN) {
        // init admits a Cartesian move only with a Solver6.
        if (auto* solver = dynamic_cast<v::kdl::Solver6*>(robotSolver)) buildCartesianSetPoint(*solver);
        return;
    }
    const v::tpl::OnlineSpeedTo& eaxis = *eAxisSpeedTo;
    const v::tpl::OnlineSpeedTo& virt = *virtualEAxisSpeedTo;
    for (int k = 0; k < eaxisSchemeNum; ++k) {
        EAxisSchemeState& s = execResult.eaxis_states[k];
        for (int j = 0; j < kSchemeAxisSlots; ++j) {
            const int idx = kSchemeAxisSlots * k + j;
            s.axis_type[j] = eaxisSchemeParams[k].axes[j].axisType;
            s.pos[j] = eaxis.m_pos[idx];
            s.vel[j] = eaxis.m_vel[idx];
            s.acc[j] = eaxis.m_acc[idx];
        }
    }
    for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
        EAxisSchemeState& s = execResult.virtual_eaxis_states[m];
        s.axis_type[0] = virtualEAxisSchemeParams[m].axes[0].axisType;
        s.pos[0] = virt.m_pos[m];
        s.vel[0] = virt.m_vel[m];
        s.acc[0] = virt.m_acc[m];
    }
    execResult.motion_mode = 0;
    stopLookAheadJoints = arm.m_predPos;
    lookAheadJointVel = arm.m_predVel;
    eAxisStopLookAhead = eaxis.m_predPos;
    eAxisLookAheadVel = eaxis.m_predVel;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        execResult.joint_pos[i] = motionInput.input[i].p0;
        execResult.joint_vel[i] = 0.0;
        execResult.joint_acc[i] = 0.0;
    }
}

void OnlineMovePlanner6::filterSetPoint() {
    using Filter = rc::control::OnlineVibrationControl;
    if (movePathType == ONLINE_PATH_JOINT) {
        vibrationInput.motion_mode = Filter::kModeJoint;
        for (int i = 0; i < kArmGeneratorAxes; ++i) {
            vibrationInput.joint_pos[i] = execResult.joint_pos[i];
            vibrationInput.joint_vel[i] = execResult.joint_vel[i];
            vibrationInput.joint_acc[i] = execResult.joint_acc[i];
        }
        vibrationOutput = armVibration->execute(vibrationInput);
        for (int i = 0; i < kArmGeneratorAxes; ++i) {
            execResult.joint_pos[i] = vibrationOutput.joint_pos[i];
            execResult.joint_vel[i] = vibrationOutput.joint_vel[i];
            execResult.joint_acc[i] = vibrationOutput.joint_acc[i];
        }
        return;
    }
    if (movePathType == ONLINE_PATH_CARTESIAN) {
        vibrationInput.motion_mode = Filter::kModeCartesian;
        vibrationInput.flange_pos = execResult.flange_pos;
        vibrationInput.flange_vel.setZero();
        vibrationInput.flange_acc.setZero();
        vibrationOutput = armVibration->execute(vibrationInput);
        execResult.flange_pos = vibrationOutput.flange_pos;
        execResult.flange_vel = vibrationOutput.flange_vel;
        execResult.flange_acc = vibrationOutput.flange_acc;
        return;
    }
    if (movePathType != ONLINE_PATH_EAXIS_JOG) return;
    const auto copyState = [](EAxisSchemeState& to, const EAxisSchemeState& from, int axes) {
        for (int j = 0; j < axes; ++j) {
            to.pos[j] = from.pos[j];
            to.vel[j] = from.vel[j];
            to.acc[j] = from.acc[j];
        }
    };
    for (int k = 0; k < eaxisSchemeNum; ++k) copyState(vibrationInput.eaxis_states[k], execResult.eaxis_states[k], 3);
    vibrationInput.motion_mode = Filter::kModeEAxis;
    vibrationOutput = eAxisVibration->execute(vibrationInput);
    for (int k = 0; k < eaxisSchemeNum; ++k) copyState(execResult.eaxis_states[k], vibrationOutput.eaxis_states[k], 3);
    for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
        copyState(vibrationInput.virtual_eaxis_states[m], execResult.virtual_eaxis_states[m], 1);
    }
    vibrationInput.motion_mode = Filter::kModeVirtualEAxis;
    vibrationOutput = virtualEAxisVibration->execute(vibrationInput);
    for (int m = 0; m < virtualEAxisSchemeNum; ++m) {
        copyState(execResult.virtual_eaxis_states[m], vibrationOutput.virtual_eaxis_states[m], 1);
    }
}

bool OnlineMovePlanner6::filtersSettled() {
    // In the asking order: a filter is asked only once the one before it
    // has answered true.
    return armVibration->bFinished() && eAxisVibration->bFinished() && virtualEAxisVibration->bFinished();
}

void OnlineMovePlanner6::decideEndOfMove() {
    const int cmd = cmdInput.cmd;
    const bool running = !armSpeedTo->m_finished || !eAxisSpeedTo->m_finished || !virtualEAxisSpeedTo->m_finished;
    if (running) {
        execState = EXEC_RUNNING;
        vibrationWaitTime = 0.0;
        moveElapsed += cycleTime;
        return;
    }
    if (!filtersSettled() && !(vibrationWaitTime > armVibration->getDelayTime())) {
        vibrationWaitTime += cycleTime;
        return;
    }
    if (isPauseCommand(cmd) && !foreignPackage) {
        execState = EXEC_PAUSED;
    } else if (cmd == v::tpl::CMD_STOP || foreignPackage || boundStop || !veloScaleInvalid || moveDuration <= 0.0 ||
               moveDuration <= moveElapsed) {
        moveActive = false;
        execState = EXEC_FINISHED;
    } else {
        execState = EXEC_HELD;
        moveElapsed += cycleTime;
    }
}

int OnlineMovePlanner6::excute() {
    if (!moveActive) return 0;
    checkpoint(ONLINE_CP_EXCUTE_ENTER);
    refreshSpeedLimits();
    const double override = currentOverride();
    const int cmd = cmdInput.cmd;
    const bool samePackage = movePackageId == lastTrajId;
    if (samePackage && !boundStop && !isStopCommand(cmd)) {
        if (movePathType == ONLINE_PATH_JOINT)
            boundStop = mustStopAtBound(armSpeedTo->m_pos, armSpeedTo->m_vel, armSpeedTo->m_acc);
        else if (movePathType == ONLINE_PATH_CARTESIAN)
            boundStop = cartesianMustStopAtBound(armSpeedTo->m_vel, armSpeedTo->m_acc);
    }

    if ((moveDuration > 0.0 && moveDuration <= moveElapsed) || isStopCommand(cmd) || foreignPackage || boundStop) {
        stopGenerators();
    } else if (execState == EXEC_PAUSED && cmd == v::tpl::CMD_RESUME) {
        resumeGenerators();
    } else if (samePackage && std::fabs(moveSpeedScale - override) > kOverrideTolerance) {
        replanForOverride(override);
    } else if (samePackage && std::fabs(speedFactor - appliedSpeedFactor) > kFactorTolerance) {
        replanForFactor(override);
    } else if (!samePackage) {
        takeNewPackage(override);
    }

    const int code = runGenerators();
    if (code != 0) {
        errorId = code;
        execState = EXEC_ERROR;
        return code;
    }
    buildSetPoint();
    if (vibrationControlOption) filterSetPoint();
    inverseKinematice();
    if (errorId != 0) {
        execState = EXEC_ERROR;
        checkpoint(ONLINE_CP_IK_ERROR);
        return errorId;
    }
    decideEndOfMove();
    logInfo.traj_plan_state = execState;
    checkpoint(ONLINE_CP_EXCUTE_DONE);
    return 0;
}

}  // namespace rtl
}  // namespace v
