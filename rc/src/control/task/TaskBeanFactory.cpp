#include "control/task/TaskBeanFactory.h"

#include "control/task/InitFileSystemTask.h"
#include "control/task/TaskControlTask.h"

namespace rc {
namespace control {

std::map<std::string, std::shared_ptr<Task>> TaskBeanFactory::s_task_map;

// Each subsystem's task classes are registered here under the names of the
// user interface's vocabulary as the classes come into existence.
void TaskBeanFactory::init() {
    registerTask<StopTask>("stop");
    registerTask<PauseTask>("pause");
    registerTask<ResumeTask>("resume");
    registerTask<SomeOneStopTask>("someOneStop");
    registerTask<JogStopTask>("jogStop");
    registerTask<StopManualMoveTask>("stopManualMove");
    registerTask<SomeOneAbortTask>("someOneAbort");
    registerTask<InitFileSystemTask>("initFileSystem");
}

std::shared_ptr<Task> TaskBeanFactory::createTaskByName(const std::string& name) {
    auto it = s_task_map.find(name);
    if (it == s_task_map.end()) return std::shared_ptr<Task>();
    return it->second->copy();
}

}  // namespace control
}  // namespace rc
