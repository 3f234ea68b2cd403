#include <atomic>
#include <memory>
#include <string>

#include "control/filesystem/DocumentHandoffs.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/SafetyConfigTransfer.h"
#include "control/filesystem/Vendor.h"
#include "control/filesystem/WorkcellDevice.h"

namespace rc::control {

void FileSystem::logNotAvailable(const std::string& step) { fsdetail::logNotAvailable(step); }

void FileSystem::setHandoffs(std::shared_ptr<DocumentHandoffs> handoffs) {
    m_project_setting->setHandoffs(handoffs);
    std::atomic_store(&m_handoffs, std::move(handoffs));
}

std::shared_ptr<Safety> FileSystem::newSafety() { return std::make_shared<Safety>(); }

std::shared_ptr<Safety> FileSystem::getSafety() { return m_safety; }

SafetyConfigTransfer FileSystem::safetyConfigTransfer() { return SafetyConfigTransfer(m_safety, handoffs()); }

std::shared_ptr<DocumentHandoffs> FileSystem::handoffs() {
    static const auto unregistered = std::make_shared<DocumentHandoffs>();
    // Each hand-off holds its own reference: a replacement meanwhile cannot free it.
    auto registered = std::atomic_load(&m_handoffs);
    return registered ? registered : unregistered;
}

void FileSystem::handOffEcManager() { handoffs()->ecManager(); }

void FileSystem::handOffEcFiles(const std::string& nameMapPath, const std::string& eniPath) {
    handoffs()->ecFiles(nameMapPath, eniPath, getUtilPath() + "/PropertyFile.cpf");
}

void FileSystem::handOffBusControl() { handoffs()->busControl(); }

void FileSystem::handOffSafetyFunctionParams() { handoffs()->safetyFunctionParams(m_safety->getSafetyConfig()); }

void FileSystem::handOffToolBoardOperation() { handoffs()->toolBoardOperation(); }

void FileSystem::handOffServoParams() {
    if (const std::shared_ptr<WorkcellDevice> device = getWorkcellDevice()) handoffs()->servoParams(*device);
}

void FileSystem::handOffSafetyModelParams(const RobotModel& model) { handoffs()->safetyModelParams(model); }

void FileSystem::handOffForceSensors() { handoffs()->forceSensors(); }

void FileSystem::handOffEAxisParams() {
    if (const std::shared_ptr<EAxisConfig> config = getEAxisConfig()) handoffs()->eaxisParams(*config);
}

void FileSystem::handOffEAxisSchemes() { handoffs()->eaxisSchemes(); }

void FileSystem::handOffFinish() {
    handleVendorConfig();
    if (m_vendor->hasStationName()) handoffs()->stationName(m_vendor->stationName());
    handoffs()->finish(m_pd_version->getVersion());
}

}  // namespace rc::control
