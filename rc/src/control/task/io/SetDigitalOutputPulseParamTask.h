#pragma once
// "setDigitalOutputPulseParam" (8/7): the pulse mode of one standard digital
// output (mode 0 level, 1 pulses at freq with duty_cycle percent). Run by the
// bus controller's handler: the mode goes into the live robot record's
// output modes and the task ends (a num outside 0 to 15 ends it with
// ParameterMismatch and changes nothing).
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetDigitalOutputPulseParamTask : public TaskHelp<8, 7> {
public:
    std::string getDescribe() override {
        return "SetDigitalOutputPulseParamTask:num:" + std::to_string(num) + " mode:" + std::to_string(mode) +
               " freq:" + std::to_string(freq) + " duty_cycle:" + std::to_string(duty_cycle) + " ";
    }
    std::shared_ptr<Task> copy() override { return std::make_shared<SetDigitalOutputPulseParamTask>(*this); }
    void run(void* context) override;

    std::int32_t num = 0;  // zero-based output, 0 to 15
    std::int32_t mode = 0;
    std::int32_t freq = 10;
    std::int32_t duty_cycle = 50;  // percent
};

}  // namespace rc::control
