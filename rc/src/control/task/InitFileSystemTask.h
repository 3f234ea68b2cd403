#pragma once
// Loads the controller's documents into a fresh robot model and robot state
// and publishes both process-wide. Start-up submits it once and waits for it.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc {
namespace control {

class RobotModel;
class RobotState;

class InitFileSystemTask : public TaskCopy<InitFileSystemTask, TaskHelp<wireOf(TaskFamily::kManagement), 22>> {
public:
    InitFileSystemTask() { setSync(true); }

    std::string getDescribe() override { return "InitFileSystemTask"; }
    // Once the documents are loaded only start-up itself may ask again
    // (source Internal, robot state 0 or 1); any other request is refused
    // before it is queued.
    bool checkValid() override;
    void run(void* context) override;

    // Results: the published instances, null until a run succeeds. The task
    // does not own them; they live for the rest of the process.
    RobotModel* robotModel = nullptr;
    RobotState* robotState = nullptr;
    // The robot type whose documents are loaded; empty when the type was
    // given during this start-up (the load then seeds the project's safety file).
    std::string type;
};

}  // namespace control
}  // namespace rc
