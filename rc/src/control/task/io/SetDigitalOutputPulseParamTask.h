#pragma once
// "setDigitalOutputPulseParam" (8/7): the pulse mode of one standard digital
// output (mode 1 pulses at freq with duty_cycle percent, any other value an
// ordinary output). Run by the bus controller's handler, which blocks for
// the board's mailbox transfers. A mode equal to the live record's mode of
// the output ends the task 4 at once, writing nothing. Otherwise the
// board's sixteen modes are read, the output's entry set, the table written
// back, the mode recorded in the live robot record, then the board's
// frequency and duty cycle (one pair for the whole board, low 16 bits)
// written. A refused transfer raises 0x00060006 "Set digital output pulse
// parameters fail" (detail "Communication error, " and the code as "0x%X")
// and ends 6 at once; the steps already done stay done. No board on the
// bus: only the record changes. A num outside 0 to 15 ends it with
// ParameterMismatch and changes nothing.
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetDigitalOutputPulseParamTask
    : public TaskCopy<SetDigitalOutputPulseParamTask, TaskHelp<wireOf(TaskFamily::kIo), 7>> {
public:
    std::string getDescribe() override {
        return "SetDigitalOutputPulseParamTask:num:" + std::to_string(num) + " mode:" + std::to_string(mode) +
               " freq:" + std::to_string(freq) + " duty_cycle:" + std::to_string(duty_cycle) + " ";
    }
    static constexpr std::uint32_t kErrorCategory = 6;
    static constexpr std::uint32_t kErrorNumber = 6;

    // "req": "num", "mode", "freq", "duty_cycle"; a missing key reads as 0.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t num = 0;  // zero-based output, 0 to 15
    std::int32_t mode = 0;
    std::int32_t freq = 10;
    std::int32_t duty_cycle = 50;  // percent

private:
    // True (and the task ended 6 with its record) when code is a refusal.
    bool failed(int code);
};

}  // namespace rc::control
