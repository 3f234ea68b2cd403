/*
 * Applies the parameter object's own prepared record after the ROM write; a download finishing
 * before that moment therefore changes what is applied.
 */
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"

namespace rc::control {

void SafetyWriteRomRt5in1Task::applyWritten(v::busdevice::SafetyFunctionParams5in1& params) {
    params.setSafetyConfigParams(params.getSafetyConfigParamsReady());
}

const char* SafetyWriteRomRt5in1Task::missingBoardText() const {
    return "SafetyWriteRomRt5in1Task: safety board control with a 5-in-1 parameter object (ROM write)";
}

}  // namespace rc::control
