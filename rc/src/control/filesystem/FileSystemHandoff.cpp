// Turning the loaded documents into live device objects during the start-up
// load. Each hand-off keeps its place in the load order even while its device
// layer is missing, so that the order stays visible in the log.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PreInit.h"
#include "control/startup/GlobalValue.h"
#include "control/startup/ToolBoardOperation.h"
#include "logrt/Logrt.h"

namespace rc::control {

void FileSystem::logNotAvailable(const std::string& step) {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    if (log != nullptr && log->logger) log->logger->info("{}: not available yet", step);
}

void FileSystem::handOffEcManager() {
    logNotAvailable("EcManager (EtherCAT manager, log root and log date)");
}

void FileSystem::handOffEcFiles(const std::string& nameMapPath, const std::string& eniPath) {
    logNotAvailable("EcManager::setNameMapEni(" + nameMapPath + ", " + eniPath + ")");
    logNotAvailable("EcManager::createEcTopologyFromNameMap");
    logNotAvailable("EcManager::setEcConfigParams(" + getUtilPath() + "/PropertyFile.cpf)");
}

void FileSystem::handOffBusControl() {
    logNotAvailable("BusControl (bus control and tool board search)");
}

void FileSystem::handOffSafetyFunctionParams() {
    logNotAvailable("SafetyControl::setSafetyFunctionParam (safety function parameters)");
}

void FileSystem::handOffToolBoardOperation() {
    // The project settings read right after this step write the tool-board
    // group into this object, so it must exist even without a tool board.
    logNotAvailable("FlowTransport (tool recipe transport)");
    logNotAvailable("BusControl tool-board control and tool board");
    auto operation = std::make_shared<ToolBoardOperation>(nullptr, nullptr, nullptr);
    std::atomic_store(&GlobalValue::s_toolboard_operation, operation);
}

void FileSystem::handOffServoParams() {
    logNotAvailable("AxisControl::setServoParamList/setServoKeyParams (servo parameters)");
}

void FileSystem::handOffSafetyModelParams() {
    logNotAvailable("SafetyControl::setRobotModelParam (safety model parameters)");
}

void FileSystem::handOffForceSensors() {
    logNotAvailable("ForceSensor (base and end force sensors)");
}

void FileSystem::handOffEAxisParams() {
    logNotAvailable("EAxisControl::setEAxisParam (external-axis parameters)");
}

void FileSystem::handOffEAxisSchemes() {
    logNotAvailable("EAxisScheme (external-axis schemes)");
}

void FileSystem::handOffFinish() {
    logNotAvailable("rebuildVirtualEAxisSchemeList");
    logNotAvailable("EcMaster::setRasStart");
    handleVendorConfig();
    if (m_pd_version->getVersion() == 1) logNotAvailable("SafetyControl::setPdUIOpMode");
}

}  // namespace rc::control
