// Writing the project and the identity records back to their files, and
// reading the machine-wide vendor and version records.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/HookDocumentLinks.h"
#include "control/filesystem/ModbusDocumentLinks.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/EventAction.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/WifiConfig.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Vendor.h"
#include "control/filesystem/Workcell.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "rtl/observer/AdaptiveFriction.h"
#include "rtl/observer/AdaptiveStiffness.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kGroupedSaveError = 770;

// Raises the shared error 770 under the given title and hands its result back as an int, so that a
// failing save can report and return in one statement.
int raiseGroupedSaveError(const char* title) {
    return static_cast<int>(fsdetail::raiseFileError(kGroupedSaveError, title, ""));
}

// Saves are refused while the documents may still be half loaded.
bool robotStarted() { return GlobalValue::s_state_robot.load() > 0; }

}  // namespace

// Writes the documents of the project folder and of the util folder. On failure the first cause
// goes into reason, which may be null, and one grouped error is raised however many files failed.
// On success reason is left untouched.
int FileSystem::saveProject(std::string* reason) {
    if (!robotStarted()) {
        if (reason != nullptr) *reason = "the controller has not finished starting";
        return raiseGroupedSaveError("Save project error");
    }

    const std::string util = getUtilPath();
    std::string projectDir;
    // An unusable project name does not end the save. The util documents are still written, and
    // each project document is recorded as failed by saveInProject.
    const bool projectUsable = DocumentFolders::projectFolder(m_system_setting->getProject(), projectDir);

    // A file that could not be written (its own error is raised by the base
    // save) must not be reported as saved; the other files are still written
    // so that no further change is lost.
    bool failed = false;
    std::string firstFailure;
    // Keeps only the first cause. The flag is tested before it is set, and it is separate from the
    // text because a document may fail with an empty explanation.
    auto fail = [&](std::string why) {
        if (!failed) firstFailure = std::move(why);
        failed = true;
    };
    auto save = [&](SerializeInterface& doc, const std::string& path) {
        if (doc.saveToFile(path.c_str()) != 0) fail(doc.saveFailure());
    };
    // Within the project a link may lead elsewhere in it, never out of it.
    auto saveInProject = [&](SerializeInterface& doc, const std::string& rel) {
        // confinePath both checks the relative name and fills path with the place to write. With
        // an unusable project it is not called at all, as projectDir then names no folder.
        std::string path;
        if (!projectUsable || !FileOperation::confinePath(projectDir, rel, path)) {
            fail("could not write " + fsdetail::lastOf(rel) + ": its place is not inside the project folder");
            return;
        }
        save(doc, path);
    };

    try {
        save(*m_system_setting, util + "/system.json");
        save(*getAccountManagement(), util + "/" + AccountManagement::kFileName);
        saveInProject(*m_workcell, "workcell/workcell.json");
        // Mirrors the load: the type that chose the document to read also chooses the one to
        // write, so the safety object that was never read does not overwrite a file.
        const int controllerType = GlobalValue::s_controller_type.load();
        if (controllerType == 0) {
            saveInProject(*m_safety, "safety.json");
        } else if (controllerType == 1 || controllerType == 2) {
            saveInProject(*m_safety_5in1, "safety_2.json");
        }
        // Written even if the project had no such file at the load, so a project that started
        // without values.json has one after a successful save. The same holds for
        // event_action.json and plugin_variable.json.
        saveInProject(*m_variable, "values.json");
        save(*m_time_record, util + "/time.json");
        saveInProject(*m_project_setting, "project_setting.json");
        save(*m_sn_setting, util + "/robot_sn.json");
        // An owner that is not registered is logged and does not count as a failure, so the save
        // can still return 0. This applies to the RTU and hook documents below as well.
        if (SerializeInterface* modbus = ModbusDocumentLinks::s_master.load()) {
            saveInProject(*modbus, ModbusDocumentLinks::kFileName);
        } else {
            logNotAvailable("MbMasterNodesManage save (modbus.json)");
        }
        if (SerializeInterface* rtu = ModbusDocumentLinks::s_rtu.load()) {
            saveInProject(*rtu, ModbusDocumentLinks::kRtuFileName);
        } else {
            logNotAvailable("ModbusRtuManager save (modbus_rtu.json)");
        }
        if (SerializeInterface* hooks = HookDocumentLinks::s_document.load()) {
            saveInProject(*hooks, HookDocumentLinks::kFileName);
        } else {
            logNotAvailable("HookEventManagement save (hook_event.json)");
        }
        saveInProject(*m_event_action, "event_action.json");
        saveInProject(*m_plugin_variable, "plugin_variable.json");
        save(*m_system_hardware, util + "/system_hardware.json");
        try {
            m_wifi_config->saveToFile((util + "/" + WifiConfig::kFileName).c_str());
        } catch (...) {
            const std::string why = m_wifi_config->saveFailure();
            fail(why.empty() ? "could not write wifi.config" : why);
        }
    } catch (...) {
        fail("could not write the project's documents");
    }
    // Runs after a failure too, so that the files which were written get flushed to disk.
    syncFileSystems();
    if (failed) {
        // The general text stands in when the failing document gave no explanation of its own, so
        // the caller is not left with an empty reason.
        if (reason != nullptr) *reason = firstFailure.empty() ? "could not write the project's documents" : firstFailure;
        return raiseGroupedSaveError("Save project error");
    }
    return 0;
}

