/*
 * Ends the simulation-exit subtask inline first, then disables the drives in joint order, and
 * finally submits the follow-ups for the external-axis schemes. m_ready selects the stage of the
 * next call: it is set on entry and taken back while the subtask still needs calls or has failed.
 */
#include "control/task/power/DisableTask.h"

#include "busdevice/control/AxisControl.h"
#include "control/task/power/DriveTaskSupport.h"
#include "control/task/power/PowerDevices.h"

namespace rc::control {

DisableTask::DisableTask() : m_modeSwitch(DriveTaskSupport::newModeSwitch()) {}

DisableTask::DisableTask(const DisableTask& other)
    : TaskHelp(other), m_ready(other.m_ready), m_modeSwitch(other.m_modeSwitch) {}

std::string DisableTask::getDescribe() { return DriveTaskSupport::describe("DisableTask"); }

std::shared_ptr<Task> DisableTask::copy() {
    m_modeSwitch = DriveTaskSupport::newModeSwitch();
    return std::make_shared<DisableTask>(*this);
}

void DisableTask::run(void*) {
    if (!m_ready) {
        m_ready = true;
        if (m_modeSwitch == nullptr) return;
        // The subtask has raised its own error; its reason is this task's.
        if (m_modeSwitch->getTaskState() == Error) {
            m_ready = false;
            setFixedErrorCode(m_modeSwitch->getFixedErrorCode());
            setToEnd(Error);
            return;
        }
        // An ended subtask leaves m_ready set, so the first drive is disabled in the next cycle,
        // not in this one.
        if (m_modeSwitch->isEnded()) return;
        m_ready = false;
        m_modeSwitch->run(nullptr);
        return;
    }
    // Every cycle starts again with joint 1, until all are out of operation.
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        v::busdevice::AxisControl* axis = PowerDevices::axis(j);
        // A false from disable() ends this call, so a later joint waits for the earlier ones; a
        // joint without a drive is passed over.
        if (axis != nullptr && !axis->disable()) return;
    }
    DriveTaskSupport::submitSchemeFollowUps(false);
    setToEnd(Finished);
}

}  // namespace rc::control
