/*
 * Builds one shared set of document objects on the first getInstance call and hands out shared
 * pointers to them. Construction fills the base group first, then the cell group, then the robot
 * model group, and destruction releases these groups in the opposite order. The home path starts
 * at a built-in default and can be changed later under its own mutex. Whether network and bus
 * settings come from the hardware document or the system settings is decided by one global flag,
 * read at each call.
 */
#include "control/filesystem/FileSystem.h"

#include <vector>

#include "control/filesystem/PreInit.h"
// ---- cell, external-axis, sensor and controller records ----
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/UpdateParam.h"
#include "control/filesystem/ComponentsVersion.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/MasterConfig.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Vendor.h"
#include "control/filesystem/Workcell.h"
// ---- end of cell, external-axis, sensor and controller records ----
// ---- robot model documents ----
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/ElasticCompensationCalibration.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/MotionPara.h"
#include "control/filesystem/WorkcellDevice.h"
// ---- end of robot model documents ----
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/WifiConfig.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"

namespace rc::control {

// Read and written only through the atomic shared_ptr functions in getInstance; a plain access
// elsewhere could race with the first creation.
std::shared_ptr<FileSystem> FileSystem::s_file_system;
std::mutex FileSystem::s_mu;

namespace {
const char* const kFactoryHome = "/home/robot/robot_file";
}

// The members with default initialisers in the class are also built before the body runs, so they
// exist by the time the cell and robot documents are created. getInstance holds s_mu during this
// constructor and has not yet published the pointer, so a document constructor must not call
// getInstance: it would lock the same non-recursive mutex again.
FileSystem::FileSystem()
    : m_system_setting(std::make_shared<SystemSetting>()),
      m_sn_setting(std::make_shared<SNSetting>()),
      m_globalization(std::make_shared<Globalization>()),
      m_pre_init(std::make_shared<PreInit>()),
      m_system_hardware(std::make_shared<SystemHardware>()),
      m_pd_version(std::make_shared<PdVersion>()),
      m_wifi_config(std::make_shared<WifiConfig>()) {
    createCellDocuments();
    createRobotDocuments();
}

// Each reset drops just the registry's own reference; a document that a caller still holds lives
// on until that caller lets go. Members not reset here, such as the project settings and the
// variables, are destroyed after this body, in reverse order of declaration.
FileSystem::~FileSystem() {
    releaseRobotDocuments();
    releaseCellDocuments();
    // Documents go in the reverse order of their creation.
    m_wifi_config.reset();
    m_pd_version.reset();
    m_system_hardware.reset();
    m_pre_init.reset();
    m_globalization.reset();
    m_sn_setting.reset();
    m_system_setting.reset();
}

std::shared_ptr<FileSystem> FileSystem::getInstance() {
    // The pointer is written once and never reset; the atomic load keeps the
    // lock-free fast path free of a data race with that one write.
    if (auto fs = std::atomic_load(&s_file_system)) return fs;
    std::lock_guard<std::mutex> lock(s_mu);
    // Another thread may have finished the creation while this one waited for the lock; without
    // this second look it would build and publish a second registry.
    if (auto fs = std::atomic_load(&s_file_system)) return fs;
    // The constructor is private, so std::make_shared could not call it. If construction throws,
    // nothing has been published and the next call tries again.
    std::shared_ptr<FileSystem> fs(new FileSystem());
    // Set before the store below, so no thread that gets the registry through the pointer can see
    // an empty home. The home mutex is not needed while the object is still unpublished.
    fs->m_home = kFactoryHome;
    std::atomic_store(&s_file_system, fs);
    return fs;
}

// Replaces the path text only; no document is reloaded. The path is stored as given, so a trailing
// "/" shows up doubled in getUtilPath.
void FileSystem::setParentPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_home_mu);
    m_home = std::move(path);
}

// Returns a copy made under the lock, so a later setParentPath cannot change the string a caller
// is using.
std::string FileSystem::getParentPath() {
    std::lock_guard<std::mutex> lock(m_home_mu);
    return m_home;
}

std::string FileSystem::getUtilPath() {
    return getInstance()->getParentPath() + "/" + GlobalValue::s_util_file;
}

// The getters take no lock because the pointers stay unchanged between construction and
// destruction. This covers the pointer alone, not concurrent use of the document behind it.
std::shared_ptr<SystemSetting> FileSystem::getSystemSetting() { return m_system_setting; }
std::shared_ptr<SNSetting> FileSystem::getSNSetting() { return m_sn_setting; }
std::shared_ptr<Globalization> FileSystem::getGlobalization() { return m_globalization; }
std::shared_ptr<PreInit> FileSystem::getPreInit() { return m_pre_init; }
std::shared_ptr<SystemHardware> FileSystem::getSystemHardware() { return m_system_hardware; }

// The flag picks one source and there is no fallback: an empty name from the hardware document is
// returned as it is, without asking the system settings. A missing document gives an empty string.
std::string FileSystem::busPhysical(int bus) {
    if (GlobalValue::s_system_hardware.load()) return m_system_hardware ? m_system_hardware->getBusPhysical(bus) : "";
    return m_system_setting ? m_system_setting->getBusPhysical(bus) : "";
}
std::shared_ptr<PdVersion> FileSystem::getPdVersion() { return m_pd_version; }
std::shared_ptr<WifiConfig> FileSystem::getWifiConfig() { return m_wifi_config; }

