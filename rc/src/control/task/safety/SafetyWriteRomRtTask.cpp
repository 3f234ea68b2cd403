/*
 * Applies the record carried by the task, so what takes effect was fixed at submission, whatever
 * the document holds by then.
 */
#include "control/task/safety/SafetyWriteRomRtTask.h"

namespace rc::control {

void SafetyWriteRomRtTask::applyWritten(v::busdevice::SafetyFunctionParamsOld& params) {
    params.setSafetyConfigParams(record);
}

const char* SafetyWriteRomRtTask::missingBoardText() const {
    return "SafetyWriteRomRtTask: safety board control with an older-board parameter object (ROM write)";
}

}  // namespace rc::control
