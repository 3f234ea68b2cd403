#pragma once
// "safetyWriteRomRt" (10/4): the older safety board's ROM write, polled in
// the slow cycle (the pattern, wait and error of SafetyRomWriteCycle). Once
// the board has written its ROM, the task's own record becomes the applied
// configuration of the board's older-board parameter object
// (SafetyFunctionParamsOld::setSafetyConfigParams): from then on the
// controller's safety monitors use it.
//
// Built with its record by "safetyWriteRom" (SafetyWriteRomTask); one created
// by name works on the prototype's default record.
//
// Ownership and threading: as SafetyRomWriteCycle; the record is written by
// the builder before submission and read by the slow cycle's run.
#include <memory>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/task/safety/SafetyRomWriteCycle.h"

namespace rc::control {

extern template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParamsOld, 4>;

class SafetyWriteRomRtTask final
    : public TaskCopy<SafetyWriteRomRtTask, SafetyRomWriteCycle<v::busdevice::SafetyFunctionParamsOld, 4>> {
public:
    SafetyWriteRomRtTask() = default;
    SafetyWriteRomRtTask(const SafetyWriteRomRtTask&) = default;

    std::string getDescribe() override { return "SafetyWriteRomRtTask"; }

protected:
    void applyWritten(v::busdevice::SafetyFunctionParamsOld& params) override;
    const char* missingBoardText() const override;
};

}  // namespace rc::control
