#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/component/ComponentTasks.h"

namespace rc::control {

void registerComponentTasks() {
    TaskBeanFactory::registerTask<CreateKestrelComTask>("createKestrelCom");
    TaskBeanFactory::registerTask<ConnectKestrelComTask>("connectKestrelCom");
    TaskBeanFactory::registerTask<CloseKestrelComTask>("closeKestrelCom");
    TaskBeanFactory::registerTask<GetKestrelComTask>("getKestrelCom");
    TaskBeanFactory::registerTask<CallKestrelTaskTask>("callKestrelTask");
}

}  // namespace rc::control
