#include "control/startup/ModbusMasterWiring.h"

#include "control/filesystem/ModbusDocumentSlot.h"
#include "control/modbus/master/MbMasterNodesManage.h"
#include "control/task/TaskLog.h"
#include "control/task/modbus/ModbusMasterLinks.h"

namespace rc::control {

void ModbusMasterWiring::wire() {
    MbMasterNodesManage* manager = MbMasterNodesManage::instance().get();
    ModbusMasterLinks::set(ModbusMasterLinks::kTcp, manager);
    ModbusDocumentSlot::s_master.store(manager);
}

void ModbusMasterWiring::stop() {
    // Unlinked first, so that no task adds a device and no save writes the
    // emptied list while the devices go.
    ModbusMasterLinks::set(ModbusMasterLinks::kTcp, nullptr);
    ModbusDocumentSlot::s_master.store(nullptr);
    if (!MbMasterNodesManage::instance()->stopAll(kStopLimit))
        tasklog::warn("stop: a Modbus master polling thread is still running");
}

}  // namespace rc::control
