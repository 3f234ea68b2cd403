#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/system/PortFrequencyTask.h"
#include "control/task/system/ShutDownTask.h"

namespace rc::control {

void registerSystemTasks() {
    TaskBeanFactory::registerTask<ShutDownTask>("shutdown");
    TaskBeanFactory::registerTask<RestartTask>("restart");
    TaskBeanFactory::registerTask<SetPortFrequencyTask>("setPortFrequency");
}

}  // namespace rc::control
