/*
 * Passes what FileSystem has loaded to the registered DocumentLinks object, which stands between
 * the documents and their receivers. Each hand-off fetches that object anew through handoffs(),
 * which never gives null, so a hand-off made before any registration still has an object to call.
 * The hand-offs read members that the start-up load fills, so initFileSystem calls each one after
 * the documents it depends on. Small factories and getters for the safety and register documents
 * sit beside them.
 */
#include <atomic>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Register.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/SafetyConfigTransfer.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/Vendor.h"
#include "control/filesystem/Workcell.h"
#include "control/model/ForceSensor.h"
#include "control/filesystem/WorkcellDevice.h"

namespace rc::control {

void FileSystem::logNotAvailable(const std::string& step) { fsdetail::logNotAvailable(step); }

// The project setting gets its copy first, because the move below leaves the parameter empty.
// Passing null is allowed here as far as handoffs() goes: it then falls back to its default
// object.
void FileSystem::setDocumentLinks(std::shared_ptr<DocumentLinks> handoffs) {
    m_project_setting->setDocumentLinks(handoffs);
    // Pairs with the atomic_load in handoffs(): both sides must use the atomic functions, since a
    // plain assignment would race with a hand-off in another thread.
    std::atomic_store(&m_handoffs, std::move(handoffs));
}

std::shared_ptr<Safety> FileSystem::newSafety() { return std::make_shared<Safety>(); }

std::shared_ptr<Safety> FileSystem::getSafety() { return m_safety; }

std::shared_ptr<Safety5in1> FileSystem::newSafety5in1() { return std::make_shared<Safety5in1>(); }

std::shared_ptr<Safety5in1> FileSystem::getSafety5in1() { return m_safety_5in1; }

std::shared_ptr<Register> FileSystem::newRegister() { return std::make_shared<Register>(); }

std::shared_ptr<Register> FileSystem::getRegister() { return m_register; }

SafetyConfigTransfer FileSystem::safetyConfigTransfer() { return SafetyConfigTransfer(m_safety, handoffs()); }

std::shared_ptr<DocumentLinks> FileSystem::handoffs() {
    static const auto unregistered = std::make_shared<DocumentLinks>();
    // Each hand-off holds its own reference: a replacement meanwhile cannot free it.
    auto registered = std::atomic_load(&m_handoffs);
    return registered ? registered : unregistered;
}

void FileSystem::handOffEcManager() { handoffs()->ecManager(); }

void FileSystem::handOffEcFiles(const std::string& nameMapPath, const std::string& eniPath) {
    handoffs()->ecFiles(nameMapPath, eniPath, getUtilPath() + "/PropertyFile.cpf");
}

void FileSystem::handOffBusControl() { handoffs()->busControl(); }

// Controller types 1 and 2 send the 5-in-1 set, all others the set of m_safety. The load calls
// this after both the workcell and the safety document have been read.
void FileSystem::handOffSafetyFunctionParams() {
    const int controllerType = GlobalValue::s_controller_type.load();
    if (controllerType != 1 && controllerType != 2) {
        handoffs()->safetyFunctionParams(m_safety->getSafetyConfig());
        return;
    }
    // The board checks positions against the robot's base: its pose goes
    // with the set (it is no part of the file).
    Safety5in1::SafetyConfigParam saved = m_safety_5in1->getSafetyConfig();
    // Works on the local copy, so the pose never reaches the stored document. Without a workcell
    // or a base frame, base_pose goes out as getSafetyConfig gave it.
    if (const std::shared_ptr<Frame> base = m_workcell ? m_workcell->findFrame("base") : nullptr) {
        for (std::size_t k = 0; k < v::common::kTranslationAxes; ++k) {
            saved.base_pose[k] = base->xyz[k];
            saved.base_pose[v::common::kFirstRotationAxis + k] = base->rpy[k];
        }
    }
    handoffs()->safetyFunctionParams5in1(saved);
}

void FileSystem::handOffToolBoardOperation() { handoffs()->toolBoardOperation(); }

void FileSystem::handOffServoParams() {
    // The local pointer keeps the device alive during the call; with no device nothing is sent.
    if (const std::shared_ptr<WorkcellDevice> device = getWorkcellDevice()) handoffs()->servoParams(*device);
}

void FileSystem::handOffSafetyModelParams(const RobotModel& model) { handoffs()->safetyModelParams(model); }

void FileSystem::handOffForceSensors() {
    // Built once for the process, at the arm cycle's period; every start-up
    // hands them the parameter sets of the configuration just read.
    static ForceSensor endSensor(v::common::kArmCycle);
    static ForceSensor baseSensor(v::common::kArmCycle);
    // Without a sensor configuration the two sensors keep the parameters they already have, and
    // are still published below.
    if (const std::shared_ptr<SensorConfig> config = getSensorConfig()) {
        endSensor.setForceSensorParam(config->endSensorParam);
        baseSensor.setForceSensorParam(config->baseSensorParam);
    }
    // The release store comes after the parameters are set, so a thread that loads the pointer
    // with acquire also sees them.
    GlobalValue::s_end_force_sensor_.store(&endSensor, std::memory_order_release);
    GlobalValue::s_base_force_sensor_.store(&baseSensor, std::memory_order_release);
    handoffs()->forceSensors();
}

void FileSystem::handOffEAxisParams() {
    if (const std::shared_ptr<EAxisConfig> config = getEAxisConfig()) handoffs()->eaxisParams(*config);
}

void FileSystem::handOffEAxisSchemes() {
    if (const std::shared_ptr<EAxisSchemeConfig> config = getEAxisSchemeConfig()) handoffs()->eaxisSchemes(*config);
}

void FileSystem::handOffFinish() {
    // The vendor record must be read before hasStationName is asked. The version passed to finish
    // was read much earlier, by pdVersionConfig.
    handleVendorConfig();
    if (m_vendor->hasStationName()) handoffs()->stationName(m_vendor->stationName());
    handoffs()->finish(m_pd_version->getVersion());
}

}  // namespace rc::control
