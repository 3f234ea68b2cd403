#include "control/task/safety/SafetyEnterConfigModeTask.h"

#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcSlave.h"

namespace rc::control {

namespace {

// A slave bound to a device that is in OP, or one that is not bound. The
// state is the one the bus controller read last: the task runs on the slow
// cycle, which never waits for the stack's lock.
bool communicating(v::busdevice::SafetyControl& control) {
    v::busdevice::EcSlave* slave = control.getEcSlave();
    if (slave == nullptr || !slave->getDeviceBinding()) return true;
    return slave->lastReadState() == v::busdevice::eEcatState_OP;
}

}  // namespace

const SafetyEnterConfigModeTask::Texts& SafetyEnterConfigModeTask::texts() const {
    static constexpr Texts kTexts{kErrorNumber, "Safety controller switch to config mode fail", "Operation timeout"};
    return kTexts;
}

const char* SafetyEnterConfigModeTask::missingBoardText() const {
    return "SafetyEnterConfigModeTask: safety board control (configuration mode)";
}

bool SafetyEnterConfigModeTask::checkBeforeStep(v::busdevice::SafetyControl& control) {
    if (!communicating(control)) {
        raise("Safety communication state not in OP");
        endRun(Task::Error);
        return false;
    }
    if (control.getSafetyStateByPdo() == v::busdevice::SafetyControl::Stop0) (void)control.resetStop0ByPdo();
    return true;
}

bool SafetyEnterConfigModeTask::step(v::busdevice::SafetyControl& control) { return control.enterConfig(); }

}  // namespace rc::control
