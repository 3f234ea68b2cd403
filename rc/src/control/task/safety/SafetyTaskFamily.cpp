/*
 * Binds the safety family's task names to their types in the bean factory, so that a task can be
 * created by its name.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/safety/CancelSafetySetParameterTask.h"
#include "control/task/safety/SafetyEnterConfigModeTask.h"
#include "control/task/safety/SafetyExitConfigModeTask.h"
#include "control/task/safety/SafetyRestoreConfigurationTask.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "control/task/safety/SetSafetyParameterTagTask.h"
#include "control/task/safety/SetSafetyParameterTasks.h"

namespace rc::control {

// The cycle tasks are registered too, though the file tasks build their own:
// one made by name writes its prototype's default record.
void registerSafetyTasks() {
    // No number is passed here: the sub-number sits in the type's template argument, such as 1 for
    // this task and 2 for the next.
    TaskBeanFactory::registerTask<SafetyEnterConfigModeTask>("safetyEnterConfigMode");
    TaskBeanFactory::registerTask<SafetyExitConfigModeTask>("safetyExitConfigMode");
    TaskBeanFactory::registerTask<SetSafetyParameterTagTask>("setSafetyParameterTag");
    TaskBeanFactory::registerTask<SetSafetyParameterTask>("setSafetyParameter");
    TaskBeanFactory::registerTask<SetSafetyParameter5in1Task>("setSafetyParameter5in1");
    TaskBeanFactory::registerTask<CancelSafetySetParameterTask>("cancelSafetySetParameter");
    // The file task (10/3) builds its cycle task (10/4) by type, not through the name registered
    // below.
    TaskBeanFactory::registerTask<SafetyWriteRomTask>("safetyWriteRom");
    TaskBeanFactory::registerTask<SafetyWriteRomRtTask>("safetyWriteRomRt");
    TaskBeanFactory::registerTask<SafetyRestoreConfigurationTask>("safetyRestoreConfiguration");
    // Both generations are registered whatever board is fitted. The check comes when a task runs:
    // the file task compares the generation number, the cycle task casts the parameter object.
    TaskBeanFactory::registerTask<SafetyWriteRom5in1Task>("safetyWriteRom5in1");
    TaskBeanFactory::registerTask<SafetyWriteRomRt5in1Task>("safetyWriteRomRt5in1");
}

}  // namespace rc::control
