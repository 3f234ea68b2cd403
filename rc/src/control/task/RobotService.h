#pragma once
// The single door through which a command becomes a running task.
#include <memory>

#include "control/task/Task.h"

namespace rc {
namespace control {

class TaskDispatcher;

class RobotService {
public:
    RobotService() = delete;

    static void registerTaskDispatcher(std::shared_ptr<TaskDispatcher> dispatcher);
    static std::shared_ptr<TaskDispatcher> getDispatcher();

    // Stamps the origin, checks the task and hands it to the dispatcher.
    // Returns 8 when the task's own check fails: the record the check
    // raised is the refusal's one record and its reason the task's error
    // text; a check that raised none gets "Task Parameter mismatch" (193/1)
    // with the task's description. Otherwise the end state (7, or 4 for a
    // power task already done) when the dispatcher refuses it; for an
    // admitted task 0, or its end state when it is blocking. A refused task,
    // and a blocking one that has ended, return only once the status
    // snapshot and the error histories show its effect or its refusal
    // (StatusPublication::awaitCurrent, at most its limit), for the sources
    // that answer a peer (web pages, programs, the command port, the Modbus
    // slave, RPC, background scripts); the cyclic ones do not wait.
    static int call(std::shared_ptr<Task> task, Task::SourceFrom source, int device, int index);

    static std::shared_ptr<TaskDispatcher> dispather;
};

}  // namespace control
}  // namespace rc
