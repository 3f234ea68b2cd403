#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/eaxis/EAxisParamTasks.h"

namespace rc::control {

void registerEAxisTasks() {
    TaskBeanFactory::registerTask<setEAxisParamTask>("setEAxisParam");
    TaskBeanFactory::registerTask<getEAxisParamTask>("getEAxisParam");
    TaskBeanFactory::registerTask<getEAxisListTask>("getEAxisList");
}

}  // namespace rc::control
