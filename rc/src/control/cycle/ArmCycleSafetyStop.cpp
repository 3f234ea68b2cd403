// The arm cycle's reaction to the four stop requests: category 0, category
// 1, category 2 and the zero-force stop. The requesters raise a request and
// clear its finish flag; this step carries out the reaction, sets the finish
// flag when it is complete, and leaves the request to the requester.
#include <algorithm>
#include <cmath>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/DualEncoderObserver.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControlNew.h"
#include "control/motion/PathTrackControl.h"
#include "control/motion/Stop1Interface.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

// The safety board's stop states.
constexpr int kBoardStop2 = 7;
constexpr int kBoardStop1 = 8;
constexpr int kBoardStop0 = 9;
constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
constexpr int kProgramPaused = ::rc::control::ProgramValues::kProgramPaused;
constexpr int kAxisFault = 3;

constexpr int kCollisionStop1 = 1;  // collision reaction requesting a category-1 stop
constexpr int kZeroForceMode = 5;   // motion controller mode

constexpr double kStop0Hold = 0.5;         // s until the category-0 stop counts as done
constexpr double kStop1AtRestWait = 0.5;   // s before the arm axes may be disabled while moving
constexpr double kStop1Finish = 1.0;       // s until the category-1 stop finishes
constexpr double kZeroForceRest = 0.5;     // s of rest before the zero-force stop ends
constexpr double kZeroForceRestSpeed = 0.5;  // deg/s

// Arm axes present for joint j.
v::busdevice::AxisControl* armAxis(v::busdevice::BusControl* bus, std::size_t j) {
    if (!bus || j >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[j];
}

void toolBoardPower(v::busdevice::BusControl* bus, bool on) {
    if (bus && !bus->tcp_controls.empty() && bus->tcp_controls.front()) bus->tcp_controls.front()->powered = on;
}

bool toolBoardPowered(v::busdevice::BusControl* bus) {
    return bus && !bus->tcp_controls.empty() && bus->tcp_controls.front() && bus->tcp_controls.front()->powered;
}

// The planner is the slow cycle's: a re-base made here would race a planning
// step begun before the stop rose, or a move task's own reset in its stop
// branch. The slow cycle takes the request once the stop has fallen, before
// it plans again; until then nothing planned is handed over.
void configMoveControl() {
    if (MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire)) move->requestConfig();
}

void initMotionController() {
    if (FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire)) motion->init();
}

void advance(double& timer, double limit) {
    if (timer < limit) timer += ArmCycle::kCycleTime;
}

// The slack keeps the accumulated ticks from landing a tick late.
constexpr double kTimerSlack = 1e-9;  // s
bool reached(double timer, double limit) { return timer >= limit - kTimerSlack; }

// The end of a category-1 stop: no external axis keeps a commanded speed,
// for the schemes and virtual axes that exist (room for three schemes and
// nine virtual axes).
void clearEAxisMotion(RobotState& state) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    const std::size_t schemes = std::min(view.configuredCount, Stop1Interface::kSchemes);
    for (std::size_t e = 0; e < schemes * Stop1Interface::kAxesPerScheme; ++e) {
        state.eaxisCommandVelocity[e] = 0.0;
        state.eaxisCommandAcceleration[e] = 0.0;
    }
    // Virtual scheme s drives entries s to s + its axes - 1.
    std::size_t virtuals = 0;
    for (std::size_t sc = 0; sc < std::min(view.virtualCount, Stop1Interface::kVirtualRamps); ++sc) {
        if (!view.virtuals[sc]) continue;
        const std::size_t axes = view.virtualAxes[sc] != nullptr ? 1 : 0;
        virtuals = std::max(virtuals, std::min(sc + axes, Stop1Interface::kVirtualRamps));
    }
    for (std::size_t e = 0; e < virtuals; ++e) {
        state.virtualEaxisCommandVelocity[e] = 0.0;
        state.virtualEaxisCommandAcceleration[e] = 0.0;
    }
}

}  // namespace

void ArmCycle::controllerReset() {
    // Force control and both conveyor trackers fold their corrections into
    // the commands the stop ramps start from.
    if (ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire)) force->init();
    if (CoordinateControl6* coord = GlobalValue::s_coord_control.load(std::memory_order_acquire)) coord->reset();
    if (CoordinateQControl* q = GlobalValue::s_coord_q_control.load(std::memory_order_acquire)) q->reset();
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire)) track->reset();
}

void ArmCycle::recoveryCapture() {
    if (!liveState) return;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        GlobalValue::s_move_recovery_pos[j] = liveState->commandPosition[j] + liveState->offsetPosition[j];
    }
}

