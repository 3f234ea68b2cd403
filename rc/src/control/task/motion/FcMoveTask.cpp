/*
 * Runs one cycle of a force-controlled move as a chain of gates: an ended task, a halting stop, a
 * pause awaiting recovery, then normal running. Two process-wide flags carry the state between
 * cycles: s_moving_with_force_control follows whether the arm may move, and a false
 * s_move_recovery_finish sends the next run into the wait for a resume. Each gate returns early,
 * so the force controller's wait condition is consulted only in normal running.
 */
#include "control/task/motion/FcMoveTask.h"

#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {

std::atomic<bool> s_said_move_control{false};
std::atomic<bool> s_said_force_control{false};

// A missing force controller never asks the move to end.
bool waitConditionMet() {
    // Tested before the link, so a missing controller is logged only while force control is
    // active.
    if (!GlobalValue::s_data_robot.forceControlActive) return false;
    MoveWaitCondition* force = MoveTaskLinks::forceControl();
    if (force == nullptr) {
        tasklog::notAvailableOnce(s_said_force_control, "ForceControl (force control wait condition)");
        return false;
    }
    return force->checkWaitCondition();
}

void switchProtectiveStop() {
    if (MoveTaskController* mc = MoveTaskLinks::moveControl()) {
        mc->switchProtectiveStop(true);
    } else {
        tasklog::notAvailableOnce(s_said_move_control, "MoveControlNew (motion command controller)");
    }
}

// A stop is how this move ends, unless the controller's own stop cut it
// short (MoveTaskRun::cutShort).
Task::StateTask stoppedEnd(const Task& task) { return MoveTaskRun::cutShort(task) ? Task::Stopped : Task::Finished; }

}  // namespace

void FcMoveTask::run(void*) {
    if (isEnded()) {
        GlobalValue::s_moving_with_force_control = false;
        return;
    }
    const TaskStateCommand cmd = getTaskStateCommand();
    if (GlobalValue::haltingStopInForce()) {
        // Held by the stop: force control must not move the arm meanwhile.
        GlobalValue::s_moving_with_force_control = false;
        // Once the halting stop lifts, the next run finds this false and waits for a resume
        // instead of moving at once.
        GlobalValue::s_move_recovery_finish = false;
        setTaskState(Task::Paused);
        if (cmd == TSC_Stop || cmd == TSC_Abort) {
            GlobalValue::s_move_recovery_finish = true;
            setFixedErrorCode(MoveTaskRun::haltingStopReason());
            setToEnd(Task::Error);
        }
        return;
    }
    if (!GlobalValue::s_move_recovery_finish) {
        // Paused by a safety stop: only a resume lets it run again.
        switch (cmd) {
            case TSC_Resume:
                GlobalValue::s_moving_with_force_control = true;
                GlobalValue::s_move_recovery_finish = true;
                // The state stays Paused for this cycle. The next run reaches the command switch,
                // where a resume takes the default case and sets Running, or pauses again if
                // s_safety_stop2 is still set.
                return;
            case TSC_Stop:
                GlobalValue::s_moving_with_force_control = false;
                GlobalValue::s_move_recovery_finish = true;
                setToEnd(stoppedEnd(*this));
                return;
            case TSC_Abort:
                GlobalValue::s_moving_with_force_control = false;
                GlobalValue::s_move_recovery_finish = true;
                setToEnd(Task::Aborted);
                return;
            default:
                GlobalValue::s_moving_with_force_control = false;
                return;
        }
    }

    GlobalValue::s_moving_with_force_control = true;
    // A pending stop or abort is left out because the pause written below would overwrite it and
    // the task would not end.
    if (GlobalValue::s_safety_stop2 && cmd != TSC_Stop && cmd != TSC_Abort) {
        switchProtectiveStop();
        setTaskStateCommand(TSC_Pause);
    }
    // Read afresh rather than taken from cmd, which predates the pause that may just have been
    // set.
    switch (getTaskStateCommand()) {
        case TSC_Pause:
            GlobalValue::s_moving_with_force_control = false;
            GlobalValue::s_move_recovery_finish = false;
            setTaskState(Task::Paused);
            break;
        case TSC_Stop:
            setToEnd(stoppedEnd(*this));
            break;
        case TSC_Abort:
            setToEnd(Task::Aborted);
            break;
        default:
            if (waitConditionMet()) {
                setToEnd(Task::Finished);
            } else {
                setTaskState(Task::Running);
            }
            break;
    }
    // The flag was raised before the switch and the ending cases leave it set, so it is dropped in
    // the same cycle.
    if (isEnded()) GlobalValue::s_moving_with_force_control = false;
}

}  // namespace rc::control
