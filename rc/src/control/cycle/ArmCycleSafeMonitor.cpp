// The safety-board monitors of the arm cycle: once per tick they turn the
// first safety control's state into the process-wide stop requests, the
// protective-stop switch of the motion command controller, one error record
// per new board error and the at-home flag, and they copy the board's
// configured limits into the robot model together with the dynamic limits
// and the protective-stop ramp derived from them. The legacy and the
// five-in-one board share one sequence and differ where the generation is
// tested.
//
// Real-time: nothing here allocates or blocks, the tick of a new board error
// included: its texts are translated into fixed buffers without waiting for
// the language loader.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle6.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControlNew.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "tpl/segment/ProtectedStopInputParams.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;
using Legacy = v::busdevice::SafetyFunctionParamsOld;
using FiveInOne = v::busdevice::SafetyFunctionParams5in1;

using v::common::kArmJoints;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
constexpr int kProgramPausing = 4;

using v::mbl::m2mm;

// The board error record.
constexpr std::uint32_t kBoardErrorCategory = 161;
constexpr std::uint32_t kBoardErrorNumber = 1;
constexpr int kSafeNoErrorType = 0;
constexpr std::size_t kIdTextSize = 32;

// At home: seconds in the home band (the 125th tick), and the legacy
// board's band around the project's initial point.
constexpr double kHomeHold = 0.5;
constexpr double kLegacyHomeTolerance = 3.0 * v::mbl::deg2rad;
// Accumulated ticks must not land a tick late.
constexpr double kTimerSlack = 1e-9;

// Dynamic limits derived from a speed limit: the time (1/20 s) in which the
// limit is reached.
constexpr double kDerivedLimitFactor = 20.0;

// The protective-stop ramp's time (s) and distance (mm) budgets.
constexpr double kStopTimeBudget = 0.5;
constexpr double kStopDistanceBudget = 500.0;

// The legacy board's tolerances, computed from its limits.
constexpr double kLegacyJointPosTolerance = 2.0 * v::mbl::deg2rad;
constexpr double kLegacyJointSpeedTolerance = 5.0 * v::mbl::deg2rad;
constexpr double kToleranceShare = 0.1;
constexpr double kLegacySpeedToleranceFloor = 0.02;  // m/s
constexpr double kLegacyForceToleranceFloor = 10.0;  // N, N m
constexpr double kLegacyManualTcpSpeed = 0.25;       // m/s

// The five-in-one board's stop category.
constexpr int kCategoryNoRecord = 6;
// Codes 2 to 5 of the raw word raise a stop 2 on the five-in-one board, even while the state the
// board reports is not Stop2. Codes 0, 1, 6 and 7 do not.
constexpr int kCategoryStop2First = 2;
constexpr int kCategoryStop2Last = 5;
constexpr int kCategoryPopupLast = 1;
// The legacy board's stop code of a protective stop.
constexpr std::uint32_t kLegacyStop2Code = 7;

// Where each generation keeps its stop code in the raw error word.
struct BoardRules {
    int stopCodeShift;
    // Applied after the shift, so the mask is written for a field that starts at bit 0.
    std::uint32_t stopCodeMask;
};
// The legacy code is bits 20 to 23: a raw word of 0x00700000 shifted by 20 and masked with 0xF
// gives 7. The five-in-one code is bits 24 to 26, so 0x06000000 gives 6.
constexpr BoardRules kLegacyRules{20, 0xF};
constexpr BoardRules kFiveInOneRules{24, 0x7};

// The finish flag still holds true from the previous stop. Left that way, it would let the monitor
// drop the new request on its next tick, before the reaction has run.
void requestStop(std::atomic<bool>& request, std::atomic<bool>& finish) {
    request = true;
    finish = false;
}

// Half a second is built from 125 additions of the cycle time, and rounding can leave the sum a
// hair below 0.5. Without the slack the limit would then be met only on the 126th tick.
bool reached(double timer, double limit) { return timer >= limit - kTimerSlack; }

}  // namespace

// Each generation brings its own monitor record, so the last error id and the home timer of one
// board never mix with the other's. The stop edge detectors are members shared by both.
void ArmCycle6::safeMonitor() { boardMonitor(BoardGeneration::kLegacy, legacyBoardMonitor); }

