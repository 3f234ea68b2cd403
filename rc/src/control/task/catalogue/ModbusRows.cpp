#include "control/task/catalogue/FamilyRows.h"

#include "control/task/modbus/ModbusTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kModbusRows[] = {
    madeRow<AddModbusDeviceTask>("addModbusDevice", "AddModbusDeviceTask", H::kFile),
    madeRow<DeleteModbusDeviceTask>("deleteModbusDevice", "DeleteModbusDeviceTask", H::kFile),
    madeRow<AddModbusSignalTask>("addModbusSignal", "AddModbusSignalTask", H::kFile),
    madeRow<DeleteModbusSignalTask>("deleteModbusSignal", "DeleteModbusSignalTask", H::kFile),
    madeRow<UpdateModbusSignalTask>("updateModbusSignal", "UpdateModbusSignalTask", H::kFile),
    madeRow<WriteModbusValueTask>("writeModbusValue", "WriteModbusValueTask", H::kFile),
    madeRow<ChangeModbusNodeIPTask>("changeModbusNodeIP", "ChangeModbusNodeIPTask", H::kFile),
    madeRow<SetModbusRtuSMTask>("setModbusRtuSM", "SetModbusRtuSMTask", H::kFile),
    madeRow<SetModbusRtuSlaveIdTask>("setModbusRtuSlaveId", "SetModbusRtuSlaveIdTask", H::kFile),
    madeRow<EnableModbusRtuTask>("enableModbusRtu", "EnableModbusRtuTask", H::kFile),
};

}  // namespace

TaskRows modbusRows() { return rowsOf(kModbusRows); }

}  // namespace rc::control
