#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/io/GetIoTask.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {

void registerIoTasks() {
    TaskBeanFactory::registerTask<SetIOTask>("setIO");
    TaskBeanFactory::registerTask<GetIoTask>("getIO");
    TaskBeanFactory::registerTask<SetDigitalOutputModeTask>("setDigitalOutputMode");
    TaskBeanFactory::registerTask<SetAnalogOutputTask>("setAnalogOutput");
    TaskBeanFactory::registerTask<SetAnalogOutputModeTask>("setAnalogOutputMode");
    TaskBeanFactory::registerTask<SetToolDOTask>("setToolDO");
    TaskBeanFactory::registerTask<SetDigitalOutputPulseParamTask>("setDigitalOutputPulseParam");
}

}  // namespace rc::control
