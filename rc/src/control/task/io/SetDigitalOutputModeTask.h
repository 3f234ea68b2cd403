#pragma once
// "setDigitalOutputMode" (8/3): accepted by name; no handler takes 8/3, so the
// dispatcher refuses it ("Unregistered task or queue is full").
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetDigitalOutputModeTask : public TaskHelp<8, 3> {
public:
    std::string getDescribe() override { return "SetDigitalOutputModeTask:type:" + std::to_string(type) + " "; }
    std::shared_ptr<Task> copy() override { return std::make_shared<SetDigitalOutputModeTask>(*this); }
    void fromString(const std::string& text) override;

    std::int32_t type = 0;
};

}  // namespace rc::control
