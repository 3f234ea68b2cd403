#pragma once
// "getIO" (8/2): reads back one output set-point, addressed like a setIO
// request ("type" 0 a standard digital output, "num" 0 to 15; "type" 1 a tool
// digital output, "num" 0 to 7). Queued at the bus I/O cycle, which answers it
// in the run that takes it: the set-point goes into `value` (1 on, 0 off) and
// the task ends Finished. An output that does not exist never waits: its
// check refuses it (ParameterMismatch) at submission, and a kind the cycle
// cannot read ends Error; either way a blocking caller wakes.
//
// Ownership and threading as SetIOTask: `value` is written by the bus I/O
// cycle before the end is recorded and read only after it.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class DataBlock;

class GetIoTask : public TaskCopy<GetIoTask, TaskHelp<wireOf(TaskFamily::kIo), 2>> {
public:
    GetIoTask() { log = false; }
    GetIoTask(const GetIoTask& other) : TaskCopy(other), type(other.type), num(other.num), value(other.value) {}

    std::string getDescribe() override;
    // "type" and "num", only their low bytes, as setIO reads them.
    void fromString(const std::string& text) override;
    // The base reply with "value" added.
    std::string toString() override;
    // Type 0 needs num 0 to 15, type 1 num 0 to 7; other types are valid.
    bool checkValid() override;
    // The bus I/O cycle's step: takes the addressed set-point of `record`
    // into `value`; false (value untouched) for an output the record does
    // not have. Allocates nothing.
    bool readBack(const DataBlock& record);

    std::uint8_t type = 0;
    std::uint8_t num = 0;
    std::uint8_t value = 0;
};

}  // namespace rc::control