// ---- cell, external-axis, sensor and controller records ----
void FileSystem::createCellDocuments() {
    m_workcell = std::make_shared<Workcell>();
    m_master_config = std::make_shared<MasterConfig>();
    m_sensor_config = std::make_shared<SensorConfig>();
    // Two separate objects of one type, one per cloud link, so changing one leaves the other
    // alone; the update parameters below are paired the same way.
    m_cloud_para = std::make_shared<CloudParam>();
    m_cloud_para_m = std::make_shared<CloudParam>();
    m_update_para = std::make_shared<UpdateParam>();
    m_update_para_m = std::make_shared<UpdateParam>();
    m_time_record = std::make_shared<TimeRecord>();
    m_info_record = std::make_shared<InfoRecord>();
    m_eaxis_config = std::make_shared<EAxisConfig>();
    m_eaxis_scheme_config = std::make_shared<EAxisSchemeConfig>();
    m_vendor = std::make_shared<Vendor>();
    m_components_version = std::make_shared<ComponentsVersion>();
}

// Mirrors createCellDocuments backwards; a document added there needs its reset at the matching
// place here to keep the order. The DocumentLinks pointer is not reset here and goes with the
// remaining members.
void FileSystem::releaseCellDocuments() {
    m_components_version.reset();
    m_vendor.reset();
    m_eaxis_scheme_config.reset();
    m_eaxis_config.reset();
    m_info_record.reset();
    m_time_record.reset();
    m_update_para_m.reset();
    m_update_para.reset();
    m_cloud_para_m.reset();
    m_cloud_para.reset();
    m_sensor_config.reset();
    m_master_config.reset();
    m_workcell.reset();
}

std::shared_ptr<Workcell> FileSystem::getWorkcell() { return m_workcell; }
std::shared_ptr<MasterConfig> FileSystem::getMasterConfig() { return m_master_config; }
std::shared_ptr<SensorConfig> FileSystem::getSensorConfig() { return m_sensor_config; }
std::shared_ptr<CloudParam> FileSystem::getCloudPara() { return m_cloud_para; }
std::shared_ptr<CloudParam> FileSystem::getCloudParaM() { return m_cloud_para_m; }
std::shared_ptr<UpdateParam> FileSystem::getUpdatePara() { return m_update_para; }
std::shared_ptr<UpdateParam> FileSystem::getUpdateParaM() { return m_update_para_m; }
std::shared_ptr<TimeRecord> FileSystem::getTimeRecord() { return m_time_record; }
std::shared_ptr<InfoRecord> FileSystem::getInfoRecord() { return m_info_record; }
std::shared_ptr<EAxisConfig> FileSystem::getEAxisConfig() { return m_eaxis_config; }
std::shared_ptr<EAxisSchemeConfig> FileSystem::getEAxisSchemeConfig() { return m_eaxis_scheme_config; }
std::shared_ptr<ComponentsVersion> FileSystem::getComponentsVersion() { return m_components_version; }
// ---- end of cell, external-axis, sensor and controller records ----

// ---- robot model documents ----
void FileSystem::createRobotDocuments() {
    m_workcell_device = std::make_shared<WorkcellDevice>();
    m_kinematic_calibration = std::make_shared<KinematicCalibration>();
    m_elastic_compensation_calibration = std::make_shared<ElasticCompensationCalibration>();
    m_motion_para = std::make_shared<MotionPara>();
    m_adaptive_friction_param = std::make_shared<AdaptiveFrictionParam>();
    m_adaptive_stiffness_param = std::make_shared<AdaptiveStiffnessParam>();
    m_dynamic_calibration = std::make_shared<DynamicCalibration>();
}

// Runs first in the destructor, since this group was created last.
void FileSystem::releaseRobotDocuments() {
    m_dynamic_calibration.reset();
    m_adaptive_stiffness_param.reset();
    m_adaptive_friction_param.reset();
    m_motion_para.reset();
    m_elastic_compensation_calibration.reset();
    m_kinematic_calibration.reset();
    m_workcell_device.reset();
}

std::shared_ptr<WorkcellDevice> FileSystem::getWorkcellDevice() { return m_workcell_device; }
std::shared_ptr<KinematicCalibration> FileSystem::getKinematicCalibration() { return m_kinematic_calibration; }
std::shared_ptr<ElasticCompensationCalibration> FileSystem::getElasticCompensationCalibration() {
    return m_elastic_compensation_calibration;
}
std::shared_ptr<MotionPara> FileSystem::getMotionPara() { return m_motion_para; }
std::shared_ptr<AdaptiveFrictionParam> FileSystem::getAdaptiveFrictionParam() { return m_adaptive_friction_param; }
std::shared_ptr<AdaptiveStiffnessParam> FileSystem::getAdaptiveStiffnessParam() {
    return m_adaptive_stiffness_param;
}
std::shared_ptr<DynamicCalibration> FileSystem::getDynamicCalibration() { return m_dynamic_calibration; }
// ---- end of robot model documents ----

void FileSystem::initNetwork() {
    // Both documents are used without a null check, relying on the constructor having created
    // them.
    if (GlobalValue::s_system_hardware.load()) {
        std::vector<NetIP> list;
        m_system_hardware->getNetworkList(list);
        // Entries are applied one by one in list order, and an empty list applies none, with no
        // fallback to the system settings' record. No result is checked, so the next entry follows
        // unless a call throws.
        for (NetIP& net : list) m_system_setting->enableNetConfig(net, SystemSetting::NetApply::kStartUp);
    } else {
        NetIP net = m_system_setting->getNetIP();
        m_system_setting->enableNetConfig(net, SystemSetting::NetApply::kStartUp);
    }
    // Runs after either branch, once the network entries have been handled.
    m_system_setting->enableProfinetConfig();
}

}  // namespace rc::control
