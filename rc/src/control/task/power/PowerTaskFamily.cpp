#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
#include "control/task/power/RestoreFactorySettingsTask.h"

namespace rc::control {

void registerPowerTasks() {
    TaskBeanFactory::registerTask<PowerOffTask>("powerOff");
    TaskBeanFactory::registerTask<PowerOnByPDOTask>("powerOnByPDO");
    TaskBeanFactory::registerTask<RestoreFactorySettingsTask>("restoreFactorySettings");
    TaskBeanFactory::registerTask<PowerOffbySdoTask>("powerOffBySdo");
}

}  // namespace rc::control
