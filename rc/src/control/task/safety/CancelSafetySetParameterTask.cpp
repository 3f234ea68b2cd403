/*
 * Supplies the texts and the single board call for SafetyBoardPoll's run(), which repeats step()
 * on each run until it returns true; the wait, the time-out and the ending stay in the base.
 */
#include "control/task/safety/CancelSafetySetParameterTask.h"

#include "busdevice/control/safety/SafetyControl.h"

namespace rc::control {

const CancelSafetySetParameterTask::Texts& CancelSafetySetParameterTask::texts() const {
    static constexpr Texts kTexts{kErrorNumber, "Abort set safety parameters error", "Operation timeout"};
    return kTexts;
}

const char* CancelSafetySetParameterTask::missingBoardText() const {
    return "CancelSafetySetParameterTask: safety board control (download cancel)";
}

bool CancelSafetySetParameterTask::step(v::busdevice::SafetyControl& control) {
    return control.configCancelWriteROM();
}

}  // namespace rc::control
