#include "control/filesystem/DocumentHandoffs.h"

#include <atomic>

#include "control/filesystem/FsDetail.h"
#include "control/model/VirtualEAxisSchemes.h"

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

void DocumentHandoffs::safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam&) {
    notAvailable("SafetyControl::setSafetyFunctionParam (safety function parameters)");
}

void DocumentHandoffs::toolBoardOperation() {
    notAvailable("FlowTransport (tool recipe transport)");
    notAvailable("BusControl tool-board control and tool board");
}

void DocumentHandoffs::toolRecipe() {}

void DocumentHandoffs::servoParams(const WorkcellDevice&) {
    notAvailable("AxisControl::setServoParamList/setServoKeyParams (servo parameters)");
}

void DocumentHandoffs::safetyFunctionParams5in1(const v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam&) {
    notAvailable("SafetyControl5in1::setSafetyFunctionParam (five-in-one safety function parameters)");
}

void DocumentHandoffs::safetyModelParams(const RobotModel&) {
    notAvailable("SafetyControl::setRobotModelParam (safety model parameters)");
}

void DocumentHandoffs::forceSensors() {}

void DocumentHandoffs::eaxisParams(EAxisConfig&) { notAvailable("EAxisControl::setEAxisParam (external-axis parameters)"); }

void DocumentHandoffs::eaxisSchemes(EAxisSchemeConfig&) { notAvailable("EAxisScheme (external-axis schemes)"); }

void DocumentHandoffs::stationName(const std::string& name) {
    notAvailable("ProfinetSlave (default station name " + name + ")");
}

void DocumentHandoffs::finish(int pdVersion) {
    rebuildVirtualEAxisSchemeList();
    notAvailable("EcMaster::setRasStart");
    if (pdVersion == 1) notAvailable("SafetyControl::setPdUIOpMode");
}

void DocumentHandoffs::speedRatios(double, double) {
    notAvailable("ChangeSpeedTask/ChangeJogSpeedTask (project speed ratios)");
}

void DocumentHandoffs::forceSensorSettings(const ForceSensorSetting&, const ForceSensorSetting&) {
    notAvailable("SetEndSensorCoordinateTask/EnableEndSensorTask/SetBaseSensorCoordinateTask/"
                 "EnableBaseSensorTask (project force-sensor settings)");
}

// ---- project settings ----
// These run on every load, setting change and save, not once per start-up:
// say it once.
namespace {
void notAvailableOnce(std::atomic<bool>& said, const std::string& step) {
    if (!said.exchange(true)) fsdetail::logNotAvailable(step);
}
}  // namespace

void DocumentHandoffs::ioBoardConfig(const IOBoardSettings&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "IOControl::setIOConfigParameters (I/O board configuration)");
}

void DocumentHandoffs::toolBoardConfig(const ToolBoardSetting&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "ToolBoardOperation::ToolBoardConfig (tool-board settings)");
}

int DocumentHandoffs::interfaceRecipe(int, const std::string&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement (RS485 and CAN recipe transports)");
    return kNotAvailable;
}

bool DocumentHandoffs::openSockets(std::vector<ProjectSocketNode>&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement/TCPServerManagement (open sockets)");
    return false;
}

int DocumentHandoffs::openSocketNode(const ProjectSocketNode&, const std::string&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement/TCPServerManagement (project socket nodes and their recipes)");
    return kNotAvailable;
}
// ---- end of project settings ----

// ---- legacy safety board configuration ----
int DocumentHandoffs::safetyConfigDownload(const LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControlOld::safetyConfigParamDownload (safety parameter download)");
    return kNotAvailable;
}

int DocumentHandoffs::safetyConfigUpload(LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControlOld::safetyConfigParamUpload (safety parameter read-back)");
    return kNotAvailable;
}

int DocumentHandoffs::safetyRomWritten() {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControl::configWriteROM (safety parameter ROM write)");
    return kNotAvailable;
}

void DocumentHandoffs::safetyConfigApplied(const LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyFunctionParamsOld::setSafetyConfigParams (applied safety parameter set)");
}
// ---- end of legacy safety board configuration ----

}  // namespace rc::control
