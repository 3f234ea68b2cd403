#include "control/filesystem/DocumentHandoffs.h"

#include "control/filesystem/FsDetail.h"

namespace rc::control {

void DocumentHandoffs::notAvailable(const std::string& step) { fsdetail::logNotAvailable(step); }

void DocumentHandoffs::ecManager() { notAvailable("EcManager (EtherCAT manager, log root and log date)"); }

void DocumentHandoffs::ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                               const std::string& propertyFilePath) {
    notAvailable("EcManager::setNameMapEni(" + nameMapPath + ", " + eniPath + ")");
    notAvailable("EcManager::createEcTopologyFromNameMap");
    notAvailable("EcManager::setEcConfigParams(" + propertyFilePath + ")");
}

void DocumentHandoffs::busControl() { notAvailable("BusControl (bus control and tool board search)"); }

void DocumentHandoffs::safetyFunctionParams() {
    notAvailable("SafetyControl::setSafetyFunctionParam (safety function parameters)");
}

void DocumentHandoffs::toolBoardOperation() {
    notAvailable("FlowTransport (tool recipe transport)");
    notAvailable("BusControl tool-board control and tool board");
}

void DocumentHandoffs::toolRecipe() {}

void DocumentHandoffs::servoParams() {
    notAvailable("AxisControl::setServoParamList/setServoKeyParams (servo parameters)");
}

void DocumentHandoffs::safetyModelParams() {
    notAvailable("SafetyControl::setRobotModelParam (safety model parameters)");
}

void DocumentHandoffs::forceSensors() { notAvailable("ForceSensor (base and end force sensors)"); }

void DocumentHandoffs::eaxisParams() { notAvailable("EAxisControl::setEAxisParam (external-axis parameters)"); }

void DocumentHandoffs::eaxisSchemes() { notAvailable("EAxisScheme (external-axis schemes)"); }

void DocumentHandoffs::stationName(const std::string& name) {
    notAvailable("ProfinetSlave (default station name " + name + ")");
}

void DocumentHandoffs::finish(int pdVersion) {
    notAvailable("rebuildVirtualEAxisSchemeList");
    notAvailable("EcMaster::setRasStart");
    if (pdVersion == 1) notAvailable("SafetyControl::setPdUIOpMode");
}

}  // namespace rc::control