void ArmCycle6::safeMonitor5in1() { boardMonitor(BoardGeneration::kFiveInOne, fiveInOneBoardMonitor); }

// The board's monitor function runs first, then the stops, the error report and the home flag, and
// the model's limits last. The edge detectors keep the previous tick's level, so a tick that
// returns early for want of a board leaves them and the requests as they were.
void ArmCycle6::boardMonitor(BoardGeneration generation, BoardMonitorState& monitor) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    // Without a safety board there is nothing to monitor.
    if (!safety) return;
    const bool fiveInOne = generation == BoardGeneration::kFiveInOne;
    // An error already standing on the first monitored tick is taken as known and gets no record.
    // Only an id that differs from it later is reported.
    if (!monitor.started) {
        monitor.last_safety_err_id = safety->getErrIdByPdo();
        monitor.started = true;
    }

    // 1. The board's function monitoring, with the arm monitor bound to this
    // cycle (a one-pointer capture: the callable allocates nothing).
    if (!fiveInOne) {
        safety->safetyFunctionMonitor([this](unsigned int& id, unsigned short& mask,
                                             v::busdevice::NCAxis::NCAxisStatus* axes, bool& home, bool& s1,
                                             bool& s2) { return armMonitor(id, mask, axes, home, s1, s2); });
    } else if (safety->getSafetyStateByPdo() == SafetyControl::Recovery) {
        safety->safetyFunctionMonitor([this](unsigned int& id, unsigned short& mask,
                                             v::busdevice::NCAxis::NCAxisStatus* axes, bool& home, bool& s1,
                                             bool& s2) {
            return armMonitor5in1Recovery(id, mask, axes, home, s1, s2);
        });
    } else {
        safety->safetyFunctionMonitor([this](unsigned int& id, unsigned short& mask,
                                             v::busdevice::NCAxis::NCAxisStatus* axes, bool& home, bool& s1,
                                             bool& s2) { return armMonitor5in1(id, mask, axes, home, s1, s2); });
    }

    // 2. Stop code of the raw error word.
    const BoardRules& rules = fiveInOne ? kFiveInOneRules : kLegacyRules;
    // Read once after the monitor function has run, so the stop decision and the error record of
    // this tick use the same word.
    const std::uint32_t raw = safety->getOriginalErrid();
    const std::uint32_t stopCode = (raw >> rules.stopCodeShift) & rules.stopCodeMask;

    // 3. Stop 0: only the edge raises the request.
    if (stop0Edge(safety->getSafetyStateByPdo() == SafetyControl::Stop0) == EdgeTrigger<bool>::kRise) {
        requestStop(GlobalValue::s_safety_stop0, GlobalValue::s_safety_stop0_finish);
    } else if (GlobalValue::s_safety_stop0_finish) {
        // The request falls only after the reaction has set the finish flag. If the board is still
        // in Stop0 by then, the request stays down, because a new rise needs the board to leave
        // the state first.
        GlobalValue::s_safety_stop0 = false;
    }

    // 4. Stop 1, from the board or from a drive bus error.
    if (stop1Edge(safety->getSafetyStateByPdo() == SafetyControl::Stop1) == EdgeTrigger<bool>::kRise) {
        requestStop(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
    } else {
        bool busError = false;
        // During isolation the bus error reads as absent, so drives being switched off by a stop
        // do not raise another one. An error that outlasts the isolation then shows as a fresh
        // rise and requests stop 1 again, provided the robot state is disabled or enabled.
        if (!GlobalValue::s_servo_error_isolation) {
            const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
            if (robot == robot_state::kDisable || robot == robot_state::kEnable) busError = readBusError() != 0;
        }
        if (busErrorEdge(busError) == EdgeTrigger<bool>::kRise) {
            requestStop(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
        } else if (GlobalValue::s_safety_stop1_finish) {
            GlobalValue::s_safety_stop1 = false;
        }
    }

    // 5. Stop 2 (protective stop). The legacy board's stop code 7 is a level:
    // the actions repeat every tick while it lasts.
    const bool boardStop2 = safety->getSafetyStateByPdo() == SafetyControl::Stop2;
    const int category = static_cast<int>(stopCode);
    bool stop2 = false;
    if (fiveInOne) {
        // State and code feed one detector as a single condition. If the code appears first and
        // the board enters Stop2 while it still stands, that is one rise and one set of actions.
        const bool stop2Category = category >= kCategoryStop2First && category <= kCategoryStop2Last;
        stop2 = stop2Edge(boardStop2 || stop2Category) == EdgeTrigger<bool>::kRise;
    } else {
        stop2 = stop2Edge(boardStop2) == EdgeTrigger<bool>::kRise;
        // While code 7 lasts, the finish flag is cleared again on every tick, so the branch that
        // releases the protective stop cannot be reached until the code has gone.
        stop2 = stop2 || stopCode == kLegacyStop2Code;
    }
    // Loaded once so that both branches act on the same controller. With none registered, the
    // request flags are still handled.
    MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire);
    if (stop2) {
        if (move) move->switchProtectiveStop(true);
        requestStop(GlobalValue::s_safety_stop2, GlobalValue::s_safety_stop2_finish);
        const int program = GlobalValue::s_state_program.load(std::memory_order_relaxed);
        // The pause is raised only for a program that is running or pausing, so a protective stop
        // during standstill leaves no pause behind for the next program start.
        if (program == kProgramRunning || program == kProgramPausing) GlobalValue::s_ss2_pause = true;
    } else if (GlobalValue::s_safety_stop2_finish) {
        // Repeated on every tick while the finish flag stays set. The reactions to stop 0 and stop
        // 1 set this flag too, so a stronger stop also ends the protective stop.
        if (move) move->switchProtectiveStop(false);
        GlobalValue::s_safety_stop2 = false;
    }

    // 6. Zero-force stop.
    if (GlobalValue::s_safety_zfstop && GlobalValue::s_safety_zfstop_finish) GlobalValue::s_safety_zfstop = false;

    // 7. A new board error, reported once on its first tick.
    const std::uint32_t id = safety->getErrIdByPdo();
    // With the ids 0, 5, 5, 0, 5 on successive ticks, the condition is true on the second and the
    // fifth tick, which gives two records. The standing 5 on the third tick equals the stored id
    // and stays silent.
    if (safetyErrorEdge(id != 0 && id != monitor.last_safety_err_id) == EdgeTrigger<bool>::kRise) {
        reportBoardError(generation, *safety, id, raw, stopCode);
    }
    // Stored on every tick, zero included, so that an error which clears and comes back counts as
    // new.
    monitor.last_safety_err_id = safety->getErrIdByPdo();

    // 8. At home.
    if (inHomeBand(generation)) {
        // The timer stops growing once the hold is reached. A single tick outside the band clears
        // it, so the flag drops at once but needs the full hold to return.
        if (!reached(monitor.safety_home_timer, kHomeHold)) monitor.safety_home_timer += kCycleTime;
        GlobalValue::s_data_robot.atHome = reached(monitor.safety_home_timer, kHomeHold);
    } else {
        monitor.safety_home_timer = 0.0;
        GlobalValue::s_data_robot.atHome = false;
    }

    // Checked only here, so the stop requests and the error report work without a model too.
    if (!robotModel) return;
    // 9. to 11. The model's limits of this tick and what derives from them.
    if (fiveInOne) {
        refreshFiveInOneLimits(safety->getSafetyStateByPdo());
    } else {
        refreshLegacyLimits(safety->getSafetyStateByPdo());
    }
    // Must follow the refresh, whose speed limits it reads. If the refresh found no matching
    // parameters, it works on the speed limits already in the model.
    deriveDynamicLimits();

    if (!fiveInOne) safetySoftMonitor();
}