void ArmCycle::holdStop1Power() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        const v::busdevice::AxisControl* axis = j < joints ? armAxis(bus, j) : nullptr;
        stop1PowerHeld[j] = axis && axis->powerRequested();
    }
    stop1ToolPowerHeld = toolBoardPowered(bus);
}

void ArmCycle::collisionAutoReset() {
    if (!liveState || !liveState->collisionDetected) return;
    if (!GlobalValue::s_collision_auto_reset.load(std::memory_order_relaxed)) return;
    // The observers start afresh from the arm as it stands after the hit.
    const std::size_t joints = servedJoints(kJointSlots);
    for (std::size_t j = 0; j < joints; ++j) {
        if (DualEncoderObserver* observer = dualEncoderObservers[j].get()) observer->init();
    }
    liveState->collisionDetected = false;
    liveState->collisionAxis = 0;
}

void ArmCycle::safetyStop() {
    const int robot = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    const bool stop0 = GlobalValue::s_safety_stop0.load(std::memory_order_relaxed);
    const bool stop1 = GlobalValue::s_safety_stop1.load(std::memory_order_relaxed);
    const bool stop2 = GlobalValue::s_safety_stop2.load(std::memory_order_relaxed);
    const bool zfstop = GlobalValue::s_safety_zfstop.load(std::memory_order_relaxed);
    FastControlStep* motion = CycleLinks::s_motion_controller.load(std::memory_order_acquire);

    // Edge phase: every detector sees every tick.
    if (stop0RequestEdge(stop0) == EdgeTrigger<bool>::kRise) {
        controllerReset();
        if (robot == robot_state::kEnable) recoveryCapture();
        stop0_timer = 0.0;
    }
    if (stop1RequestEdge(stop1) == EdgeTrigger<bool>::kRise) {
        // Only enabled drives have a motion to bring down. A ramp started
        // with the drives off would hold its stale set-point over the one
        // the enable synchronises to the measured joints.
        stop1RampActive = stop1Interface && robot == robot_state::kEnable;
        if (stop1RampActive) stop1Interface->init();
        controllerReset();
        if (robot == robot_state::kEnable) recoveryCapture();
        stop1_timer = 0.0;
        holdStop1Power();
    }
    if (zfStopRequestEdge(zfstop) == EdgeTrigger<bool>::kRise) {
        controllerReset();
        recoveryCapture();
        zf_stop_timer = 0.0;
        motion_mode_tmp = motion ? motion->activeMode() : 0;
        if (motion) motion->requestMode(kZeroForceMode);
    }

    if (!liveState) return;
    RobotState& state = *liveState;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    const std::size_t joints = servedJoints(kJointSlots);

    if (stop0) {
        GlobalValue::s_servo_error_isolation = true;
        GlobalValue::s_safety_stop1_finish = true;
        GlobalValue::s_safety_stop2_finish = true;
        GlobalValue::s_safety_zfstop_finish = true;
        advance(stop0_timer, kStop0Hold - kTimerSlack);
        if (robot > robot_state::kPoweroff) {
            for (std::size_t j = 0; j < joints; ++j) {
                state.commandPosition[j] = state.jointPosition[j];
                state.commandVelocity[j] = 0.0;
                state.commandAcceleration[j] = 0.0;
            }
            state.cartCommandPose = state.flangePose;
            state.cartCommandVelocity.fill(0.0);
            state.cartCommandAcceleration.fill(0.0);
            collisionAutoReset();
            v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
            if (safety) safety->powerOffByPdo();
            for (std::size_t j = 0; j < joints; ++j) {
                if (v::busdevice::AxisControl* axis = armAxis(bus, j)) {
                    axis->disable();
                    axis->switchPower(false);
                }
            }
            toolBoardPower(bus, false);
            if (bus) {
                for (v::busdevice::EAxisControl* drive : bus->eaxis_controls) {
                    if (!drive) continue;
                    drive->disable();
                    drive->switchPower(false);
                }
            }
            configMoveControl();
            controllerReset();
            initMotionController();
        }
        if (reached(stop0_timer, kStop0Hold)) {
            GlobalValue::s_servo_error_isolation = false;
            stop0_timer = 0.0;
            GlobalValue::s_safety_stop0_finish = true;
        }
        return;
    }

    if (stop1) {
        v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
        const int board = GlobalValue::s_state_safety.load(std::memory_order_relaxed);
        if (board == kBoardStop1) GlobalValue::s_servo_error_isolation = true;
        GlobalValue::s_safety_stop2_finish = true;
        GlobalValue::s_safety_zfstop_finish = true;
        if (robot != robot_state::kEnable) stop1RampActive = false;
        if (stop1RampActive) stop1Interface->execute();
        advance(stop1_timer, kStop1Finish - kTimerSlack);

        bool atRest = true;
        bool driveFault = false;
        for (std::size_t j = 0; j < joints; ++j) {
            const double standstill = robotModel ? robotModel->jointStandstillSpeed[j] : 0.0;
            if (std::fabs(state.jointVelocity[j]) > standstill) atRest = false;
            if (state.axisStatus[j] == kAxisFault) driveFault = true;
        }
        if (joints > 0 && (reached(stop1_timer, kStop1AtRestWait) || atRest)) {
            const bool collisionStop = state.collisionDetected &&
                                       GlobalValue::s_collision_reaction.load(std::memory_order_relaxed) ==
                                           kCollisionStop1;
            if (collisionStop || board == kBoardStop1 || driveFault) {
                for (std::size_t j = 0; j < joints; ++j) {
                    if (v::busdevice::AxisControl* axis = armAxis(bus, j)) axis->disable();
                }
            }
        }
        const bool eaxisRampsEnded = stop1RampActive && stop1Interface->eaxisStopped;
        if ((reached(stop1_timer, kStop1AtRestWait) || eaxisRampsEnded) && bus) {
            bool eaxisFault = false;
            for (v::busdevice::EAxisControl* drive : bus->eaxis_controls) {
                if (drive && drive->getAxisStatus() == kAxisFault) eaxisFault = true;
            }
            if (board == kBoardStop1 || eaxisFault) {
                for (v::busdevice::EAxisControl* drive : bus->eaxis_controls) {
                    if (drive) drive->disable();
                }
            }
        }
        if (!reached(stop1_timer, kStop1Finish) && robot > robot_state::kPoweroff) return;

        collisionAutoReset();
        bool powerOff = false;
        if (safety) {
            const int now = safety->getSafetyStateByPdo();
            powerOff = now == kBoardStop0 || now == kBoardStop1 || safety->getSafetyPowerStatusByPdo() == 0;
        }
        if (powerOff) {
            // Only the power this stop found: a power-on made since is newer
            // than the stop (the power-on tasks switch the joints on only
            // once the board has left its stop).
            for (std::size_t j = 0; j < joints; ++j) {
                v::busdevice::AxisControl* axis = armAxis(bus, j);
                if (axis && stop1PowerHeld[j]) axis->switchPower(false);
                stop1PowerHeld[j] = false;
            }
            if (stop1ToolPowerHeld) toolBoardPower(bus, false);
            stop1ToolPowerHeld = false;
        }
        if (bus) {
            for (v::busdevice::EAxisControl* drive : bus->eaxis_controls) {
                if (drive) drive->switchPower(false);
            }
        }
        controllerReset();
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_safety_stop1_finish = true;
        for (std::size_t j = 0; j < joints; ++j) {
            state.commandVelocity[j] = 0.0;
            state.commandAcceleration[j] = 0.0;
            state.offsetVelocity[j] = 0.0;
            state.offsetAcceleration[j] = 0.0;
        }
        state.cartCommandVelocity.fill(0.0);
        state.cartCommandAcceleration.fill(0.0);
        state.cartOffsetVelocity.fill(0.0);
        state.cartOffsetAcceleration.fill(0.0);
        clearEAxisMotion(state);
        configMoveControl();
        initMotionController();
        return;
    }

    if (stop2) {
        const int program = GlobalValue::s_state_program.load(std::memory_order_relaxed);
        if (program != kProgramStopped && program != kProgramPaused) return;
        if (GlobalValue::s_state_safety.load(std::memory_order_relaxed) == kBoardStop2) return;
        collisionAutoReset();
        GlobalValue::s_safety_stop2_finish = true;
        return;
    }

    if (zfstop) {
        if (robot != robot_state::kEnable) {
            GlobalValue::s_safety_zfstop_finish = true;
            return;
        }
        for (std::size_t j = 0; j < joints; ++j) {
            if (std::fabs(state.jointVelocity[j]) * v::mbl::rad2deg > kZeroForceRestSpeed) zf_stop_timer = 0.0;
        }
        zf_stop_timer += kCycleTime;
        if (reached(zf_stop_timer, kZeroForceRest)) {
            if (motion) motion->requestMode(motion_mode_tmp);
            const int active = motion ? motion->activeMode() : 0;
            if (active == motion_mode_tmp) {
                collisionAutoReset();
                configMoveControl();
                controllerReset();
                initMotionController();
                GlobalValue::s_safety_zfstop_finish = true;
            }
        }
    }
}

}  // namespace rc::control
