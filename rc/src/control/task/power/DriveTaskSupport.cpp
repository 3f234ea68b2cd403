/*
 * Holds the steps common to enabling and disabling. The subtask made here is handed out unstarted
 * and its owner calls run() on it. The follow-ups go to RobotService as separate tasks whose
 * result is dropped, so a scheme that fails does not change the outcome of the arm's own task.
 */
#include "control/task/power/DriveTaskSupport.h"

#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/task/RobotService.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/mode/SwitchSimulationTask.h"
#include "common/ArmJoints.h"

namespace rc::control {

namespace {

constexpr int kDescribedJoints = v::common::kArmJoints;
constexpr std::size_t kNumberTextSize = 64;

}  // namespace

std::shared_ptr<Task> DriveTaskSupport::newModeSwitch() {
    auto task = std::make_shared<SwitchSimulationTask>();
    task->mode = false;
    return task;
}

void DriveTaskSupport::submitSchemeFollowUps(bool enable) {
    // The schemes as handed to the arm cycle, whose thread runs this.
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        // Empty list entries are skipped, as are schemes that are not marked to follow the arm.
        if (!scheme || !scheme->getEAxisSchemeParam().auto_enable) continue;
        std::shared_ptr<Task> task;
        if (enable) {
            auto t = std::make_shared<enableEAxisSchemeTask>();
            t->name = scheme->getEAxisSchemeName();
            task = t;
        } else {
            auto t = std::make_shared<disableEAxisSchemeTask>();
            t->name = scheme->getEAxisSchemeName();
            task = t;
        }
        (void)RobotService::call(task, Task::Internal, -1, -1);
    }
}

std::string DriveTaskSupport::describe(const char* name) {
    std::string text = std::string(name) + ":actual_joint_pos:";
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    // snprintf cuts a longer number at 63 characters, so an absurd position value cannot overrun
    // the buffer.
    char number[kNumberTextSize];
    for (int j = 0; j < kDescribedJoints; ++j) {
        // Before the robot state exists each position reads 0, so the text keeps its six fields:
        // "EnableTask:actual_joint_pos:0.000000,0.000000," and so on.
        const double q = state != nullptr ? state->jointPosition[static_cast<std::size_t>(j)] : 0.0;
        std::snprintf(number, sizeof number, "%f", q);
        text += number;
        text += j + 1 < kDescribedJoints ? "," : " ";
    }
    return text;
}

}  // namespace rc::control