void ArmCycle6::reportBoardError(BoardGeneration generation, SafetyControl& safety, std::uint32_t id,
                                 std::uint32_t raw, std::uint32_t stopCode) {
    // Zero-filled, so it is a valid empty string even if the board writes no text.
    char boardText[SafetyControl::kErrorTextSize] = {};
    safety.getErrMsgByPdo(boardText);
    char idText[kIdTextSize];
    std::snprintf(idText, sizeof idText, "0x%X", id);
    char detail[SafetyControl::kErrorTextSize];
    char boardTranslated[LanguageTable::kTextBufferSize];
    char idTranslated[LanguageTable::kTextBufferSize];
    RCError::RcEvent event = RCError::PAUSE;
    bool record = true;
    bool archive = true;
    bool popup = false;
    if (generation == BoardGeneration::kFiveInOne) {
        char rawText[kIdTextSize];
        std::snprintf(rawText, sizeof rawText, "0x%X", raw);
        char rawTranslated[LanguageTable::kTextBufferSize];
        // The three translated texts are all needed when the line is formatted, so each has its
        // own buffer; a shared one would be overwritten before use. An overlong line is cut at the
        // buffer size and stays terminated.
        std::snprintf(detail, sizeof detail, "%s, %s-%s", LanguageTable::translateInto(boardText, boardTranslated),
                      LanguageTable::translateInto(idText, idTranslated),
                      LanguageTable::translateInto(rawText, rawTranslated));
        const int category = static_cast<int>(stopCode);
        // Code 6 still builds the error object, but with no event, no record and no archive entry.
        // Other codes keep the pause event and both entries.
        if (category == kCategoryNoRecord) {
            event = RCError::NONE;
            record = false;
            archive = false;
        }
        popup = category <= kCategoryPopupLast;
    } else {
        std::snprintf(detail, sizeof detail, "%s, %s", LanguageTable::translateInto(boardText, boardTranslated),
                      LanguageTable::translateInto(idText, idTranslated));
        // The legacy popup depends on the state the board is in now, not on the stop code: Stop1
        // and Stop0 show it.
        const int board = safety.getSafetyStateByPdo();
        popup = board == SafetyControl::Stop1 || board == SafetyControl::Stop0;
    }
    char title[LanguageTable::kTextBufferSize];
    LanguageTable::translateInto("Safety function violation detected", title);
    RCError(0, kBoardErrorCategory, kBoardErrorNumber, title, detail, event, record, archive, "",
            kSafeNoErrorType, popup);
}

