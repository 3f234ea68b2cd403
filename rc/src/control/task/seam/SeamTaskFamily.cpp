/*
 * Registers the laser and arc tracking tasks with TaskBeanFactory by name: for either sensor, one
 * task stores the settings, one switches tracking on and one switches it off.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {

void registerSeamTrackTasks() {
    TaskBeanFactory::registerTask<SetLaserTrackParametersTask>("setLaserTrackParameters");
    TaskBeanFactory::registerTask<SetArcTrackParametersTask>("setArcTrackParameters");
    TaskBeanFactory::registerTask<EnableLaserTrackTask>("enableLaserTrack");
    TaskBeanFactory::registerTask<DisableLaserTrackTask>("disableLaserTrack");
    TaskBeanFactory::registerTask<EnableArcTrackTask>("enableArcTrack");
    TaskBeanFactory::registerTask<DisableArcTrackTask>("disableArcTrack");
}

}  // namespace rc::control
