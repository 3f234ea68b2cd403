/*
 * Binds the request names of the calculation tasks to their classes, so that the factory can
 * create such a task from its name alone.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/ZoneAndMeasureTasks.h"
#include "control/task/calc/MotionQueryTasks.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/calc/PathWaypointCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"

namespace rc::control {

// Has to run before a task can be created by one of these names. Their spelling follows no single
// pattern: "arcinfocal" and "pathwaypointcal" are all lower case, "pathPoseCal" is not, and
// GetPackingPos lacks the Task ending. Take a name from this list instead of deriving it from the
// class.
void registerCalcTasks() {
    TaskBeanFactory::registerTask<CalKineTask>("calKine");
    TaskBeanFactory::registerTask<ArcInfoCalTask>("arcinfocal");
    TaskBeanFactory::registerTask<ReachabilityCheckTask>("reachabilityCheck");
    TaskBeanFactory::registerTask<CheckJointPosWithQnearTask>("checkJointPosWithQnear");
    TaskBeanFactory::registerTask<VerifyJointPosTask>("verifyJointPos");
    TaskBeanFactory::registerTask<PathPoseCalTask>("pathPoseCal");
    TaskBeanFactory::registerTask<PathWaypointCalTask>("pathwaypointcal");
    TaskBeanFactory::registerTask<PathOffsetCalTask>("pathOffsetCal");
    TaskBeanFactory::registerTask<GetPausedTargetPositionTask>("getPausedTargetPosition");
    TaskBeanFactory::registerTask<CalPosDistTask>("calPosDist");
    TaskBeanFactory::registerTask<CalVectorAngleTask>("calVectorAngle");
    TaskBeanFactory::registerTask<GetPackingPos>("getPackingPos");
    TaskBeanFactory::registerTask<SetInterferenceZoneParamTask>("setInterferenceZoneParam");
    TaskBeanFactory::registerTask<SetSingularityZoneParamTask>("setSingularityZoneParam");
}

}  // namespace rc::control
