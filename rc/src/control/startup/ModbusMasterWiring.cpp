/*
 * Publishes the Modbus TCP and RTU master managers as raw pointers in the static links that tasks
 * and the project documents read, and withdraws them again at the end. wireRtu builds the RTU side
 * over its two transports and fills it from the project's file, wire adds the TCP side, and stop
 * empties the links before it shuts the masters down. Linking and unlinking RTU share one helper,
 * so both touch the same set of links.
 */
#include "control/startup/ModbusMasterWiring.h"

#include <string>
#include <sys/stat.h>

#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ModbusDocumentLinks.h"
#include "control/filesystem/System.h"
#include "control/channels/modbus/ModbusRtuManager.h"
#include "control/channels/modbus/master/MbMasterNodeRtu.h"
#include "control/channels/modbus/master/MbMasterNodesManage.h"
#include "control/channels/scriptlib/BusPortScript.h"
#include "control/task/TaskLog.h"
#include "control/task/modbus/ModbusMasterLinks.h"

namespace rc::control {

namespace {
// Looks the manager up on each call instead of keeping a pointer; with none installed the port
// counts as free. Any port other than kController is checked as the tool port.
bool rtuHoldsPort(Rs485Port port) {
    const std::shared_ptr<ModbusRtuManager> rtu = ModbusRtuManager::instance();
    if (!rtu) return false;
    return rtu->inUse(port == Rs485Port::kController ? ModbusRtuManager::kControllerIndex
                                                     : ModbusRtuManager::kToolIndex);
}

// Null clears every RTU link, including the port-in-use hook. The links own nothing, so the
// manager must outlive them.
void linkRtu(ModbusRtuManager* rtu) {
    ModbusMasterLinks::set(ModbusMasterLinks::kControllerPort,
                           rtu ? rtu->master(ModbusRtuManager::kController).get() : nullptr);
    ModbusMasterLinks::set(ModbusMasterLinks::kToolPort, rtu ? rtu->master(ModbusRtuManager::kTool).get() : nullptr);
    ModbusMasterLinks::setRtuPorts(rtu);
    ModbusDocumentLinks::s_rtu.store(rtu);
    setModbusRtuInUse(rtu ? &rtuHoldsPort : nullptr);
}
}  // namespace

void ModbusMasterWiring::wireRtu(std::shared_ptr<FlowTransport> controller, std::shared_ptr<FlowTransport> tool) {
    const std::shared_ptr<ModbusRtuManager> rtu = ModbusRtuManager::install(std::move(controller), std::move(tool));
    std::string folder;
    if (DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(), folder)) {
        const std::string path = folder + "/" + ModbusDocumentLinks::kRtuFileName;
        struct stat st {};
        // A project without the file is normal: the read is skipped and the manager is still
        // linked below. Reading comes before linking, so nobody reaches a half-loaded list through
        // the links.
        if (::stat(path.c_str(), &st) == 0) rtu->readFromFile(path.c_str());
    }
    linkRtu(rtu.get());
}

void ModbusMasterWiring::wire() {
    MbMasterNodesManage* manager = MbMasterNodesManage::instance().get();
    ModbusMasterLinks::set(ModbusMasterLinks::kTcp, manager);
    ModbusDocumentLinks::s_master.store(manager);
    // A later start in the same process finds the RTU manager built with
    // the transports, which are built once: it is linked again here.
    if (const std::shared_ptr<ModbusRtuManager> rtu = ModbusRtuManager::instance()) linkRtu(rtu.get());
}

void ModbusMasterWiring::stop() {
    // Unlinked first, so that no task adds a device and no save writes the
    // emptied list while the devices go.
    ModbusMasterLinks::set(ModbusMasterLinks::kTcp, nullptr);
    ModbusDocumentLinks::s_master.store(nullptr);
    linkRtu(nullptr);
    if (const std::shared_ptr<ModbusRtuManager> rtu = ModbusRtuManager::instance()) {
        rtu->disable(ModbusRtuManager::kController);
        rtu->disable(ModbusRtuManager::kTool);
    }
    // A false result is only logged, so shutdown goes on after the limit even with a thread left.
    if (!MbMasterNodesManage::instance()->stopAll(kStopLimit))
        tasklog::warn("stop: a Modbus master polling thread is still running");
}

}  // namespace rc::control
