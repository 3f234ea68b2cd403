#pragma once
// "getIO" (8/2): queued at the bus I/O cycle, which ends it at once (state 4)
// so that a blocking caller wakes; the request carries no keys and the answer
// adds none. Its fields keep the shape of a set-output request.
//
// Ownership and threading as SetIOTask.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class GetIoTask : public TaskHelp<8, 2> {
public:
    GetIoTask() { log = false; }
    GetIoTask(const GetIoTask& other) : TaskHelp(other), type(other.type), num(other.num), value(other.value) {}

    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<GetIoTask>(*this); }
    // Type 0 needs num 0 to 15, type 1 num 0 to 7; other types are valid.
    bool checkValid() override;

    std::uint8_t type = 0;
    std::uint8_t num = 0;
    std::uint8_t value = 0;
};

}  // namespace rc::control
