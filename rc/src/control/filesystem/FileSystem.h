#pragma once
// The process-wide registry of persisted documents. It is created on first
// use with one instance of every document at its defaults, never replaces
// them, and knows the home directory and the util folder of the controller
// generation. Everybody reaches a document through its getter.
#include <memory>
#include <mutex>
#include <string>

namespace rc::control {

class SystemSetting;
class SystemHardware;
class SNSetting;
class PreInit;
class PdVersion;
class Globalization;

// ---- cell, external-axis, sensor and controller records ----
class Workcell;
class MasterConfig;
class SensorConfig;
class CloudParam;
class TimeRecord;
class InfoRecord;
class EAxisConfig;
class EAxisSchemeConfig;
class Vendor;
class ComponentsVersion;
// ---- end of cell, external-axis, sensor and controller records ----

// ---- robot model documents ----
class WorkcellDevice;
class KinematicCalibration;
class ElasticCompensationCalibration;
class MotionPara;
class AdaptiveFrictionParam;
class AdaptiveStiffnessParam;
class DynamicCalibration;
// ---- end of robot model documents ----

class FileSystem {
public:
    static std::shared_ptr<FileSystem> getInstance();

    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem();

    void setParentPath(std::string path);
    std::string getParentPath();
    // Home directory + "/" + the util folder name of GlobalValue::s_util_file,
    // computed afresh on every call.
    std::string getUtilPath();

    std::shared_ptr<SystemSetting> getSystemSetting();
    std::shared_ptr<SNSetting> getSNSetting();
    std::shared_ptr<Globalization> getGlobalization();
    std::shared_ptr<PreInit> getPreInit();
    std::shared_ptr<SystemHardware> getSystemHardware();
    std::shared_ptr<PdVersion> getPdVersion();

    // ---- cell, external-axis, sensor and controller records ----
    std::shared_ptr<Workcell> getWorkcell();
    std::shared_ptr<MasterConfig> getMasterConfig();
    std::shared_ptr<SensorConfig> getSensorConfig();
    std::shared_ptr<CloudParam> getCloudPara();   // first cloud link
    std::shared_ptr<CloudParam> getCloudParaM();  // second cloud link
    std::shared_ptr<TimeRecord> getTimeRecord();
    std::shared_ptr<InfoRecord> getInfoRecord();
    std::shared_ptr<EAxisConfig> getEAxisConfig();
    std::shared_ptr<EAxisSchemeConfig> getEAxisSchemeConfig();
    std::shared_ptr<ComponentsVersion> getComponentsVersion();
    // (The vendor record has no getter: only the start-up load reads it.)
    // ---- end of cell, external-axis, sensor and controller records ----

    // ---- robot model documents ----
    std::shared_ptr<WorkcellDevice> getWorkcellDevice();
    std::shared_ptr<KinematicCalibration> getKinematicCalibration();
    std::shared_ptr<ElasticCompensationCalibration> getElasticCompensationCalibration();
    std::shared_ptr<MotionPara> getMotionPara();
    std::shared_ptr<AdaptiveFrictionParam> getAdaptiveFrictionParam();
    std::shared_ptr<AdaptiveStiffnessParam> getAdaptiveStiffnessParam();
    std::shared_ptr<DynamicCalibration> getDynamicCalibration();
    // ---- end of robot model documents ----

    // Applies the stored network settings: every entry of the hardware
    // settings' network list when system_hardware.json is in use, else the
    // LAN record of the system settings; then the PROFINET port.
    void initNetwork();

    static std::shared_ptr<FileSystem> s_file_system;
    static std::mutex s_mu;

private:
    FileSystem();

    std::mutex m_home_mu;  // the home path is read from every thread
    std::string m_home;

    // In the order of creation; released in reverse order.
    std::shared_ptr<SystemSetting> m_system_setting;
    std::shared_ptr<SNSetting> m_sn_setting;
    std::shared_ptr<Globalization> m_globalization;
    std::shared_ptr<PreInit> m_pre_init;
    std::shared_ptr<SystemHardware> m_system_hardware;
    std::shared_ptr<PdVersion> m_pd_version;

    // ---- cell, external-axis, sensor and controller records ----
    void createCellDocuments();
    void releaseCellDocuments();
    std::shared_ptr<Workcell> m_workcell;
    std::shared_ptr<MasterConfig> m_master_config;
    std::shared_ptr<SensorConfig> m_sensor_config;
    std::shared_ptr<CloudParam> m_cloud_para;
    std::shared_ptr<CloudParam> m_cloud_para_m;
    std::shared_ptr<TimeRecord> m_time_record;
    std::shared_ptr<InfoRecord> m_info_record;
    std::shared_ptr<EAxisConfig> m_eaxis_config;
    std::shared_ptr<EAxisSchemeConfig> m_eaxis_scheme_config;
    std::shared_ptr<Vendor> m_vendor;
    std::shared_ptr<ComponentsVersion> m_components_version;
    // ---- end of cell, external-axis, sensor and controller records ----

    // ---- robot model documents ----
    void createRobotDocuments();
    void releaseRobotDocuments();
    std::shared_ptr<WorkcellDevice> m_workcell_device;
    std::shared_ptr<KinematicCalibration> m_kinematic_calibration;
    std::shared_ptr<ElasticCompensationCalibration> m_elastic_compensation_calibration;
    std::shared_ptr<MotionPara> m_motion_para;
    std::shared_ptr<AdaptiveFrictionParam> m_adaptive_friction_param;
    std::shared_ptr<AdaptiveStiffnessParam> m_adaptive_stiffness_param;
    std::shared_ptr<DynamicCalibration> m_dynamic_calibration;
    // ---- end of robot model documents ----
};

}  // namespace rc::control
