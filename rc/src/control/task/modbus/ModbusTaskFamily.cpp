/*
 * Binds each Modbus request name to its task type in TaskBeanFactory, so that the name in a
 * request picks the class whose fromString and run handle it. The strings belong to the request
 * format: changing one here makes requests under the old name miss their task.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/modbus/ModbusTasks.h"

namespace rc::control {

void registerModbusTasks() {
    TaskBeanFactory::registerTask<AddModbusDeviceTask>("addModbusDevice");
    TaskBeanFactory::registerTask<DeleteModbusDeviceTask>("deleteModbusDevice");
    TaskBeanFactory::registerTask<AddModbusSignalTask>("addModbusSignal");
    TaskBeanFactory::registerTask<DeleteModbusSignalTask>("deleteModbusSignal");
    TaskBeanFactory::registerTask<UpdateModbusSignalTask>("updateModbusSignal");
    TaskBeanFactory::registerTask<WriteModbusValueTask>("writeModbusValue");
    TaskBeanFactory::registerTask<ChangeModbusNodeIPTask>("changeModbusNodeIP");
    TaskBeanFactory::registerTask<SetModbusRtuSMTask>("setModbusRtuSM");
    TaskBeanFactory::registerTask<SetModbusRtuSlaveIdTask>("setModbusRtuSlaveId");
    TaskBeanFactory::registerTask<EnableModbusRtuTask>("enableModbusRtu");
}

}  // namespace rc::control
