// Vibration control of the planner: which of the two shapers runs, the
// path shaper's step on the finished set-point of every cycle, and holding
// back the end of a move until the shaped motion has run out.
#include <cmath>

#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::mbl::PIx2;
// Result path types after which the set-point is Cartesian (flag 1) or
// joint (flag 0); any other type leaves the flag as it was.
constexpr int32_t kCartesianFlag = 1;
constexpr int32_t kJointFlag = 0;
constexpr int32_t kCartesianResultTypes[] = {1, 2, 3, 4, 9, 11, 17, 21, 31};
constexpr int32_t kJointResultTypes[] = {5, 6, 7, 12, 20};

int32_t cartesianFlagOf(int32_t pathType, int32_t previous) {
    for (int32_t t : kCartesianResultTypes)
        if (t == pathType) return kCartesianFlag;
    for (int32_t t : kJointResultTypes)
        if (t == pathType) return kJointFlag;
    return previous;
}

}  // namespace

void TrajectoryPlanner::setVibrationControlOption(bool on, VibrationMode mode) {
    // 1. Inside the next-move window the selection belongs to the next move.
    const bool staged = execState == EXEC_BLEND_WINDOW;
    bool& trajTarget = staged ? nextTrajShaperOn : trajShaperOn;
    bool& pathTarget = staged ? nextPathShaperOn : pathShaperOn;
    const v::tpl::WeldInputParams& weld = staged ? nextPathInput.weld : pathInput.weld;

    // 2. A weaving move is never shaped: the weave is the motion wanted.
    if (full && weld.weaveType != 0 && weld.frequency > 0.0) {
        trajTarget = false;
        pathTarget = false;
    } else if (!on) {
        trajTarget = false;
        pathTarget = false;
    } else if (mode == VIBRATION_TRAJECTORY) {
        trajTarget = true;
        pathTarget = false;
    } else if (mode == VIBRATION_PATH) {
        trajTarget = false;
        pathTarget = true;
    }

    // 3. A different selection cannot blend into the running move.
    if (!staged) return;
    if (nextTrajShaperOn == trajShaperOn && nextPathShaperOn == pathShaperOn) return;
    parkBlendNotice(kCancelShaperSelectionChanged, kNoticeShaperSelectionChanged);
}

bool TrajectoryPlanner::getVibrationExecState() { return trajShaper->bFinished(); }

void TrajectoryPlanner::setVibrationShaperParams(const v::mbl::Vector2& frequencyHz, const v::mbl::Vector2& damping) {
    v::mbl::Vector2 omega;
    for (int i = 0; i < 2; ++i) omega[i] = PIx2 * frequencyHz[i];
    if (omega[0] != shaperFreq[0] || omega[1] != shaperFreq[1] || damping[0] != shaperDamping[0] ||
        damping[1] != shaperDamping[1])
        shaperParamsChanged = true;
    shaperFreq = omega;
    shaperDamping = damping;
}

void TrajectoryPlanner::resetPathShaper() {
    if (!pathShaper) return;
    Vector10 flange;
    Vector10 flangeVel;
    if (solver6) {
        Vector6 q, qd, pose, vel;
        for (int j = 0; j < kArmJoints; ++j) {
            q[j] = cmdStatePrev.q[j];
            qd[j] = cmdStatePrev.v[j];
        }
        solver6->fk(q, pose);
        solver6->fkvelo_Euler(q, qd, vel);
        for (int c = 0; c < kPoseSize; ++c) {
            flange[c] = pose[c];
            flangeVel[c] = vel[c];
        }
    }
    pathShaper->reset(cmdStatePrev.q, cmdStatePrev.v, flange, flangeVel, pathInput.pathType, headBlendInput.blendType,
                      Vector10(), cmdStatePrev.q_eaxis, cmdStatePrev.v_eaxis, 0.0);
}

void TrajectoryPlanner::handOverToPathShaper() {
    if (!pathShaper || !curTraj) return;
    PathVibrationControl::PathVector record;
    record.pathInput = pathInput;
    record.blendKind = headBlendInput.blendType;
    record.totalTime = curTraj->getCurLeadAxisPassedTime() + curTraj->getCurLeadAxisRemainTime();
    record.toolFrame = trajCoordinate[TRAJ_FRAME_TOOL];
    record.userFrame = trajCoordinate[TRAJ_FRAME_USER];
    record.baseFrame = trajCoordinate[TRAJ_FRAME_BASE];
    pathShaper->setPathParams(record);
    pathShaper->setVibrationParams(shaperFreq, shaperDamping, cycleTime,
                                   PathVibrationControl::MotionShaperParam::kZvDouble);
}

