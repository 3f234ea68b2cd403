// The arm cycle's robot-function step: it rewrites the joints' two filter
// settings of the robot model, mirrors the safety board's operation mode,
// stops a running program whose enabling switch is let go in manual mode,
// remembers where the arm stood while powered and checks that position when
// the arm is powered again, runs the collision step, keeps the joint range
// flags, keeps the suspended set-point and resets the force and tracking
// controllers once an interrupted move has waited long enough, and finally
// runs the interference zones and the identifiers.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/CycleLinks.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControlNew.h"
#include "control/motion/PathTrackControl.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kCategory = 161;
constexpr std::uint32_t kPowerOnPositionNumber = 0;
constexpr std::uint32_t kEnablingSwitchNumber = 6;
constexpr int kFunctionNoErrorType = 0;
constexpr std::size_t kDetailSize = 256;  // 255 characters and the NUL

// Operation modes of the board and of the status record.
constexpr int kManual = 0;
constexpr int kAuto = 1;

constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
constexpr int kProgramTaskRunning = ::rc::control::ProgramValues::kProgramTaskRunning;

// Board types whose safety configuration is the five-in-one set.
constexpr int kBoardFiveInOne = 7;
constexpr int kBoardFiveInOneReduce = 10;

constexpr int kDrivePowered = 1;
constexpr int kDriveEnabled = 2;

// A joint that moved more than this while powered off (rad, 45 degrees).
constexpr double kPowerOffMoveLimit = 0.7853981633974483;
using v::common::kArmJoints;

// Ticks an interrupted move waits before its controllers may be reset:
// about 2 s while a conveyor is tracked, else 9 ticks.
constexpr unsigned kTrackingWaitTicks = 501;
constexpr unsigned kWaitTicks = 9;

bool programRunning() {
    const int program = GlobalValue::s_state_program.load(std::memory_order_relaxed);
    return program == kProgramRunning || program == kProgramTaskRunning;
}

// Off for a joint without an axis on the bus.
int axisStatus(std::size_t j) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (!bus || j >= bus->axis_controls.size() || !bus->axis_controls[j]) return 0;
    return bus->axis_controls[j]->getAxisStatus();
}

// A conveyor tracker runs from its start's fold until its end's fold has
// been taken, its status record flag up in between. Outside that its phase is where the
// last run left it: a run a stop ended leaves it tracking, and its
// conveyor stays armed for the next start.
bool trackingRuns(bool flag, const CommandFold& fold) { return flag || fold.current() != CommandFold::kIdle; }

}  // namespace

void ArmCycle::robotFunctionOperation() {
    jointFilterSettings();
    operationModeMirror();
    enablingSwitchCheck();
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) != robot_state::kDisable)
        GlobalValue::s_data_robot.powerOnJointPosFault = false;
    powerOnPositionCheck();
    collisionDetection();
    jointRangeFlags();
    suspendedSetPoint();
    interferenceZoneMonitor();
    robotModelFunction();
}

void ArmCycle::jointFilterSettings() {
    if (!robotModel) return;
    using Filter = v::busdevice::NCAxis;
    const std::size_t joints = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, GlobalValue::s_joint_count.load(std::memory_order_relaxed))),
        RobotModel::kMaxJoints);
    for (std::size_t j = 0; j < joints; ++j) {
        auto& settings = robotModel->jointFilterSettings[j];
        settings[0].type = Filter::kFilterKalman;
        settings[0].value = {1.0, 8.0};
        settings[1].type = Filter::kFilterLowPass;
        settings[1].value = {50.0, 0.0};
    }
}

void ArmCycle::operationModeMirror() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    if (!safety) return;
    const int mode = safety->getSafetyOperationMode();
    if (mode != kManual && mode != kAuto) return;
    // Taken before the new mode is shown: whoever sees the new mode and then
    // lists a move finds its move past the mark, out of the change's pause.
    if (mode != GlobalValue::s_data_robot.operationMode)
        GlobalValue::s_mode_change_listed.store(GlobalValue::s_tasks_listed.load());
    GlobalValue::s_data_robot.operationMode = mode;
}

void ArmCycle::enablingSwitchCheck() {
    if (!robotModel || !robotModel->safetyParams) return;
    const v::busdevice::SafetyFunctionParams* params = robotModel->safetyParams.get();
    DriveStatusSource* drives = CycleLinks::s_buscontrol.load(std::memory_order_acquire);
    const int board = drives ? drives->safetyBoardType() : 0;
    bool required = false;
    if (board == kBoardFiveInOne || board == kBoardFiveInOneReduce) {
        const auto* p = dynamic_cast<const v::busdevice::SafetyFunctionParams5in1*>(params);
        required = p && p->getSafetyConfigParams().enable_device;
    } else {
        const auto* p = dynamic_cast<const v::busdevice::SafetyFunctionParamsOld*>(params);
        required = p && p->getSafetyConfigParams().enable_device;
    }
    const DataBlock& data = GlobalValue::s_data_robot;
    const bool released =
        required && data.operationMode == kManual && !data.enablingSwitch && !data.simulation && programRunning();
    if (!released) {
        enablingSwitchReleased = false;
        return;
    }
    GlobalValue::s_safety_stop2 = true;
    GlobalValue::s_safety_stop2_finish = false;
    if (!enablingSwitchReleased) {
        enablingSwitchReleased = true;
        LanguageTable::translateInto("3-position enable button loosen", enablingSwitchTitle.data(),
                                     enablingSwitchTitle.size());
        LanguageTable::translateInto("Stop 2 triggered - 3-position enable button need to be triggered to "
                                     "continue the operation",
                                     enablingSwitchDetail.data(), enablingSwitchDetail.size());
    }
    // Raised every tick the switch stays released; a full error queue drops
    // the surplus.
    RCError(0, kCategory, kEnablingSwitchNumber, enablingSwitchTitle.data(), enablingSwitchDetail.data(),
            RCError::PAUSE, true, false, "", kFunctionNoErrorType, false);
}

