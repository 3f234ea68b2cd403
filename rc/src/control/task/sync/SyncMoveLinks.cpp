/*
 * Holds the two registered interface pointers, null until set, and the default submission, which
 * sends a task to RobotService as a program command.
 */
#include "control/task/sync/SyncMoveLinks.h"

#include "control/task/RobotService.h"

namespace rc::control {

std::atomic<SyncLinkControl*> SyncMoveLinks::s_link{nullptr};
std::atomic<SyncMotionServices*> SyncMoveLinks::s_motion{nullptr};

int SyncMotionServices::submitStreamingTask(const std::shared_ptr<Task>& task) {
    return RobotService::call(task, Task::Program, -1, -1);
}

}  // namespace rc::control