// True only if every arm joint lies within the tolerance, edges included. With a home angle of 90
// degrees and the legacy 3 degrees, 87 and 93 are in and 93.5 is out. Missing state, parameters or
// home point count as not at home.
bool ArmCycle6::inHomeBand(BoardGeneration generation) const {
    if (!liveState) return false;
    std::array<double, kArmJoints> home{};
    double tolerance = 0.0;
    if (generation == BoardGeneration::kFiveInOne) {
        // The cast gives null both for an empty pointer and for parameters of the other board
        // generation.
        const auto* params = robotModel ? dynamic_cast<const FiveInOne*>(robotModel->safetyParams.get()) : nullptr;
        if (!params) return false;
        const FiveInOne::SafetyConfigParam& config = params->getSafetyConfigParams();
        std::copy_n(config.home_joint_position.begin(), kArmJoints, home.begin());
        tolerance = config.home_tolerance;
    } else {
        if (!homePointValid) return false;
        home = homePoint;
        tolerance = kLegacyHomeTolerance;
    }
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const double q = liveState->jointPosition[j];
        if (q < home[j] - tolerance || q > home[j] + tolerance) return false;
    }
    return true;
}

void ArmCycle6::refreshLegacyLimits(int board) {
    // Read in place: the record's name strings are never copied here.
    const auto* params = dynamic_cast<const Legacy*>(robotModel->safetyParams.get());
    // The model then keeps the limits of the last successful refresh.
    if (!params) return;
    const Legacy::SafetyConfigParam& config = params->getSafetyConfigParams();
    // Only the Reduce state selects the reduced set; every other state, stops and recovery
    // included, uses the normal one. The choice is made anew each tick, so a change of state takes
    // effect without further steps.
    const Legacy::SafetyMonitorParam& limits =
        board == SafetyControl::Reduce ? config.reduce_monitor : config.normal_monitor;
    RobotModel& model = *robotModel;

    model.tcpSpeedLimit = limits.max_tcp_speed;
    model.tcpForceLimit = limits.max_tcp_force;
    model.elbowSpeedLimit = limits.max_elbow_speed;
    model.elbowForceLimit = limits.max_elbow_force;
    model.powerLimit = limits.max_power;
    model.momentumLimit = limits.max_momentum;
    model.collisionLevel = limits.max_collision_force;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        model.jointPosMax[j] = limits.joint_pos_limit_max[j];
        model.jointPosMin[j] = limits.joint_pos_limit_min[j];
        model.jointSpeedLimit[j] = limits.joint_speed_limit[j];
        model.jointTorqueLimit[j] = limits.joint_force_limit[j];
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(Legacy::kTcpCount); ++k) {
        // The legacy configuration is read for translations only; the rotation entries of the
        // offset are not written here.
        for (std::size_t i = 0; i < kTranslationAxes; ++i) model.safetyToolOffset[k][i] = config.tcp_xyz[k][i];
        model.safetyToolOffsetValid[k] = true;
    }

    // Needs the limits copied above, since the tolerances are shares of them. A joint speed limit
    // of 180 deg/s gives 18 deg/s, while 30 deg/s would give 3 and is raised to the floor of 5.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        model.jointPosTolerance[j] = kLegacyJointPosTolerance;
        model.jointSpeedTolerance[j] =
            std::max(kLegacyJointSpeedTolerance, kToleranceShare * model.jointSpeedLimit[j]);
        model.jointTorqueTolerance[j] =
            std::max(kLegacyForceToleranceFloor, kToleranceShare * model.jointTorqueLimit[j]);
    }
    // The floor of 0.02 m/s takes over below a limit of 0.2 m/s: 1.5 m/s gives 0.15, and 0.1 m/s
    // gives 0.02. For forces the change is at 100, where a tenth equals the floor of 10.
    model.tcpSpeedTolerance = std::max(kLegacySpeedToleranceFloor, kToleranceShare * model.tcpSpeedLimit);
    model.elbowSpeedTolerance = std::max(kLegacySpeedToleranceFloor, kToleranceShare * model.elbowSpeedLimit);
    model.tcpForceTolerance = std::max(kLegacyForceToleranceFloor, kToleranceShare * model.tcpForceLimit);
    model.elbowForceTolerance = std::max(kLegacyForceToleranceFloor, kToleranceShare * model.elbowForceLimit);
    model.manualTcpSpeedLimit = kLegacyManualTcpSpeed;
    // A tenth of 0.25 m/s is 0.025, just above the floor.
    model.manualTcpSpeedTolerance = std::max(kLegacySpeedToleranceFloor, kToleranceShare * model.manualTcpSpeedLimit);
}

