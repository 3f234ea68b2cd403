/*
 * Binds I/O request names to task classes, so that the factory can find a class by the name in a
 * request. The table spans control box and tool outputs, tool board settings, RS485, socket and
 * CAN tasks, and holds no logic of its own. registerIoTasks has to run before one of these names
 * is looked up.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/io/CommFrameTasks.h"
#include "control/task/io/GetIoTask.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"
#include "control/task/io/ToolBoardTasks.h"

namespace rc::control {

void registerIoTasks() {
    TaskBeanFactory::registerTask<SetIOTask>("setIO");
    TaskBeanFactory::registerTask<GetIoTask>("getIO");
    // This name and setDigitalOutputPulseParam stand for different tasks: this one reads only type
    // besides the header, while the other carries the output number, pulse mode, frequency and
    // duty cycle.
    TaskBeanFactory::registerTask<SetDigitalOutputModeTask>("setDigitalOutputMode");
    TaskBeanFactory::registerTask<SetAnalogOutputTask>("setAnalogOutput");
    // The analog output and input mode tasks are declared in SetDigitalOutputModeTask.h, next to
    // the digital one.
    TaskBeanFactory::registerTask<SetAnalogOutputModeTask>("setAnalogOutputMode");
    TaskBeanFactory::registerTask<SetAnalogInputModeTask>("setAnalogInputMode");
    TaskBeanFactory::registerTask<SetToolDOTask>("setToolDO");
    TaskBeanFactory::registerTask<SetDigitalOutputPulseParamTask>("setDigitalOutputPulseParam");
    TaskBeanFactory::registerTask<SetToolIOModeTask>("setToolIOMode");
    TaskBeanFactory::registerTask<SetToolReuseInterfaceTask>("setToolReuseInterface");
    TaskBeanFactory::registerTask<UpdateToolFirmwareTask>("updateToolFirmware");
    TaskBeanFactory::registerTask<ChangeToolBoardRecipeTask>("changeToolBoardRecipe");
    TaskBeanFactory::registerTask<SetToolConfigNameTask>("setToolConfigName");
    TaskBeanFactory::registerTask<SetLEDBrightnessTask>("setLEDBrightness");
    TaskBeanFactory::registerTask<SetSButtonFunctionTask>("setSButtonFun");
    // The registered string, not the class name, identifies the task, and the two differ here:
    // write485ToolTask goes by writeCommTool485, and write485Task further down by writeComm485.
    TaskBeanFactory::registerTask<write485ToolTask>("writeCommTool485");
    TaskBeanFactory::registerTask<read485ToolTask>("readCommTool485");
    TaskBeanFactory::registerTask<SynchronizeRobotParamTask>("synchronizeRobotParam");
    TaskBeanFactory::registerTask<SocketOpenTask>("socketOpen");
    TaskBeanFactory::registerTask<SocketCloseTask>("socketClose");
    TaskBeanFactory::registerTask<SocketWriteTask>("socketWrite");
    TaskBeanFactory::registerTask<SocketReadTask>("socketRead");
    TaskBeanFactory::registerTask<DisconnectClientTask>("disconnectClient");
    TaskBeanFactory::registerTask<write485Task>("writeComm485");
    TaskBeanFactory::registerTask<read485Task>("readComm485");
    TaskBeanFactory::registerTask<CanWriteTask>("writeCommCan");
    TaskBeanFactory::registerTask<CanReadTask>("readCommCan");
}

}  // namespace rc::control
