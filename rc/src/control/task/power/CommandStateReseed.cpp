#include "control/task/power/CommandStateReseed.h"

#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/model/RobotState.h"
#include "control/task/TaskLog.h"
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

namespace {

std::atomic<bool> s_said_state{false};
std::atomic<bool> s_said_schemes{false};
std::atomic<bool> s_said_controllers{false};

}  // namespace

RobotState* CommandStateReseed::liveState() {
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) tasklog::notAvailableOnce(s_said_state, "RobotState (live robot state)");
    return state;
}

void CommandStateReseed::joint(RobotState& state, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= RobotState::kJointSlots) return;
    const auto i = static_cast<std::size_t>(index);
    state.commandPosition[i] = state.jointPosition[i];
    // A drive receives command plus offset: both rates and the offsets go,
    // so that the first set-point is exactly the measured position.
    state.commandVelocity[i] = 0.0;
    state.commandAcceleration[i] = 0.0;
    state.commandTorque[i] = 0.0;
    state.offsetPosition[i] = 0.0;
    state.offsetVelocity[i] = 0.0;
}

void CommandStateReseed::cartesian(RobotState& state, bool clearOffsets) {
    state.cartCommandPose = state.flangePose;
    state.cartCommandVelocity = PoseVector{};
    state.cartCommandAcceleration = PoseVector{};
    // Force control starts from what the model predicts for the arm at rest.
    state.cartForceCommand = state.refFlangeForce;
    state.cartForceAux = state.refBaseForce;
    if (!clearOffsets) return;
    state.cartOffsetPose = PoseVector{};
    state.cartOffsetVelocity = PoseVector{};
    state.cartOffsetAcceleration = PoseVector{};
    state.cartVectorD = PoseVector{};
}

// No external-axis scheme is configured before the scheme documents and
// their axes exist; there is nothing to reseed then.
void CommandStateReseed::externalAxes(RobotState&, bool) {
    tasklog::notAvailableOnce(s_said_schemes, "External-axis schemes");
}

void CommandStateReseed::restartControllers() {
    PowerControllers* controllers = PowerTaskLinks::controllers();
    if (controllers == nullptr) {
        tasklog::notAvailableOnce(s_said_controllers, "PowerControllers (motion command controller restart)");
        return;
    }
    controllers->configMoveControl();
    controllers->initMotionController();
}

}  // namespace rc::control