// A controller that has not started, a refused write and an exception all end in the same error.
// The file systems are synchronised only after a successful write.
int FileSystem::saveSNSetting() {
    if (!robotStarted()) return raiseGroupedSaveError("Save sn setting error");
    try {
        if (m_sn_setting->saveToFile((getUtilPath() + "/robot_sn.json").c_str()) != 0) {
            return raiseGroupedSaveError("Save sn setting error");
        }
    } catch (...) {
        return raiseGroupedSaveError("Save sn setting error");
    }
    syncFileSystems();
    return 0;
}

int FileSystem::saveKinematicCalibration() {
    if (!robotStarted()) return raiseGroupedSaveError("Save kinematic calibration error");
    try {
        std::string model;
        std::string path;
        // The order of the three tests matters: the first fills model, the second uses it to fill
        // path, and the third writes there. The first one that fails stops the chain, so nothing
        // is written to an unresolved path.
        if (!DocumentFolders::configFolder(m_sn_setting->getConfigName(), model) ||
            !FileOperation::confinePath(model, "config/KinematicCalibration.json", path) ||
            m_kinematic_calibration->saveToFile(path.c_str()) != 0) {
            return raiseGroupedSaveError("Save kinematic calibration error");
        }
    } catch (...) {
        return raiseGroupedSaveError("Save kinematic calibration error");
    }
    syncFileSystems();
    return 0;
}

