/*
 * Links a conveyor task to the tracking phase in both directions: the task's command is stored for
 * the tracking side, and the phase is turned into the state the task shows. It also brings the
 * offsets' rates to rest.
 */
#include "control/motion/CoordinateControl.h"

#include "control/model/RobotState.h"
#include "control/task/Task.h"

namespace rc::control {

CoordinateControl::CoordinateControl(RobotModel* model, RobotState* state, const double& cycle)
    : robotModel(model), robotState(state), cycleTime(cycle) {}

CoordinateControl::~CoordinateControl() = default;

std::int32_t CoordinateControl::taskStateOf(std::int32_t phase, std::int32_t command) {
    switch (phase) {
        case kWaitTrigger: return Task::Idle;
        case kWaitDelay:
        case kStarting: return Task::Running;
        // Interrupt releases a blocking caller while the arm tracks.
        case kTracking:
        case kStopping: return Task::Interrupt;
        // Only a stop reached under a pause command shows as paused, so the command must still be
        // present on each pass.
        case kStopped: return command == kPause ? Task::Paused : Task::Interrupt;
        case kEnded: return Task::Finished;
        default: return Task::Error;
    }
}

void CoordinateControl::coordinateTaskStateListen(const std::shared_ptr<Task>& task) {
    if (!task) return;
    std::int32_t command = kNoCommand;
    switch (task->getTaskStateCommand()) {
        case TSC_Stop: command = kStop; break;
        case TSC_Pause: command = kPause; break;
        case TSC_Resume: command = kResume; break;
        default: break;
    }
    stateCommand.store(command, std::memory_order_relaxed);
    // A block that is not enabled shows Error whatever the phase.
    const std::int32_t state = config.enabled == 1 ? taskStateOf(getTrackState(), command) : Task::Error;
    task->setTaskState(static_cast<Task::StateTask>(state));
}

// The position offsets stay untouched, so the arm keeps the displacement tracking gave it.
void CoordinateControl::pauseCoordinateControl() {
    if (!robotState) return;
    RobotState& s = *robotState;
    s.offsetVelocity.fill(0.0);
    s.offsetAcceleration.fill(0.0);
    s.cartOffsetVelocity.fill(0.0);
    s.cartOffsetAcceleration.fill(0.0);
}

}  // namespace rc::control
