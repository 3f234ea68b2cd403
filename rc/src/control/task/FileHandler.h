#pragma once
// The file handler: file, project, account, settings and configuration tasks
// and the parameter and service tasks that read or write documents; at most
// one task per 10 ms, and a sleep without wake-ups while none is queued. Its
// thread runs from construction.
#include <memory>
#include <mutex>

#include "control/task/WorkerHandler.h"

namespace rc {
namespace control {

class FileHandler : public WorkerHandler {
public:
    FileHandler();
    ~FileHandler() override;

private:
    void runThread();

    std::shared_ptr<Task> current_;  // the task being run; only the handler thread touches it
};

}  // namespace control
}  // namespace rc
