#include "control/filesystem/DocumentLinks.h"

#include <atomic>

#include "control/filesystem/FsDetail.h"
#include "control/model/VirtualEAxisSchemes.h"

namespace rc::control {

void DocumentLinks::notAvailable(const std::string& step) { fsdetail::logNotAvailable(step); }

void DocumentLinks::ecManager() { notAvailable("EcManager (EtherCAT manager, log root and log date)"); }

void DocumentLinks::ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                               const std::string& propertyFilePath) {
    notAvailable("EcManager::setNameMapEni(" + nameMapPath + ", " + eniPath + ")");
    notAvailable("EcManager::createEcTopologyFromNameMap");
    notAvailable("EcManager::setEcConfigParams(" + propertyFilePath + ")");
}

void DocumentLinks::busControl() { notAvailable("BusControl (bus control and tool board search)"); }

void DocumentLinks::safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam&) {
    notAvailable("SafetyControl::setSafetyFunctionParam (safety function parameters)");
}

void DocumentLinks::toolBoardOperation() {
    notAvailable("FlowTransport (tool recipe transport)");
    notAvailable("BusControl tool-board control and tool board");
}

void DocumentLinks::toolRecipe() {}

void DocumentLinks::servoParams(const WorkcellDevice&) {
    notAvailable("AxisControl::setServoParamList/setServoKeyParams (servo parameters)");
}

void DocumentLinks::safetyFunctionParams5in1(const v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam&) {
    notAvailable("SafetyControl5in1::setSafetyFunctionParam (five-in-one safety function parameters)");
}

void DocumentLinks::safetyModelParams(const RobotModel&) {
    notAvailable("SafetyControl::setRobotModelParam (safety model parameters)");
}

void DocumentLinks::forceSensors() {}

void DocumentLinks::eaxisParams(EAxisConfig&) { notAvailable("EAxisControl::setEAxisParam (external-axis parameters)"); }

void DocumentLinks::eaxisSchemes(EAxisSchemeConfig&) { notAvailable("EAxisScheme (external-axis schemes)"); }

void DocumentLinks::stationName(const std::string& name) {
    notAvailable("ProfinetSlave (default station name " + name + ")");
}

void DocumentLinks::finish(int pdVersion) {
    rebuildVirtualEAxisSchemeList();
    notAvailable("EcMaster::setRasStart");
    if (pdVersion == 1) notAvailable("SafetyControl::setPdUIOpMode");
}

void DocumentLinks::speedRatios(double, double) {
    notAvailable("ChangeSpeedTask/ChangeJogSpeedTask (project speed ratios)");
}

void DocumentLinks::forceSensorSettings(const ForceSensorSetting&, const ForceSensorSetting&) {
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

void DocumentLinks::ioBoardConfig(const IOBoardSettings&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "IOControl::setIOConfigParameters (I/O board configuration)");
}

void DocumentLinks::toolBoardConfig(const ToolBoardSetting&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "ToolBoardOperation::ToolBoardConfig (tool-board settings)");
}

int DocumentLinks::interfaceRecipe(int, const std::string&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement (RS485 and CAN recipe transports)");
    return kNotAvailable;
}

bool DocumentLinks::openSockets(std::vector<ProjectSocketNode>&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement/TCPServerManagement (open sockets)");
    return false;
}

int DocumentLinks::openSocketNode(const ProjectSocketNode&, const std::string&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "TransportManagement/TCPServerManagement (project socket nodes and their recipes)");
    return kNotAvailable;
}
// ---- end of project settings ----

// ---- legacy safety board configuration ----
int DocumentLinks::safetyConfigDownload(const LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControlOld::safetyConfigParamDownload (safety parameter download)");
    return kNotAvailable;
}

int DocumentLinks::safetyConfigUpload(LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControlOld::safetyConfigParamUpload (safety parameter read-back)");
    return kNotAvailable;
}

int DocumentLinks::safetyRomWritten() {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyControl::configWriteROM (safety parameter ROM write)");
    return kNotAvailable;
}

void DocumentLinks::safetyConfigApplied(const LegacySafetyRecord&) {
    static std::atomic<bool> said{false};
    notAvailableOnce(said, "SafetyFunctionParamsOld::setSafetyConfigParams (applied safety parameter set)");
}
// ---- end of legacy safety board configuration ----

}  // namespace rc::control
