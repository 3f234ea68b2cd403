/*
 * Enters the force-control task classes into the task factory under their request names, so that a
 * task can be created from a name alone. The sensor, parameter, guard, wait, hand-teach and
 * calibration tasks are all entered by the one function, which has to run before the first lookup
 * of such a name.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/ForceSensorTasks.h"
#include "control/task/force/HandTeachTasks.h"

namespace rc::control {

// The strings are lookup keys: a request has to match them letter for letter, "diableFcGuard" and
// "fcWaitLogic" included, and changing one cuts off the callers that send it.
void registerForceTasks() {
    TaskBeanFactory::registerTask<EnableEndSensorTask>("enableEndSensor");
    TaskBeanFactory::registerTask<EnableBaseSensorTask>("enableBaseSensor");
    TaskBeanFactory::registerTask<SetEndSensorCoordinateTask>("setEndSensorCoordinate");
    TaskBeanFactory::registerTask<SetBaseSensorCoordinateTask>("setBaseSensorCoordinate");
    TaskBeanFactory::registerTask<SetSensorResetTime>("setSensorResetTime");
    TaskBeanFactory::registerTask<SetForceControlParametersTask>("setForceControlParameters");
    TaskBeanFactory::registerTask<SetDefaultForceControlParametersTask>("setDefaultForceControlParameters");
    TaskBeanFactory::registerTask<SetForceTeachParameterTask>("setForceTeachParameter");
    TaskBeanFactory::registerTask<EnableForceControlTask>("enableForceControl");
    TaskBeanFactory::registerTask<EnableFcGuardTask>("enableFcGuard");
    TaskBeanFactory::registerTask<DisableFcGuardTask>("diableFcGuard");
    TaskBeanFactory::registerTask<FcSetForceValueTask>("fcSetForceValue");
    TaskBeanFactory::registerTask<FcWaitConditionTask>("fcWaitCondition");
    TaskBeanFactory::registerTask<FcWaitLogicTak>("fcWaitLogic");
    TaskBeanFactory::registerTask<SensorHandTeachTask>("sensorHandTeach");
    TaskBeanFactory::registerTask<FcLoadCalibTask>("fcLoadCalib");
}

}  // namespace rc::control
