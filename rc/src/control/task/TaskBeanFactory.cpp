#include "control/task/TaskBeanFactory.h"

#include "control/task/TaskFamilies.h"

namespace rc {
namespace control {

std::map<std::string, std::shared_ptr<Task>> TaskBeanFactory::s_task_map;

void TaskBeanFactory::init() {
    registerTaskControlTasks();
    registerFileSystemTasks();
    registerMoveTasks();
    registerPowerTasks();
    registerSystemTasks();
    registerIoTasks();
    registerRobotEventTasks();
    registerParamTasks();
    registerSyncTasks();
    registerSafetyTasks();
    registerModeTasks();
    registerOptionTasks();
    registerFrameTasks();
    registerSeamTrackTasks();
    registerVariableTasks();
    registerCalcTasks();
    registerManageTasks();
    registerCloudTasks();
    registerModbusTasks();
    registerEAxisTasks();
    registerForceTasks();
    registerComponentTasks();
}

std::shared_ptr<Task> TaskBeanFactory::createTaskByName(const std::string& name) {
    auto it = s_task_map.find(name);
    if (it == s_task_map.end()) return std::shared_ptr<Task>();
    return it->second->copy();
}

}  // namespace control
}  // namespace rc
