#include "control/task/mode/SwitchSimulationTask.h"

#include <array>
#include <cstdio>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisScheme.h"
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

constexpr int kRobotEnable = 6;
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

bool schemeActive(const std::shared_ptr<EAxisScheme>& scheme) {
    return scheme && scheme->getEAxisSchemeActiveState();
}

int schemeAxes(const EAxisScheme& scheme) {
    const int dof = scheme.getEAxisSchemeDof();
    return dof < kAxesPerScheme ? dof : kAxesPerScheme;
}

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
    for (std::size_t k = 0; k < 6; ++k) {
        move(state.cartCommandPose[k], g_saved.pose[k]);
        move(state.cartOffsetPose[k], g_saved.poseOffset[k]);
    }
    const auto& schemes = GlobalValue::s_eaxis_scheme_vec;
    for (int i = 0; i < static_cast<int>(schemes.size()) && i < kSavedSchemes; ++i) {
        if (!schemeActive(schemes[static_cast<std::size_t>(i)])) continue;
        const int axes = schemeAxes(*schemes[static_cast<std::size_t>(i)]);
        for (int j = 0; j < axes; ++j) {
            const std::size_t e = static_cast<std::size_t>(kAxesPerScheme * i + j);
            move(state.eaxisCommandPosition[e], g_saved.eaxes[e]);
        }
    }
    const auto& virtuals = GlobalValue::s_virtual_eaxis_scheme;
    for (int i = 0; i < static_cast<int>(virtuals.size()) && i < kSavedVirtualSchemes; ++i) {
        const auto& scheme = virtuals[static_cast<std::size_t>(i)];
        if (!schemeActive(scheme) || scheme->getEAxisSchemeDof() <= 0) continue;
        const std::size_t e = static_cast<std::size_t>(i);
        move(state.virtualEaxisCommandPosition[e], g_saved.virtualEaxes[e]);
    }
}

void switchSchemeAxes(const std::vector<std::shared_ptr<EAxisScheme>>& schemes, bool on) {
    for (const auto& scheme : schemes) {
        if (!schemeActive(scheme)) continue;
        for (int j = 0; j < scheme->getEAxisSchemeDof(); ++j) {
            if (v::busdevice::EAxisControl* axis = scheme->getEAxis(j)) axis->switchSimulation(on);
        }
    }
}

void switchAxes(bool on) {
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        if (v::busdevice::AxisControl* axis = PowerDevices::axis(j)) axis->switchSimulation(on);
    }
    switchSchemeAxes(GlobalValue::s_eaxis_scheme_vec, on);
    switchSchemeAxes(GlobalValue::s_virtual_eaxis_scheme, on);
}

void restartMoveControl() {
    PowerControllers* controllers = PowerTaskLinks::controllers();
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
    if (mode == live.simulation) {
        setToEnd(Finished);
        return;
    }
    if (mode && GlobalValue::s_state_robot.load() != kRobotEnable) {
        ModeTaskSupport::raiseModeError(kTitle, kNotEnabled);
        setToEnd(Error);
        return;
    }
    if (GlobalValue::s_state_program.load() != kProgramStopped) {
        ModeTaskSupport::raiseModeError(kTitle, kNotStopped);
        setToEnd(Error);
        return;
    }
    if (RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) exchange(*state, mode);
    restartMoveControl();
    switchAxes(mode);
    live.simulation = mode;
    setToEnd(Finished);
}

}  // namespace rc::control
