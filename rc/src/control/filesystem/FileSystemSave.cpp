// Writing the project and the identity records back to their files, and
// reading the machine-wide vendor and version records.
#include <unistd.h>

#include <atomic>
#include <string>

#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/EventAction.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Vendor.h"
#include "control/filesystem/Workcell.h"
#include "control/base/GlobalValue.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kGroupedSaveError = 770;

int raiseGroupedSaveError(const char* title) {
    return static_cast<int>(fsdetail::raiseFileError(kGroupedSaveError, title, ""));
}

// Saves are refused while the documents may still be half loaded.
bool robotStarted() { return GlobalValue::s_state_robot.load() > 0; }

}  // namespace

int FileSystem::saveProject() {
    if (!robotStarted()) return raiseGroupedSaveError("Save project error");

    const std::string util = getUtilPath();
    std::string projectDir;
    const bool projectUsable = DocumentFolders::projectFolder(m_system_setting->getProject(), projectDir);

    // A file that could not be written (its own error is raised by the base
    // save) must not be reported as saved; the other files are still written
    // so that no further change is lost.
    bool failed = false;
    auto save = [&failed](SerializeInterface& doc, const std::string& path) {
        if (doc.saveToFile(path.c_str()) != 0) failed = true;
    };
    // Within the project a link may lead elsewhere in it, never out of it.
    auto saveInProject = [&](SerializeInterface& doc, const std::string& rel) {
        std::string path;
        if (!projectUsable || !FileOperation::confinePath(projectDir, rel, path)) {
            failed = true;
            return;
        }
        save(doc, path);
    };

    try {
        save(*m_system_setting, util + "/system.json");
        save(*getAccountManagement(), util + "/" + AccountManagement::kFileName);
        saveInProject(*m_workcell, "workcell/workcell.json");
        const int controllerType = GlobalValue::s_controller_type.load();
        if (controllerType == 0) {
            saveInProject(*m_safety, "safety.json");
        } else if (controllerType == 1 || controllerType == 2) {
            logNotAvailable("Safety5in1 save (safety_2.json)");
        }
        logNotAvailable("Variable save (values.json)");
        save(*m_time_record, util + "/time.json");
        saveInProject(*m_project_setting, "project_setting.json");
        save(*m_sn_setting, util + "/robot_sn.json");
        logNotAvailable("MbMasterNodesManage save (modbus.json)");
        logNotAvailable("ModbusRtuManager save (modbus_rtu.json)");
        logNotAvailable("HookEventManagement save (hook_event.json)");
        saveInProject(*m_event_action, "event_action.json");
        logNotAvailable("PluginVariable save (plugin_variable.json)");
        save(*m_system_hardware, util + "/system_hardware.json");
        logNotAvailable("WifiConfig save (wifi.config)");
    } catch (...) {
        return raiseGroupedSaveError("Save project error");
    }
    ::sync();
    if (failed) return raiseGroupedSaveError("Save project error");
    return 0;
}

int FileSystem::saveSNSetting() {
    if (!robotStarted()) return raiseGroupedSaveError("Save sn setting error");
    try {
        if (m_sn_setting->saveToFile((getUtilPath() + "/robot_sn.json").c_str()) != 0) {
            return raiseGroupedSaveError("Save sn setting error");
        }
    } catch (...) {
        return raiseGroupedSaveError("Save sn setting error");
    }
    ::sync();
    return 0;
}

int FileSystem::saveKinematicCalibration() {
    if (!robotStarted()) return raiseGroupedSaveError("Save kinematic calibration error");
    try {
        std::string model;
        std::string path;
        if (!DocumentFolders::configFolder(m_sn_setting->getConfigName(), model) ||
            !FileOperation::confinePath(model, "config/KinematicCalibration.json", path) ||
            m_kinematic_calibration->saveToFile(path.c_str()) != 0) {
            return raiseGroupedSaveError("Save kinematic calibration error");
        }
    } catch (...) {
        return raiseGroupedSaveError("Save kinematic calibration error");
    }
    ::sync();
    return 0;
}

int FileSystem::updateInfoRecord() {
    const int state = GlobalValue::s_state_robot.load();
    if (state < 4 || state > 6) return 0;  // only Poweroff, Disable and Enable

    // Without the online identifiers and the shared robot model the adaptive
    // documents would only be rewritten with what they already hold. This
    // runs periodically: say so once, not on every round.
    static std::atomic<bool> s_reported{false};
    if (!s_reported.exchange(true)) {
        logNotAvailable("AdaptiveFriction::getParams (AdaptiveFrictionParam.json refresh)");
        logNotAvailable("AdaptiveStiffness::getParamsScale (AdaptiveStiffnessParam.json refresh)");
    }

    m_info_record->recordPowerOffJointPos(GlobalValue::s_power_off_joint_pos);
    m_info_record->saveToFile((getUtilPath() + "/info.json").c_str());
    return 0;
}

void FileSystem::setSystemRecordRoot(std::string root) {
    std::lock_guard<std::mutex> lock(m_system_record_mu);
    m_system_record_root = std::move(root);
}

std::string FileSystem::getSystemRecordRoot() {
    std::lock_guard<std::mutex> lock(m_system_record_mu);
    return m_system_record_root;
}

void FileSystem::handleVendorConfig() {
    const std::string path = getSystemRecordRoot() + "/vendor.json";
    if (FileOperation::fileIsExist(path) != 0) return;
    try {
        m_vendor->readFromFile(path.c_str());
    } catch (...) {
        // The read raised its own error for the user; start-up keeps the defaults.
    }
}

void FileSystem::pdVersionConfig() {
    const std::string path = getSystemRecordRoot() + "/.pdVersion";
    if (FileOperation::fileIsExist(path) != 0) {
        m_pd_version->setVersion(0);
        return;
    }
    try {
        m_pd_version->readFromFile(path.c_str());
    } catch (...) {
        // The read raised its own error for the user; start-up keeps the defaults.
    }
}

}  // namespace rc::control
