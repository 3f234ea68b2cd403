#include "control/task/InitFileSystemTask.h"

#include <mutex>
#include <vector>

#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/filesystem/FileSystem.h"
#include "control/base/GlobalValue.h"
#include "control/task/TaskLog.h"

namespace rc {
namespace control {

namespace {

// Every model and state ever published stays alive: a reader may still hold
// one that a later publication replaced.
struct Published {
    std::mutex mu;
    std::vector<std::unique_ptr<RobotModel>> models;
    std::vector<std::unique_ptr<RobotState>> states;
};

Published& published() {
    static Published p;
    return p;
}

}  // namespace

bool InitFileSystemTask::checkValid() {
    if (!GlobalValue::s_filesystem_init.load()) return true;
    const int robotState = GlobalValue::s_state_robot.load();
    return source.load() == Internal && (robotState == 0 || robotState == 1);
}

void InitFileSystemTask::run(void*) {
    // The cycles are built on the model of the one successful load; loading
    // again would swap the documents and the published model under them.
    if (GlobalValue::s_filesystem_init.load()) {
        tasklog::warn("InitFileSystemTask refused: the documents are already loaded");
        setToEnd(Error);
        return;
    }

    RobotModel* model = nullptr;
    RobotState* state = nullptr;
    {
        Published& p = published();
        std::lock_guard<std::mutex> lock(p.mu);
        p.models.push_back(std::make_unique<RobotModel>());
        p.states.push_back(std::make_unique<RobotState>());
        model = p.models.back().get();
        state = p.states.back().get();
    }
    GlobalValue::s_robot_model = model;
    GlobalValue::s_robot_state = state;

    if (FileSystem::getInstance()->initFileSystem(model, type) != 0) {
        setToEnd(Error);
        return;
    }
    robotModel = model;
    robotState = state;
    setToEnd(Finished);
}

}  // namespace control
}  // namespace rc