void TrajectoryPlanner::failPathShaping() {
    execState = EXEC_ERROR;
    if (errorId == 0 || isNotice(errorId)) errorId = kErrPathShaperFailed;
    execResult = shaperHeldResult;
}

void TrajectoryPlanner::PathVibration() {
    if (!pathShaperOn) return;
    if (!pathShaper || !curTraj) {
        failPathShaping();
        return;
    }

    // 1. Parameters follow the controller's latest values every cycle.
    pathShaper->setVibrationParams(shaperFreq, shaperDamping, cycleTime,
                                   PathVibrationControl::MotionShaperParam::kZvDouble);

    // 2. The set-point the inverse kinematics has just written. The shaper
    // works on the flange in the base frame and gives the tool pose back.
    Vector10 joints = execResult.joint_pos;
    Vector10 cartesian;
    Vector10 aux;
    for (int c = 0; c < kPoseSize; ++c) cartesian[c] = execResult.flange_pos[c];
    for (int s = 0; s < kEAxisSchemeSlots; ++s)
        for (int a = 0; a < kSchemeAxisSlots; ++a) aux[s * kSchemeAxisSlots + a] = execResult.eaxis_states[s].pos[a];
    PathVibrationControl::PathVibrationInput input;
    input.pathType = pathInput.pathType;
    input.blendKind = headBlendInput.blendType;
    input.toolFrame = trajCoordinate[TRAJ_FRAME_TOOL];
    input.userFrame = trajCoordinate[TRAJ_FRAME_USER];
    input.baseFrame = trajCoordinate[TRAJ_FRAME_BASE];
    input.totalTime = curTraj->getCurLeadAxisPassedTime() + curTraj->getCurLeadAxisRemainTime();
    const double segmentTime = trajShaperResults[0].passedTime;

    // 3., 4. A set-point that could not be shaped stops the move with an
    // error of its own rather than stopping it silently. What the failed
    // shaper holds (nothing yet, or motion of earlier cycles) is never a
    // set-point: the step ends on the set-point before it.
    const PathVibrationControl::PathVibrationOutput& out =
        pathShaper->execute(segmentTime, joints, cartesian, aux, input);
    if (out.status != PathVibrationControl::kStatusShaped) {
        failPathShaping();
        return;
    }

    // 5. Write-back, field by field.
    execResult.joint_pos = out.jointPos;
    execResult.joint_vel = out.jointVel;
    execResult.joint_acc = out.jointAcc;
    execResult.tcp_pos = plan::first6(out.toolPos);
    execResult.tcp_vel = plan::first6(out.toolVel);
    execResult.tcp_acc = plan::first6(out.toolAcc);
    execResult.cart_aux = plan::first6(out.toolAcc);
    execResult.flange_pos = plan::first6(out.cartPos);
    execResult.flange_vel = plan::first6(out.cartVel);
    execResult.flange_acc = plan::first6(out.cartAcc);
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        for (int a = 0; a < kSchemeAxisSlots; ++a) {
            const int i = s * kSchemeAxisSlots + a;
            execResult.eaxis_states[s].pos[a] = out.auxPos[i];
            execResult.eaxis_states[s].vel[a] = out.auxVel[i];
            execResult.eaxis_states[s].acc[a] = out.auxAcc[i];
        }
    }
    execResult.motion_mode = cartesianFlagOf(out.pathType, execResult.motion_mode);
    execResult.tool_frame = out.toolFrame;
    execResult.wobj_frame = out.userFrame;
    execResult.base_frame = out.baseFrame;

    // 6. The end of the segment waits for the shaped motion.
    v::tpl::SingleInterpOutput lead;
    curTraj->getCurLeadAxisInterpValues(&lead);
    const bool stoppedAtRest = cmdInput.cmd == v::tpl::CMD_STOP && std::fabs(lead.velocity) < kRestVelocity &&
                               std::fabs(lead.acceleration) < kRestAcceleration;
    const int status = curTraj->getInterpStateStatus();
    const bool blends = blendInput.blendEnabled && !stoppedAtRest;
    const bool shaped = pathShaper->bFinished();
    if (status == v::tpl::SEG_FINISHED) {
        if (blends && blendPrepState != PREP_BLEND_BEGUN && nextMoveReceived) {
            blendCancel = shaped;
        } else if (blends && blendPrepState == PREP_BLEND_BEGUN) {
            // The blend takes the motion over.
        } else if (shaped) {
            stageRequest = STAGE_FINISHING;
        } else {
            execState = EXEC_RUNNING;
            stageRequest = STAGE_NO_BLEND;
        }
    } else if (status == v::tpl::SEG_PAUSED) {
        execState = shaped ? EXEC_PAUSED : EXEC_RUNNING;
    }
}

}  // namespace rtl
}  // namespace v
