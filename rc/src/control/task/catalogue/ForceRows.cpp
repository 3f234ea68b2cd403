#include "control/task/catalogue/FamilyRows.h"

#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/ForceSensorTasks.h"
#include "control/task/force/HandTeachTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

static_assert(SensorHandTeachTask::kKind == kSensorHandTeachKind);

constexpr TaskRow kForceRows[] = {
    madeRow<FcLoadCalibTask>("fcLoadCalib", "FcLoadCalibTask", H::kSlowCycle),
    madeRow<SetEndSensorCoordinateTask>("setEndSensorCoordinate", "SetEndSensorCoordinateTask", H::kFile),
    madeRow<SetBaseSensorCoordinateTask>("setBaseSensorCoordinate", "SetBaseSensorCoordinateTask", H::kFile),
    madeRow<EnableEndSensorTask>("enableEndSensor", "EnableEndSensorTask", H::kSlowCycle),
    madeRow<EnableBaseSensorTask>("enableBaseSensor", "EnableBaseSensorTask", H::kSlowCycle),
    madeRow<SensorHandTeachTask>("sensorHandTeach", "SensorHandTeachTask", H::kSlowCycle),
    madeRow<EnableForceControlTask>("enableForceControl", "EnableForceControlTask", H::kSlowCycle),
    madeRow<SetForceControlParametersTask>("setForceControlParameters", "SetForceControlParametersTask", H::kSlowCycle),
    madeRow<EnableFcGuardTask>("enableFcGuard", "EnableFcGuardTask", H::kSlowCycle),
    madeRow<DisableFcGuardTask>("diableFcGuard", "DisableFcGuardTask", H::kSlowCycle),
    madeRow<FcSetForceValueTask>("fcSetForceValue", "FcSetForceValueTask", H::kSlowCycle),
    madeRow<FcWaitConditionTask>("fcWaitCondition", "FcWaitConditionTask", H::kSlowCycle),
    madeRow<FcWaitLogicTak>("fcWaitLogic", "FcWaitLogicTak", H::kSlowCycle),
    madeRow<SetForceTeachParameterTask>("setForceTeachParameter", "SetForceTeachParameterTask", H::kSlowCycle),
    madeRow<SetDefaultForceControlParametersTask>("setDefaultForceControlParameters",
            "SetDefaultForceControlParametersTask", H::kSlowCycle),
    madeRow<SetSensorResetTime>("setSensorResetTime", "SetSensorResetTime", H::kFile),
};

}  // namespace

TaskRows forceRows() { return rowsOf(kForceRows); }

}  // namespace rc::control
