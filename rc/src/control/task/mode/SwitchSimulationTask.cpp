/*
 * Switches the axes between driven and simulated in one run and carries the robot state's commands
 * across the simulated span in g_saved. The run makes its checks first, then exchanges the
 * commands, restarts the motion controller, hands the mode to the axes and writes the live flag
 * last. One function, exchange, walks the same slots for saving and for restoring, so the two
 * directions share one index layout. The saved set belongs to the file and not to the task,
 * because switching on and switching off are normally done by different task objects.
 */
#include "control/task/mode/SwitchSimulationTask.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/EAxisControl.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "control/task/mode/ModeTaskSupport.h"
#include "control/task/power/PowerDevices.h"
#include "control/task/power/PowerTaskLinks.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

constexpr const char* kTitle = "Switch simulation mode error";
constexpr const char* kNotEnabled = "Robot must in Enable state";
constexpr const char* kNotStopped = "Robot must in Stopped state";

constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
constexpr int kSavedSchemes = 3;
constexpr int kAxesPerScheme = 3;
constexpr int kSavedVirtualSchemes = static_cast<int>(RobotState::kEAxisSlots);
constexpr std::size_t kDescribeSize = 64;

// The robot state's commands at the last switch-on. Touched only by the arm
// cycle's thread; a new switch-on overwrites it.
struct SavedState {
    JointVector joints{};
    JointVector jointOffsets{};
    PoseVector pose{};
    PoseVector poseOffset{};
    RobotState::EAxisVector eaxes{};
    RobotState::EAxisVector virtualEaxes{};
};
SavedState g_saved;

std::atomic<bool> g_said_no_controller{false};

bool schemeActive(const EAxisScheme* scheme) { return scheme != nullptr && scheme->getEAxisSchemeActiveState(); }

// Copies between the robot state and the saved set: `toSaved` on the way
// in, the other way on the way out. The schemes are walked in their lists'
// order; only active ones take part.
void exchange(RobotState& state, bool toSaved) {
    auto move = [toSaved](double& live, double& saved) {
        if (toSaved) {
            saved = live;
        } else {
            live = saved;
        }
    };
    for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) {
        move(state.commandPosition[j], g_saved.joints[j]);
        move(state.offsetPosition[j], g_saved.jointOffsets[j]);
    }
    for (std::size_t k = 0; k < v::common::kCartesianAxes; ++k) {
        move(state.cartCommandPose[k], g_saved.pose[k]);
        move(state.cartOffsetPose[k], g_saved.poseOffset[k]);
    }
    // The schemes as handed to the arm cycle, whose thread runs this task.
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t i = 0; i < view.configuredCount && i < static_cast<std::size_t>(kSavedSchemes); ++i) {
        if (!schemeActive(view.configured[i])) continue;
        // The cap keeps a scheme inside its own three slots: scheme 1 with 5 axes moves slots 3, 4
        // and 5 and does not run on into scheme 2's slots 6 to 8.
        const int axes = std::min(view.configuredDof[i], kAxesPerScheme);
        for (int j = 0; j < axes; ++j) {
            const std::size_t e = static_cast<std::size_t>(kAxesPerScheme) * i + static_cast<std::size_t>(j);
            move(state.eaxisCommandPosition[e], g_saved.eaxes[e]);
        }
    }
    // A virtual scheme has a single axis here, so the scheme's index is also its slot.
    for (std::size_t i = 0; i < view.virtualCount && i < static_cast<std::size_t>(kSavedVirtualSchemes); ++i) {
        if (!schemeActive(view.virtuals[i]) || view.virtualAxes[i] == nullptr) continue;
        move(state.virtualEaxisCommandPosition[i], g_saved.virtualEaxes[i]);
    }
}

// The walk has no cap like the one in exchange: axes beyond the saved slots take the mode as well,
// though their commands are not kept.
void switchSchemeAxes(bool on) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t i = 0; i < view.configuredCount; ++i) {
        if (!schemeActive(view.configured[i])) continue;
        for (int j = 0; j < view.configuredDof[i]; ++j)
            if (v::busdevice::EAxisControl* axis = view.configuredAxes[i][static_cast<std::size_t>(j)])
                axis->switchSimulation(on);
    }
    for (std::size_t i = 0; i < view.virtualCount; ++i)
        if (schemeActive(view.virtuals[i]) && view.virtualAxes[i] != nullptr)
            view.virtualAxes[i]->switchSimulation(on);
}

void switchAxes(bool on) {
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        if (v::busdevice::AxisControl* axis = PowerDevices::axis(j)) axis->switchSimulation(on);
    }
    switchSchemeAxes(on);
}

void restartMoveControl() {
    PowerControllers* controllers = PowerTaskLinks::controllers();
    // A missing controller does not stop the switch: it is logged, and run goes on to the axes and
    // the flag.
    if (controllers == nullptr) {
        tasklog::notAvailableOnce(g_said_no_controller, "PowerControllers (motion restart after a simulation switch)");
        return;
    }
    controllers->configMoveControl();
}

}  // namespace

std::string SwitchSimulationTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SwitchSimulationTask:mode:%d ", mode ? 1 : 0);
    return text;
}

void SwitchSimulationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const bool value = ModeTaskSupport::flagMode(text);
    applyRequestHeader(header);
    mode = value;
}

void SwitchSimulationTask::run(void*) {
    DataBlock& live = GlobalValue::s_data_robot;
    // This early end also protects the saved set: a second switch-on would otherwise overwrite the
    // commands saved at the first one with simulated ones.
    if (mode == live.simulation) {
        setToEnd(Finished);
        return;
    }
    // Only switching on needs the Enabled state, so a robot that is merely powered can still leave
    // simulation.
    if (mode && GlobalValue::s_state_robot.load() != robot_state::kEnable) {
        ModeTaskSupport::raiseModeError(*this, kTitle, kNotEnabled);
        setToEnd(Error);
        return;
    }
    if (GlobalValue::s_state_program.load() != kProgramStopped) {
        ModeTaskSupport::raiseModeError(*this, kTitle, kNotStopped);
        setToEnd(Error);
        return;
    }
    // Must stay ahead of the controller restart, which starts from the commands as they stand
    // after a restore. Without a robot state only this exchange is skipped.
    if (RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) exchange(*state, mode);
    restartMoveControl();
    switchAxes(mode);
    live.simulation = mode;
    setToEnd(Finished);
}

}  // namespace rc::control
