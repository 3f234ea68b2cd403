/*
 * Ties the request name of each external-axis task to the class that answers it, one factory call
 * per pair. The scheme tasks' subtask numbers are not given here but in the template arguments of
 * their classes, so a new task needs both its class and a line below.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"

namespace rc::control {

void registerEAxisTasks() {
    TaskBeanFactory::registerTask<setEAxisParamTask>("setEAxisParam");
    TaskBeanFactory::registerTask<getEAxisParamTask>("getEAxisParam");
    TaskBeanFactory::registerTask<getEAxisListTask>("getEAxisList");
    TaskBeanFactory::registerTask<enableEAxisTask>("enableEAxis");
    TaskBeanFactory::registerTask<disableEAxisTask>("disableEAxis");
    TaskBeanFactory::registerTask<enableEAxisSchemeTask>("enableEAxisScheme");
    TaskBeanFactory::registerTask<disableEAxisSchemeTask>("disableEAxisScheme");
    TaskBeanFactory::registerTask<addEAxisSchemeTask>("addEAxisScheme");
    TaskBeanFactory::registerTask<deleteEAxisSchemeTask>("deleteEAxisScheme");
    TaskBeanFactory::registerTask<setEAxisSchemeParamTask>("setEAxisSchemeParam");
    TaskBeanFactory::registerTask<getEAxisSchemeListTask>("getEAxisSchemeList");
    TaskBeanFactory::registerTask<getEAxisSchemeParamTask>("getEAxisSchemeParam");
    // This name cannot be derived from its class: "eaxisCalib" leads to EAxisCalibrationTask, so a
    // search for one misses the other.
    TaskBeanFactory::registerTask<EAxisCalibrationTask>("eaxisCalib");
    TaskBeanFactory::registerTask<CalibEAxisPosBiasTask>("calibEAxisPosBias");
}

}  // namespace rc::control
