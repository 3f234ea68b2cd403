#pragma once
// The pieces of a tick that the two streaming tasks (servo set-points and
// real-time streams) share: which stops end them, the category-1 stop a
// controller error raises, the end by the state the controller set, and the
// hand-back to the motion command controller when they end.
//
// Include from .cpp files only (it pulls in the task logger).
// Threading: arm cycle thread only; nothing here allocates, locks or throws
// (the motion command controller is reported missing once per process).
#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

struct StreamTaskSteps {
    // Values of GlobalValue::s_robot_control_mode.
    static constexpr int kPlannedControl = 0;
    static constexpr int kStreamedControl = 1;

    // States a streaming task ends with once a tick has set them.
    static bool isEndState(Task::StateTask s) {
        return s == Task::Finished || s == Task::Aborted || s == Task::Error;
    }
    // Safety stop 0, 1 or the zero-force stop: the stream ends at once.
    static bool safetyStopped() {
        return GlobalValue::haltingStopInForce();
    }
    // A protective stop asks the controller to stop the stream (pause),
    // unless a stop or an abort is already asked for. A servo move's
    // follower ends a paused move, short of its target: the move gives the
    // stop's reason (`reason`, null for a stream, which holds paused until
    // a stop or resume), unless an operator had paused it first, so that it
    // ends Stopped (MoveTaskRun::cutShort).
    static void pauseOnProtectiveStop(Task& task, const char* reason = nullptr) {
        const TaskStateCommand cmd = task.getTaskStateCommand();
        if (!GlobalValue::s_safety_stop2 || cmd == TSC_Stop || cmd == TSC_Abort) return;
        if (reason != nullptr && cmd != TSC_Pause) task.setFixedErrorCode(reason);
        task.setTaskStateCommand(TSC_Pause);
    }
    // A controller's error stops every move with a category-1 stop.
    static void failStop() {
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_safety_stop1 = true;
        GlobalValue::s_safety_stop1_finish = false;
    }
    // The follower and the stream controller end every stopped stream as
    // Finished; one the controller's own stop cut short did not do what it
    // was asked and ends Stopped with that stop's reason.
    static void endOnEndState(Task& task) {
        const Task::StateTask s = task.getTaskState();
        if (isEndState(s)) task.setToEnd(s == Task::Finished && MoveTaskRun::cutShort(task) ? Task::Stopped : s);
    }
    // The motion command controller takes the arm back: idle, holding no
    // move, from the commands the stream left (the reset is the slow cycle's
    // to do: these tasks run on the arm cycle).
    static void resetMoveControl() {
        if (MoveTaskController* mc = MoveTaskLinks::moveControl()) {
            mc->requestReset();
        } else {
            tasklog::notAvailableOnce(s_said_move_control, "MoveControlNew (motion command controller)");
        }
    }
    // What every end of a stream leaves behind.
    static void leaveStream() {
        GlobalValue::s_moving_with_force_control = false;
        resetMoveControl();
        GlobalValue::s_robot_control_mode = kPlannedControl;
    }

    static inline std::atomic<bool> s_said_move_control{false};
};

}  // namespace rc::control
