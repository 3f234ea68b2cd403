#pragma once
// "setAnalogOutput" (8/4): one standard analog output of the control box's I/O
// board, type 0 a voltage in V, type 1 a current in mA. Run by the bus I/O
// cycle like SetIOTask.
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetAnalogOutputTask : public TaskCopy<SetAnalogOutputTask, TaskHelp<wireOf(TaskFamily::kIo), 4>> {
public:
    // `type` values.
    static constexpr std::int32_t kVoltage = 0;
    static constexpr std::int32_t kCurrent = 1;
    static constexpr unsigned kChannels = 4;
    // Set-point ranges the board accepts.
    static constexpr double kMinVoltage = 0.0;   // V
    static constexpr double kMaxVoltage = 10.0;  // V
    static constexpr double kMinCurrent = 4.0;   // mA
    static constexpr double kMaxCurrent = 20.0;  // mA

    SetAnalogOutputTask() { log = false; }
    SetAnalogOutputTask(const SetAnalogOutputTask& other)
        : TaskCopy(other), type(other.type), num(other.num), value(other.value) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // num 0 to 3; the value inside the range of its type.
    bool checkValid() override;

    std::int32_t type = 0;
    std::int32_t num = 0;  // zero-based channel
    double value = 0.0;
};

}  // namespace rc::control