// Unlike the legacy refresh, this one takes the tolerances from the configuration. They are the
// same in normal and reduced operation; only the limits and the collision level switch.
void ArmCycle6::refreshFiveInOneLimits(int board) {
    const auto* params = dynamic_cast<const FiveInOne*>(robotModel->safetyParams.get());
    if (!params) return;
    const FiveInOne::SafetyConfigParam& config = params->getSafetyConfigParams();
    const bool reduced = board == SafetyControl::Reduce;
    RobotModel& model = *robotModel;
    auto pick = [reduced](const FiveInOne::SafetyMonitorLimit& limit) { return reduced ? limit.reduce : limit.normal; };

    for (std::size_t k = 0; k < static_cast<std::size_t>(FiveInOne::kTcpCount); ++k) {
        const FiveInOne::SafetyTcpOffset& tcp = config.tcp_offset[k];
        for (std::size_t i = 0; i < kTranslationAxes; ++i) {
            model.safetyToolOffset[k][i] = tcp.xyz[i];
            // The rotations go behind the translations in the same row, starting at the first
            // rotation axis.
            model.safetyToolOffset[k][kFirstRotationAxis + i] = tcp.rpy[i];
        }
        model.safetyToolOffsetValid[k] = true;
    }
    model.enablingDeviceRequired = config.enable_device;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const FiveInOne::SafetyJointPosLimit& pos = config.joint_pos[j];
        model.jointPosMax[j] = reduced ? pos.max_reduce : pos.max_normal;
        model.jointPosMin[j] = reduced ? pos.min_reduce : pos.min_normal;
        model.jointSpeedLimit[j] = reduced ? config.joint_speed[j].reduce : config.joint_speed[j].normal;
        model.jointTorqueLimit[j] = reduced ? config.joint_torque[j].reduce : config.joint_torque[j].normal;
        // One configured tolerance serves all joints, so it is repeated for each.
        model.jointPosTolerance[j] = config.joint_pos_limit_tolerance;
        model.jointSpeedTolerance[j] = config.joint_speed_limit_tolerance;
        model.jointTorqueTolerance[j] = config.joint_torque_limit_tolerance;
    }
    model.tcpSpeedLimit = pick(config.tcp_speed);
    model.tcpForceLimit = pick(config.tcp_force);
    model.elbowSpeedLimit = pick(config.elbow_speed);
    model.elbowForceLimit = pick(config.elbow_force);
    model.powerLimit = pick(config.power);
    model.momentumLimit = pick(config.momentum);
    model.tcpSpeedTolerance = config.tcp_speed.tolerance;
    model.tcpForceTolerance = config.tcp_force.tolerance;
    model.elbowSpeedTolerance = config.elbow_speed.tolerance;
    model.elbowForceTolerance = config.elbow_force.tolerance;
    model.powerTolerance = config.power.tolerance;
    model.momentumTolerance = config.momentum.tolerance;
    model.manualTcpSpeedLimit = config.manual_max_tcp_speed;
    model.manualTcpSpeedTolerance = config.manual_max_tcp_speed_tolerance;
    model.collisionLevel = reduced ? config.collision_level_reduce : config.collision_level_normal;
    for (std::size_t k = 0; k < static_cast<std::size_t>(FiveInOne::kZoneCount); ++k)
        model.safetyPlaneTolerance[k] = config.safety_zone[k].tolerance;
}

