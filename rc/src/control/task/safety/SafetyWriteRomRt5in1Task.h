#pragma once
// "safetyWriteRomRt5in1" (10/10): the 5-in-1 safety board's ROM write, polled
// in the slow cycle (the pattern, wait and error of SafetyRomWriteCycle).
// Once the board has written its ROM, the board's 5-in-1 parameter object
// makes its prepared record (left there by the last set-parameter download,
// base pose included) its applied record, the one the controller's safety
// monitors use. The task's own record is carried along but not used.
//
// Built by "safetyWriteRom5in1" (SafetyWriteRom5in1Task) or created by name.
//
// Ownership and threading: as SafetyRomWriteCycle.
#include <memory>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "control/task/safety/SafetyRomWriteCycle.h"

namespace rc::control {

extern template class SafetyRomWriteCycle<v::busdevice::SafetyFunctionParams5in1, 10>;

class SafetyWriteRomRt5in1Task final
    : public TaskCopy<SafetyWriteRomRt5in1Task, SafetyRomWriteCycle<v::busdevice::SafetyFunctionParams5in1, 10>> {
public:
    SafetyWriteRomRt5in1Task() = default;
    SafetyWriteRomRt5in1Task(const SafetyWriteRomRt5in1Task&) = default;

    std::string getDescribe() override { return "SafetyWriteRomRt5in1Task"; }

protected:
    void applyWritten(v::busdevice::SafetyFunctionParams5in1& params) override;
    const char* missingBoardText() const override;
};

}  // namespace rc::control
