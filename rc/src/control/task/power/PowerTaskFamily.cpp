/*
 * Binds the request names of the power family to their task classes in TaskBeanFactory, so that a
 * name alone selects the class to create. No task is created or run here; a name can be resolved
 * only after this registration has run.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/power/CombinedPowerTasks.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
#include "control/task/power/PowerOnTask.h"
#include "control/task/power/RecordTrackTasks.h"
#include "control/task/power/RestoreFactorySettingsTask.h"

namespace rc::control {

// The strings are the contract with whoever creates a task by name: renaming a class leaves
// requests intact, while changing a string breaks them.
void registerPowerTasks() {
    TaskBeanFactory::registerTask<PowerOnTask>("powerOn");
    TaskBeanFactory::registerTask<PowerOffTask>("powerOff");
    TaskBeanFactory::registerTask<EnableTask>("enable");
    TaskBeanFactory::registerTask<DisableTask>("disable");
    TaskBeanFactory::registerTask<PowerOnByPDOTask>("powerOnByPDO");
    TaskBeanFactory::registerTask<RestoreFactorySettingsTask>("restoreFactorySettings");
    // The name has a capital B where the class has a small one, so it cannot be derived from the
    // class name.
    TaskBeanFactory::registerTask<PowerOffbySdoTask>("powerOffBySdo");
    TaskBeanFactory::registerTask<StartRecordTrackTask>("startRecordTrack");
    TaskBeanFactory::registerTask<StopRecordTrackTask>("stopRecordTrack");
    TaskBeanFactory::registerTask<GetRecordTrackParamsTask>("getRecordTrackParams");
    TaskBeanFactory::registerTask<PowerOnAndEnableTask>("powerOnAndEnable");
    TaskBeanFactory::registerTask<PowerOffAndDisableTask>("powerOffAndDisable");
}

}  // namespace rc::control
