/*
 * Asks the board once per run to leave configuration mode and, while it has not, tells a slow
 * board from a failed one by its configuration state.
 */
#include "control/task/safety/SafetyExitConfigModeTask.h"

#include "busdevice/control/safety/SafetyControl.h"

namespace rc::control {

const SafetyExitConfigModeTask::Texts& SafetyExitConfigModeTask::texts() const {
    static constexpr Texts kTexts{kErrorNumber, "Safety controller exit config mode error", "Operation aborted"};
    return kTexts;
}

const char* SafetyExitConfigModeTask::missingBoardText() const {
    return "SafetyExitConfigModeTask: safety board control (configuration mode)";
}

bool SafetyExitConfigModeTask::step(v::busdevice::SafetyControl& control) { return control.configCancelConfig(); }

bool SafetyExitConfigModeTask::checkAfterMiss(v::busdevice::SafetyControl& control) {
    // True keeps the task polling towards its time-out; the failure state ends it now, with the
    // record raised first.
    if (control.getSafetyConfigState() != v::busdevice::SafetyControl::kConfigFailure) return true;
    raise("Safety in failure state");
    endRun(Task::Error);
    return false;
}

}  // namespace rc::control
