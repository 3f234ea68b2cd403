/*
 * Registers the frame, load and conveyor task classes with the task factory, each under the key
 * that stands for it.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/frame/QConvTasks.h"

namespace rc::control {

// The keys follow no single pattern and cannot be derived from the class names: "conv" has no
// suffix where "qConvTask" has one, and "calcCentreOfCircle" is spelled unlike
// CalCenterOfCircleTask. Copy a key exactly when referring to it elsewhere.
void registerFrameTasks() {
    TaskBeanFactory::registerTask<SetCoordTcpTask>("setCoordTcp");
    TaskBeanFactory::registerTask<SetCoordUserTask>("setCoordUser");
    TaskBeanFactory::registerTask<TcpCoordCalibrationTask>("calibrateTcpCoord");
    TaskBeanFactory::registerTask<UserCoordCalibrationTask>("calibrateUserCoord");
    TaskBeanFactory::registerTask<CalCenterOfCircleTask>("calcCentreOfCircle");
    TaskBeanFactory::registerTask<SetCoordinateTcpOffsetTask>("setCoordinateTcpOffset");
    TaskBeanFactory::registerTask<SetCoordinateUserOffsetTask>("setCoordinateUserOffset");
    TaskBeanFactory::registerTask<SetLoadDataTask>("setLoadData");
    TaskBeanFactory::registerTask<SetGTask>("setG");
    TaskBeanFactory::registerTask<ConvTask>("conv");
    TaskBeanFactory::registerTask<QConvTask>("qConvTask");
    TaskBeanFactory::registerTask<QConvConfigTask>("qConvConfigTask");
    TaskBeanFactory::registerTask<QConvDropObjTask>("qConvDropObjTask");
    TaskBeanFactory::registerTask<QConvTeachTask>("qConvTeachTask");
}

}  // namespace rc::control
