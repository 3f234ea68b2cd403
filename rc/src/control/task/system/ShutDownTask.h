#pragma once
// "shutdown" (22/0) and "restart" (22/1): switch the control box off or
// restart it. The tasks carry no data and run nothing themselves: the serial
// control handler, the one handler registered for both types, carries out
// the sequence (save, stop the arm, tell the power board, halt the PC).
//
// Ownership: created by name or by their submitters, owned by the
// dispatcher and then by the serial control handler's task thread.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class ShutDownTask : public TaskCopy<ShutDownTask, TaskHelp<wireOf(TaskFamily::kSystem), 0>> {
public:
    std::string getDescribe() override { return "ShutDownTask"; }
};

class RestartTask : public TaskCopy<RestartTask, TaskHelp<wireOf(TaskFamily::kSystem), 1>> {
public:
    std::string getDescribe() override { return "RestartTask"; }
};

}  // namespace rc::control
