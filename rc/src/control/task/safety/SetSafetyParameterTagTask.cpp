/*
 * Fills in the hooks of the SafetyBoardPoll<6> base: its error texts and the one board call that
 * decides completion.
 */
#include "control/task/safety/SetSafetyParameterTagTask.h"

#include "busdevice/control/safety/SafetyControl.h"

namespace rc::control {

const SetSafetyParameterTagTask::Texts& SetSafetyParameterTagTask::texts() const {
    // Static storage keeps the returned reference valid after the call ends.
    static constexpr Texts kTexts{kErrorNumber, "Set safety parameters tag error", "Operation timeout"};
    return kTexts;
}

const char* SetSafetyParameterTagTask::missingBoardText() const {
    return "SetSafetyParameterTagTask: safety board control (download acknowledgement)";
}

bool SetSafetyParameterTagTask::step(v::busdevice::SafetyControl& control) { return control.configDownloadFinish(); }

}  // namespace rc::control
