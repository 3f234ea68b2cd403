#pragma once
// "setIO" (8/1): switch one standard digital output of the control box's I/O
// board. The task runs nothing itself: the bus I/O cycle, the handler of 8/1,
// stores the set-point in the live robot record in its 4 ms run and ends the
// task; the board receives it in the following run.
//
// Ownership: created by name or by its submitters, owned by the dispatcher
// and then by the bus I/O cycle's queue. Threading: fields are written before
// submission and only read afterwards.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetIOTask : public TaskCopy<SetIOTask, TaskHelp<wireOf(TaskFamily::kIo), 1>> {
public:
    // `type` values.
    static constexpr std::uint8_t kStandardOutput = 0;
    static constexpr std::uint8_t kToolOutput = 1;
    static constexpr unsigned kStandardOutputs = 16;
    static constexpr unsigned kToolOutputs = 8;
    // Outputs from this index on may be given to an output function on
    // controller generations 1 and 2.
    static constexpr unsigned kFunctionOutputBase = 8;
    // Category and number of "Set digital output fail".
    static constexpr std::uint32_t kErrCategory = 6;
    static constexpr std::uint32_t kErrFunctionOutput = 4;

    SetIOTask();
    SetIOTask(const SetIOTask& other);

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // False (and, for an output given to an output function, the error
    // record "Set digital output fail") when the output cannot be set.
    bool checkValid() override;
    // True when standard output `index` (0-based) is given to an output
    // function on this controller (types 1 and 2, outputs 8-15, the
    // project setting's assignment): such an output is not switched as an
    // ordinary one. The one check of that rule: this task runs it on
    // submission for every channel, and a script also before it builds
    // the task.
    static bool givenToFunction(std::int64_t index);

    std::uint8_t type = 0;
    std::uint8_t num = 0;  // zero-based output index
    bool value = false;
};

}  // namespace rc::control
