#include "control/task/power/DriveTaskSupport.h"

#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"
#include "control/task/mode/SwitchSimulationTask.h"

namespace rc::control {

namespace {

constexpr int kDescribedJoints = 6;
constexpr std::size_t kNumberTextSize = 64;

std::atomic<bool> s_said_schemes{false};

}  // namespace

std::shared_ptr<Task> DriveTaskSupport::newModeSwitch() {
    auto task = std::make_shared<SwitchSimulationTask>();
    task->mode = false;
    return task;
}

// No external-axis scheme is configured before the scheme documents and the
// scheme tasks exist: nothing follows the arm.
void DriveTaskSupport::submitSchemeFollowUps(bool) {
    tasklog::notAvailableOnce(s_said_schemes, "External-axis schemes (automatic enabling)");
}

std::string DriveTaskSupport::describe(const char* name) {
    std::string text = std::string(name) + ":actual_joint_pos:";
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    char number[kNumberTextSize];
    for (int j = 0; j < kDescribedJoints; ++j) {
        const double q = state != nullptr ? state->jointPosition[static_cast<std::size_t>(j)] : 0.0;
        std::snprintf(number, sizeof number, "%f", q);
        text += number;
        text += j + 1 < kDescribedJoints ? "," : " ";
    }
    return text;
}

}  // namespace rc::control
