#pragma once
// The program handler: runs the program-run task (4/1); one program at a time.
#include "control/task/WorkerHandler.h"

namespace rc {
namespace control {

class RobotCompilerHandler : public WorkerHandler {
public:
    RobotCompilerHandler();
    ~RobotCompilerHandler() override;
    // Starts the handler thread; tasks accepted before wait in the queue.
    void start();

private:
    void run_thread();
};

}  // namespace control
}  // namespace rc