// Copies what the running identifiers have learned into the robot model and from there into the
// two adaptive documents of the configuration folder. Friction and stiffness are independent: if
// one has no identifier, its file is left alone.
void FileSystem::refreshAdaptiveDocuments() {
    // The identifiers run in the arm cycle and the tables they learn live in
    // the shared robot model; without either there is nothing newer than
    // what the documents hold.
    RobotModel* model = GlobalValue::s_robot_model.load();
    std::string folder;
    if (model == nullptr || !DocumentFolders::configFolder(m_sn_setting->getConfigName(), folder)) return;
    // The count is raised to at least 0 before the cast. Cast directly, -1 would become a huge
    // unsigned number and the minimum would pick kMaxJoints instead of 0. The upper limit keeps
    // the loops inside the model's tables.
    const std::size_t joints =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(GlobalValue::s_joint_count.load(), 0)),
                              RobotModel::kMaxJoints);

    if (const v::rtl::AdaptiveFriction* friction = GlobalValue::s_adaptive_friction.load()) {
        // One record per temperature bin key, 25 to 49.
        constexpr int kFirstBinKey = 25;
        constexpr int kBinKeys = 25;
        for (std::size_t j = 0; j < joints; ++j) {
            // The table is rebuilt in place. Without the clear, a second call would append another
            // 25 records and leave 50 for the joint.
            std::vector<v::kdl::Vector4>& table = model->frictionIdentTable[j];
            table.clear();
            for (int k = 0; k < kBinKeys; ++k) {
                // For example k = 3 gives key 28, and the last bin, k = 24, gives 49.
                const double key = kFirstBinKey + k;
                v::rtl::AdaptiveFriction::Vector2 pair;
                // Neutral start values, a pair of 1.0 and a value of 0.0. They go into the record
                // wherever getParams leaves its outputs unchanged, which is why its result can be
                // ignored.
                pair[0] = 1.0;
                pair[1] = 1.0;
                double value = 0.0;
                (void)friction->getParams(key, static_cast<int>(j), pair, value);
                v::kdl::Vector4 record;
                // The layout is key, first factor, second factor, value. The order has to match
                // what recordAdaptiveFricParam and other readers of frictionIdentTable expect.
                record[0] = key;
                record[1] = pair[0];
                record[2] = pair[1];
                record[3] = value;
                table.push_back(record);
            }
        }
        m_adaptive_friction_param->recordAdaptiveFricParam(model->frictionIdentTable.data());
        m_adaptive_friction_param->saveChangesToFile((folder + "/config/AdaptiveFrictionParam.json").c_str());
    }

    bool anyStiffness = false;
    // Two limits apply, the joint count and the size of the identifier array, so neither array is
    // indexed past its end. Joints without an identifier are passed over.
    for (std::size_t j = 0; j < joints && j < GlobalValue::s_adaptive_stiffness.size(); ++j) {
        if (const v::rtl::AdaptiveStiffness* stiffness = GlobalValue::s_adaptive_stiffness[j].load()) {
            stiffness->getParamsScale(model->stiffnessParamsScale[j]);
            anyStiffness = true;
        }
    }
    if (anyStiffness) {
        // All kMaxJoints entries are copied, not just those refreshed above. Joints that were
        // passed over carry the scale the model already held, so every element of the vector is
        // set.
        v::kdl::Vector10 scale;
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j)
            scale[static_cast<int>(j)] = model->stiffnessParamsScale[j];
        m_adaptive_stiffness_param->recordAdaptiveStiffnessParam(scale);
        m_adaptive_stiffness_param->saveChangesToFile((folder + "/config/AdaptiveStiffnessParam.json").c_str());
    }
}

int FileSystem::updateInfoRecord() {
    const int state = GlobalValue::s_state_robot.load();
    // States 4, 5 and 6 go on; 3 or 7, for example, returns at once without touching a file.
    if (state < 4 || state > 6) return 0;  // only Poweroff, Disable and Enable

    refreshAdaptiveDocuments();

    // The counterpart of applyRunTimeRecord, which puts these positions back into the same global
    // value at the next load.
    m_info_record->recordPowerOffJointPos(GlobalValue::s_power_off_joint_pos);
    m_info_record->saveChangesToFile((getUtilPath() + "/info.json").c_str());
    return 0;
}

// Both handleVendorConfig and pdVersionConfig build their paths from this root, and both run
// during initFileSystem, so it has to be set before that.
void FileSystem::setSystemRecordRoot(std::string root) {
    std::lock_guard<std::mutex> lock(m_system_record_mu);
    m_system_record_root = std::move(root);
}

std::string FileSystem::getSystemRecordRoot() {
    // Returns a copy made under the lock; a reference would be exposed to a later
    // setSystemRecordRoot.
    std::lock_guard<std::mutex> lock(m_system_record_mu);
    return m_system_record_root;
}

// A missing vendor.json is normal and leaves the record unchanged. The caller, handOffFinish, then
// sends a station name only if the record has one.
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
        // With no version file the version is explicitly 0, and that number later goes out with
        // the finish hand-off. A file that is there but cannot be read takes the other path, where
        // no version is set here.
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