void ArmCycle::recordPowerOffPosition() {
    if (!liveState) return;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        const int status = axisStatus(j);
        if (status == kDriveEnabled || status == kDrivePowered)
            GlobalValue::s_power_off_joint_pos[j] = liveState->jointPosition[j];
    }
}

void ArmCycle::powerOnPositionCheck() {
    if (!liveState) return;
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    DataBlock& data = GlobalValue::s_data_robot;
    if (powerStateEdge(robot) != EdgeTrigger<int>::kRise) {
        if (robot == robot_state::kEnable || (robot == robot_state::kDisable && !data.powerOnJointPosFault))
            recordPowerOffPosition();
        return;
    }
    if (robot == robot_state::kEnable) {
        recordPowerOffPosition();
        return;
    }
    if (robot != robot_state::kDisable) return;
    // The arm has just been powered: nothing is recorded this tick.
    const std::size_t joints = servedJoints(kJointSlots);
    if (data.powerOnJointPosFault || !GlobalValue::s_power_on_pos_verification_active.load() || joints == 0) return;
    const RobotState& state = *liveState;
    for (std::size_t j = 0; j < joints; ++j) {
        if (std::fabs(GlobalValue::s_power_off_joint_pos[j] - state.jointPosition[j]) <= kPowerOffMoveLimit) continue;
        const auto& was = GlobalValue::s_power_off_joint_pos;
        const auto& now = state.jointPosition;
        char expectText[LanguageTable::kTextBufferSize];
        char currentText[LanguageTable::kTextBufferSize];
        char title[LanguageTable::kTextBufferSize];
        char detail[kDetailSize];
        std::snprintf(detail, sizeof detail, "%s:[%.2f,%.2f,%.2f,%.2f,%.2f,%.2f],%s:[%.2f,%.2f,%.2f,%.2f,%.2f,%.2f]",
                      LanguageTable::translateInto("Expect joint position", expectText), was[0] * v::mbl::rad2deg,
                      was[1] * v::mbl::rad2deg, was[2] * v::mbl::rad2deg, was[3] * v::mbl::rad2deg,
                      was[4] * v::mbl::rad2deg, was[5] * v::mbl::rad2deg,
                      LanguageTable::translateInto("Current joint position", currentText), now[0] * v::mbl::rad2deg,
                      now[1] * v::mbl::rad2deg, now[2] * v::mbl::rad2deg, now[3] * v::mbl::rad2deg,
                      now[4] * v::mbl::rad2deg, now[5] * v::mbl::rad2deg);
        RCError(0, kCategory, kPowerOnPositionNumber,
                LanguageTable::translateInto("Unknown joint movement detected during robot power off status", title),
                detail, RCError::PAUSE, true, false, "", kFunctionNoErrorType, false);
        data.powerOnJointPosFault = true;
        return;
    }
}

void ArmCycle::jointRangeFlags() {
    if (!liveState || !robotModel) return;
    RobotState& state = *liveState;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const double q = state.jointPosition[j];
        const double low = robotModel->jointPosMin[j];
        const double high = robotModel->jointPosMax[j];
        // A position exactly on a limit keeps the flag as it was.
        if (q < low || q > high) state.jointLimitExceeded[j] = true;
        else if (low < q && q < high) state.jointLimitExceeded[j] = false;
    }
}

void ArmCycle::suspendedSetPoint() {
    const DataBlock& data = GlobalValue::s_data_robot;
    const unsigned limit =
        data.conveyorTrackingActive || data.queueConveyorTrackingActive ? kTrackingWaitTicks : kWaitTicks;
    MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire);
    if (GlobalValue::s_move_recovery_finish.load(std::memory_order_relaxed)) {
        if (move) {
            std::atomic<std::uint32_t>& version = GlobalValue::s_last_traj_pos_version;
            version.fetch_add(1, std::memory_order_acq_rel);
            move->getHangPlanResult(GlobalValue::s_last_traj_pos);
            version.fetch_add(1, std::memory_order_release);
        }
        waitDelay = 0;
        // Re-armed: the next wait starts from a clear condition.
        waitConditionEdge(false);
        waitConditionEdge(false);
        return;
    }
    if (waitDelay <= limit) ++waitDelay;
    ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire);
    CoordinateControl6* coord = GlobalValue::s_coord_control.load(std::memory_order_acquire);
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load(std::memory_order_acquire);
    // Waiting: force control on, and neither conveyor tracker running (or
    // its tracking stopped or ended). A controller missing from the build
    // never waits.
    const bool waiting = waitDelay > limit && force && coord && queue && data.forceControlActive &&
                         (!trackingRuns(data.conveyorTrackingActive, coord->commandFold()) ||
                          coord->checkWaitCondition()) &&
                         (!trackingRuns(data.queueConveyorTrackingActive, queue->commandFold()) ||
                          queue->checkWaitCondition());
    if (waitConditionEdge(waiting) == EdgeTrigger<bool>::kNoEdge) return;
    if (force) (void)force->init();
    if (coord) (void)coord->reset();
    if (queue) (void)queue->reset();
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire)) track->reset();
    // The recovery step may be running on the slow cycle's thread: the
    // planner re-bases there, and the hand-over holds the commands until it
    // has.
    if (move) move->requestConfig();
}

}  // namespace rc::control
