/*
 * Makes the robot's commanded state match its measured state, so that motion starts from where the
 * arm and axes are. The joint, Cartesian and external-axis steps write only into the RobotState
 * passed in. Both external-axis entry points share one loop and differ in where the scheme view
 * comes from and in how much is reset. Restarting the motion controllers is a separate call that
 * touches no RobotState here.
 */
#include "control/task/power/CommandStateReseed.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "control/task/TaskLog.h"
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

namespace {

// One flag per message, so that reporting one missing object does not use up the report of the
// other.
std::atomic<bool> s_said_state{false};
std::atomic<bool> s_said_controllers{false};

}  // namespace

// May return null after logging, so the caller must check the result before passing it on as a
// reference.
RobotState* CommandStateReseed::liveState() {
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) tasklog::notAvailableOnce(s_said_state, "RobotState (live robot state)");
    return state;
}

void CommandStateReseed::joint(RobotState& state, int index) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. An index out of range changes nothing.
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
    // Without clearOffsets the pose, velocity and acceleration offsets and cartVectorD keep their
    // values; the command fields above are reseeded either way.
    if (!clearOffsets) return;
    state.cartOffsetPose = PoseVector{};
    state.cartOffsetVelocity = PoseVector{};
    state.cartOffsetAcceleration = PoseVector{};
    state.cartVectorD = PoseVector{};
}

void CommandStateReseed::externalAxes(RobotState& state, const EAxisSchemeView& view, bool enable) {
    const std::size_t configured = std::min(view.configuredCount, EAxisSchemeView::kConfigured);
    for (std::size_t s = 0; s < configured; ++s) {
        if (view.configured[s] == nullptr) continue;
        // Clamping at 0 matters because a negative count cast to size_t would become an enormous
        // loop bound.
        const auto dof = static_cast<std::size_t>(std::clamp(view.configuredDof[s], 0, EAxisScheme::kSlots));
        for (std::size_t k = 0; k < dof; ++k) {
            // Each scheme owns a fixed block of kSlots rows, however many axes it has: axis 2 of
            // scheme 1 is row kSlots + 2. A null scheme therefore leaves a gap and shifts no later
            // scheme.
            const std::size_t row = EAxisScheme::kSlots * s + k;
            if (row >= state.eaxisCommandPosition.size()) break;
            state.eaxisCommandPosition[row] = state.eaxisPosition[row];
            // With enable false only the position is reseeded; the commanded rates stay as they
            // were.
            if (!enable) continue;
            state.eaxisCommandVelocity[row] = 0.0;
            state.eaxisCommandAcceleration[row] = 0.0;
        }
    }
    if (!enable) return;
    const std::size_t virtuals =
        std::min({view.virtualCount, view.virtuals.size(), state.virtualEaxisCommandPosition.size()});
    for (std::size_t v = 0; v < virtuals; ++v) {
        // Both the scheme and its axis entry must be present, otherwise this slot keeps its old
        // command.
        if (view.virtuals[v] == nullptr || view.virtualAxes[v] == nullptr) continue;
        state.virtualEaxisCommandPosition[v] = state.virtualEaxisPosition[v];
        state.virtualEaxisCommandVelocity[v] = 0.0;
        state.virtualEaxisCommandAcceleration[v] = 0.0;
    }
}

void CommandStateReseed::externalAxesOnEnable(RobotState& state) {
    externalAxes(state, cycleEAxisSchemeLists(), true);
}

// The view is rebuilt from the copy here: its schemes stay alive while the
// copy is held, and the axis counts are the listed schemes' own, which a
// listed scheme never changes.
void CommandStateReseed::externalAxesOnPowerOn(RobotState& state) {
    const EAxisSchemeLists lists = copyEAxisSchemeLists();
    EAxisSchemeView view;
    for (const std::shared_ptr<EAxisScheme>& scheme : lists.configured) {
        if (view.configuredCount == EAxisSchemeView::kConfigured) break;
        // A null scheme still takes its slot, with 0 axes, so that later schemes keep the rows
        // matching their place in the list.
        const std::size_t s = view.configuredCount++;
        view.configured[s] = scheme.get();
        view.configuredDof[s] = scheme ? scheme->getEAxisSchemeDof() : 0;
    }
    // The virtual entries were not filled in, which is harmless as enable false returns before
    // they are read.
    externalAxes(state, view, false);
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
