#pragma once
// Publishes the one motion command controller: as GlobalValue::s_move_control
// for the cycles and tasks that call it directly, and to the move tasks'
// run step through MoveTaskLinks (the task layer sits below this one and
// knows the controller only by that interface).
//
// Ownership: the link does not own the controller; the start-up that builds
// the controller keeps it for the life of the process and withdraws it
// (publish(nullptr)) before destroying it. Threading: publish before the
// cycles start; the forwarding calls run on the slow cycle's thread, but
// requestReset, which the arm cycle's streams call.
#include <memory>

#include "control/task/motion/MoveTaskController.h"

namespace rc::control {

class MoveControlNew;

class MoveControlTaskLink : public MoveTaskController {
public:
    explicit MoveControlTaskLink(MoveControlNew& controller) : controller_(controller) {}

    int init(const std::shared_ptr<Task>& task) override;
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override;
    int moveRecoveryInit(const std::shared_ptr<Task>& task) override;
    void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override;
    // The controller raises its own error record; the move task only needs
    // the controller back at rest.
    void reset() override;
    void requestReset() override;
    void switchProtectiveStop(const bool& on) override;
    std::string hangPlanEAxisSchemeName() override;
    bool jogRunning() const override;

    // Sets (or, with null, withdraws) the process's controller in both places.
    static void publish(MoveControlNew* controller);

private:
    MoveControlNew& controller_;
};

}  // namespace rc::control
