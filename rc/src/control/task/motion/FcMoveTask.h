#pragma once
// A move driven by force control: while the task runs it holds the flag that
// lets the force controller move the arm (GlobalValue::s_moving_with_force_control).
// It ends when the force controller's wait condition is met while force
// control is active (4), when it is stopped (4; 3 with the stop's reason
// when the controller's own stop cut it short, MoveTaskRun::cutShort) or
// aborted (9), or when a stop arrives while a safety stop holds it (6). A
// safety stop pauses it;
// a resume command then lets it run again.
//
// Ownership: plain task, no parameters; owned by whoever submitted it.
// Threading: run() executes on the slow cycle's thread (16 ms) and
// allocates nothing, takes no lock and throws nothing.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class FcMoveTask : public TaskCopy<FcMoveTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kFcMove>> {
public:
    FcMoveTask() = default;
    FcMoveTask(const FcMoveTask& other) = default;

    std::string getDescribe() override { return "FcMoveTask"; }
    // One 16 ms step: see the class comment.
    void run(void* context) override;
};

}  // namespace rc::control
