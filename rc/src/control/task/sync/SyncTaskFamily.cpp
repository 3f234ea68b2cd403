#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/sync/SetSyncMoveCalibTask.h"
#include "control/task/sync/SetSyncMoveTask.h"
#include "control/task/sync/SyncMoveCalibTask.h"
#include "control/task/sync/SyncMoveTask.h"

namespace rc::control {

// The wait (18/5) and track (18/6) tasks have no name: only programs make them.
void registerSyncTasks() {
    TaskBeanFactory::registerTask<SetSyncMoveTask>("setSyncMove");
    TaskBeanFactory::registerTask<setSyncMoveCalibTask>("setSyncMoveCalib");
    TaskBeanFactory::registerTask<SyncMoveCalibTask>("syncMoveCalib");
    TaskBeanFactory::registerTask<SyncMoveTask>("syncMove");
}

}  // namespace rc::control
