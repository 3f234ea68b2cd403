#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"

namespace rc::control {

void registerEAxisTasks() {
    TaskBeanFactory::registerTask<setEAxisParamTask>("setEAxisParam");
    TaskBeanFactory::registerTask<getEAxisParamTask>("getEAxisParam");
    TaskBeanFactory::registerTask<getEAxisListTask>("getEAxisList");
    TaskBeanFactory::registerTask<enableEAxisTask>("enableEAxis");
    TaskBeanFactory::registerTask<disableEAxisTask>("disableEAxis");
    TaskBeanFactory::registerTask<enableEAxisSchemeTask>("enableEAxisScheme");
    TaskBeanFactory::registerTask<disableEAxisSchemeTask>("disableEAxisScheme");
}

}  // namespace rc::control
