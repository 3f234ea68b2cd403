/*
 * Passes the move tasks' calls straight on to the motion command controller and registers that
 * controller process-wide. Results come back unchanged, except that reset drops what the
 * controller returns, as the tasks' interface has no result there.
 */
#include "control/motion/MoveControlTaskLink.h"

#include "control/base/GlobalValue.h"
#include "control/motion/MoveControlNew.h"
#include "control/task/motion/MoveTaskLinks.h"

namespace rc::control {

int MoveControlTaskLink::init(const std::shared_ptr<Task>& task) { return controller_.init(task); }

void MoveControlTaskLink::moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) {
    controller_.moveTaskStateListen(task, recoveryFinish);
}

int MoveControlTaskLink::moveRecoveryInit(const std::shared_ptr<Task>& task) {
    return controller_.moveRecoveryInit(task);
}

void MoveControlTaskLink::moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) {
    controller_.moveRecoveryStateListen(task, recoveryFinish);
}

void MoveControlTaskLink::reset() { (void)controller_.reset(); }

void MoveControlTaskLink::requestReset() { controller_.requestReset(); }

void MoveControlTaskLink::switchProtectiveStop(const bool& on) { controller_.switchProtectiveStop(on); }

std::string MoveControlTaskLink::hangPlanEAxisSchemeName() { return controller_.getHangPlanEAxisSchemeName(); }

bool MoveControlTaskLink::jogRunning() const { return controller_.jogExecuting(); }

void MoveControlTaskLink::publish(MoveControlNew* controller) {
    // One link per process; it lives as long as the program, like the
    // controller it forwards to.
    static std::unique_ptr<MoveControlTaskLink> s_link;
    // Withdrawing clears both registrations but keeps the link object itself until a later publish
    // replaces it.
    if (controller == nullptr) {
        MoveTaskLinks::setMoveControl(nullptr);
        GlobalValue::s_move_control.store(nullptr);
        return;
    }
    auto link = std::make_unique<MoveControlTaskLink>(*controller);
    GlobalValue::s_move_control.store(controller);
    MoveTaskLinks::setMoveControl(link.get());
    // This comes last because the assignment destroys the previous link: the move tasks must
    // already point at the new one by then.
    s_link = std::move(link);
}

}  // namespace rc::control