// Each limit is the larger of the configured default and 20 times the limit one order below. A TCP
// speed limit of 1.5 m/s gives at least 30 m/s2, and from that at least 600 m/s3. A high default
// acceleration therefore raises the jerk limit as well.
void ArmCycle6::deriveDynamicLimits() {
    RobotModel& model = *robotModel;
    const RobotMotionPara& motion = model.motionPara;
    v::tpl::ProtectedStopInputParams ramp;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        model.jointAccLimit[j] =
            std::max(motion.joint_para.joint_default_acc[j], kDerivedLimitFactor * model.jointSpeedLimit[j]);
        // Uses the acceleration limit set just above, so the two steps cannot be swapped.
        model.jointJerkLimit[j] =
            std::max(motion.joint_para.joint_default_jerk[j], kDerivedLimitFactor * model.jointAccLimit[j]);
        // The model holds radians and metres while the ramp takes degrees and millimetres: 60
        // rad/s2 becomes about 3438 deg/s2, and 30 m/s2 becomes 30000 mm/s2.
        ramp.jointStopJerk[j] = model.jointJerkLimit[j] * v::mbl::rad2deg;
        ramp.jointStopDecel[j] = model.jointAccLimit[j] * v::mbl::rad2deg;
    }
    model.tcpAccLimit = std::max(motion.position_default_acc, kDerivedLimitFactor * model.tcpSpeedLimit);
    model.tcpJerkLimit = std::max(motion.position_default_jerk, kDerivedLimitFactor * model.tcpAccLimit);

    ramp.stopTimeLimit = kStopTimeBudget;
    ramp.stopDistanceLimit = kStopDistanceBudget;
    ramp.stopJerk = model.tcpJerkLimit * m2mm;
    ramp.stopDecel = model.tcpAccLimit * m2mm;
    // Sent on every tick, so the ramp follows a switch to the reduced limits, and a controller
    // registered later gets its values on the next tick.
    if (MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire))
        move->setProtectiveStopParams(ramp);
}

// Fills the home point that the legacy branch of the home check reads. Fetching the point can
// allocate, so this does not belong in the tick.
void ArmCycle6::loadHomePoint() {
    // Cleared first and set only after the copy, so each early return leaves the point invalid and
    // the legacy board reports not at home.
    homePointValid = false;
    std::shared_ptr<FileSystem> files = FileSystem::getInstance();
    std::shared_ptr<ProjectSetting> project = files ? files->getProjectSetting() : nullptr;
    if (!project) return;
    const std::vector<double> point = project->getInitPoint();
    // A point with too few joints is rejected as a whole; entries beyond the arm joints are
    // ignored.
    if (point.size() < kArmJoints) return;
    std::copy_n(point.begin(), kArmJoints, homePoint.begin());
    homePointValid = true;
}

}  // namespace rc::control
