/*
 * Ties four request names to the mode task classes in the factory, so that creating a task by a
 * name such as "switchPdMode" yields its class once this function has run.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/mode/SwitchControlModeTask.h"
#include "control/task/mode/SwitchModeTask.h"
#include "control/task/mode/SwitchPdModeTask.h"
#include "control/task/mode/SwitchSimulationTask.h"

namespace rc::control {

void registerModeTasks() {
    TaskBeanFactory::registerTask<SwitchModeTask>("switchMode");
    TaskBeanFactory::registerTask<SwitchControlModeTask>("switchControlMode");
    TaskBeanFactory::registerTask<SwitchSimulationTask>("switchSimulation");
    TaskBeanFactory::registerTask<SwitchPdModeTask>("switchPdMode");
}

}  // namespace rc::control
