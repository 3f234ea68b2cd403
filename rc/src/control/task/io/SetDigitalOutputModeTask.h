#pragma once
// The output-mode tasks of the standard I/O board.
//
// "setDigitalOutputMode" (8/3): accepted by name; no handler takes 8/3, so the
// dispatcher refuses it ("Unregistered task or queue is full").
//
// "setAnalogOutputMode" (8/5): the mode of analog output channel num + 1
// (num 0 or 1), handed to the board unchanged through its mailbox (the
// project's stored mode 0 means voltage, 1 current). Run by the bus
// controller's handler, which blocks for the transfer. The board's answer
// decides: accepted (or no board reachable on the bus, a simulated one
// included), the project settings keep fun as the channel's analog output
// mode (in memory until the project is saved) and the task ends 4; refused,
// error 0x00060005 "Set analog output mode fail" (detail "Communication
// error, " and the board's code as "0x%X") and the task ends 6 with the
// settings unchanged. A board without analog output modes (the first
// generation) counts as refused. Another num ends 6 with no record.
//
// "setAnalogInputMode" (8/6): the same for analog input channel num + 1,
// recorded as the channel's analog input mode; refused, error 0x00060006
// "Set analog input mode fail".
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetDigitalOutputModeTask : public TaskCopy<SetDigitalOutputModeTask, TaskHelp<wireOf(TaskFamily::kIo), 3>> {
public:
    std::string getDescribe() override { return "SetDigitalOutputModeTask:type:" + std::to_string(type) + " "; }
    void fromString(const std::string& text) override;

    std::int32_t type = 0;
};

class SetAnalogOutputModeTask : public TaskCopy<SetAnalogOutputModeTask, TaskHelp<wireOf(TaskFamily::kIo), 5>> {
public:
    static constexpr std::uint32_t kErrorCategory = 6;
    static constexpr std::uint32_t kErrorNumber = 5;
    static constexpr int kChannels = 2;
    // The board's answer when it has no analog output modes at all.
    static constexpr int kNoModeObject = -1;

    std::string getDescribe() override {
        return "SetAnalogOutputModeTask:num:" + std::to_string(num) + " fun:" + std::to_string(fun) + " ";
    }
    // "req": {"num": channel - 1, "fun": mode}; a missing key reads as 0.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t num = 0;  // 0 channel 1, 1 channel 2
    std::int32_t fun = 0;  // channel mode, unchecked
};

class SetAnalogInputModeTask : public TaskCopy<SetAnalogInputModeTask, TaskHelp<wireOf(TaskFamily::kIo), 6>> {
public:
    static constexpr std::uint32_t kErrorCategory = 6;
    static constexpr std::uint32_t kErrorNumber = 6;
    static constexpr int kChannels = 2;

    std::string getDescribe() override {
        return "SetAnalogInputModeTask:num:" + std::to_string(num) + " fun:" + std::to_string(fun) + " ";
    }
    // "req": {"num": channel - 1, "fun": mode}; a missing key reads as 0.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t num = 0;  // 0 channel 1, 1 channel 2
    std::int32_t fun = 0;  // channel mode, handed to the board unchanged
};

}  // namespace rc::control
