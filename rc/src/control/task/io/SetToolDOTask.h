#pragma once
// "setToolDO" (12/1): switch one digital output of the tool board at the
// flange. Run by the bus I/O cycle like SetIOTask: it stores the set-point in
// the live robot record's tool outputs, the following run hands it to the
// tool board.
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetToolDOTask : public TaskCopy<SetToolDOTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 1>> {
public:
    static constexpr unsigned kToolOutputs = 8;

    SetToolDOTask() { log = false; }
    SetToolDOTask(const SetToolDOTask& other) : TaskCopy(other), num(other.num), value(other.value) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // num 0 to 7.
    bool checkValid() override { return num < kToolOutputs; }

    std::uint8_t num = 0;  // zero-based output index
    bool value = false;
};

}  // namespace rc::control
