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
class WifiConfig;
class Globalization;

// ---- cell, external-axis, sensor and controller records ----
class Workcell;
class MasterConfig;
class SensorConfig;
class CloudParam;
class UpdateParam;
class TimeRecord;
class InfoRecord;
class EAxisConfig;
class EAxisSchemeConfig;
class Vendor;
class DocumentLinks;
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

// ---- start-up load ----
class RobotModel;
// ---- end of start-up load ----

// ---- project settings and safety parameters ----
class ProjectSetting;
class Safety;
class Safety5in1;
class SafetyConfigTransfer;
class Register;
// ---- end of project settings and safety parameters ----

// ---- accounts, projects and project programs ----
class AccountManagement;
class Project;
class ProjectProgram;
// ---- end of accounts, projects and project programs ----

// ---- event rules ----
class EventAction;
// ---- end of event rules ----

// ---- global variables ----
class Variable;
class PluginVariable;
// ---- end of global variables ----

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
    // The interface name of a field bus: from the hardware document where
    // the start-up read one (GlobalValue::s_system_hardware), else from the
    // system settings. The hardware document object always exists, empty
    // where there is no file, so its presence says nothing.
    std::string busPhysical(int bus);
    std::shared_ptr<PdVersion> getPdVersion();
    std::shared_ptr<WifiConfig> getWifiConfig();

    // ---- cell, external-axis, sensor and controller records ----
    std::shared_ptr<Workcell> getWorkcell();
    std::shared_ptr<MasterConfig> getMasterConfig();
    std::shared_ptr<SensorConfig> getSensorConfig();
    std::shared_ptr<CloudParam> getCloudPara();   // first cloud link
    std::shared_ptr<CloudParam> getCloudParaM();  // second cloud link
    std::shared_ptr<UpdateParam> getUpdatePara();   // first cloud link's broker and accounts
    std::shared_ptr<UpdateParam> getUpdateParaM();  // second cloud link's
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

    // ---- project settings and safety parameters ----
    // The settings document of the current project (project_setting.json).
    std::shared_ptr<ProjectSetting> getProjectSetting();
    // The legacy safety board's parameters (safety.json), read and saved
    // only on controller type 0.
    std::shared_ptr<Safety> getSafety();
    // One configuration of the legacy safety board through the registered
    // hand-offs (download, ROM write, commit to safety.json).
    SafetyConfigTransfer safetyConfigTransfer();
    // The five-in-one safety board's parameters (safety_2.json), read and
    // saved only on controller types 1 and 2.
    std::shared_ptr<Safety5in1> getSafety5in1();
    // The locked accessor of the snapshot's register areas.
    std::shared_ptr<Register> getRegister();
    // ---- end of project settings and safety parameters ----

    // ---- accounts, projects and project programs ----
    // The user accounts (<util>/account_management.json).
    std::shared_ptr<AccountManagement> getAccountManagement();
    // The project folders below <home>/project, as wholes.
    std::shared_ptr<Project> getProject();
    // The program files inside the current project's folder.
    std::shared_ptr<ProjectProgram> getProgram();
    // ---- end of accounts, projects and project programs ----

    // ---- event rules ----
    // The current project's event rules file (event_action.json); its rules
    // live in RobotEventManagement.
    std::shared_ptr<EventAction> getEventAction() { return m_event_action; }
    // ---- end of event rules ----

    // ---- global variables ----
    // The current project's variables (values.json) and the plug-in
    // variables (plugin_variable.json); names resolve through getVariablePtr.
    std::shared_ptr<Variable> getVariable() { return m_variable; }
    std::shared_ptr<PluginVariable> getPluginVariable() { return m_plugin_variable; }
    // ---- end of global variables ----

    // ---- start-up load ----
    // Reads every document of the robot, the cell and the current project in
    // the fixed start-up order and fills `robotModel` from them. 0 when every
    // step ran, -1 when a step threw (the documents handled before keep what
    // they were given). Runs once per process, on the task thread of the
    // start-up's file-system task; not re-entrant.
    int initFileSystem(RobotModel* robotModel, std::string initType);
    // ---- end of start-up load ----

    // Applies the stored network settings: every entry of the hardware
    // settings' network list when system_hardware.json is in use, else the
    // LAN record of the system settings; then the PROFINET port.
    void initNetwork();

    // ---- project save, identity records, socket nodes, hand-off and start-up settings ----
    // Saves return 0, or the code of the one error record they raised.
    // `reason`, when given, says why the first file that failed could not
    // be written.
    int saveProject(std::string* reason = nullptr);
    int saveSNSetting();
    int saveKinematicCalibration();
    // Refreshes the adaptive and run-time records on the status publisher's
    // slow thread; always 0.
    int updateInfoRecord();
    // The online friction and stiffness identifiers' learned values into the
    // robot model and the two adaptive documents of the configuration
    // folder; a document whose identifier is not running is left as it is.
    void refreshAdaptiveDocuments();
    // Machine-wide records (read only): vendor.json and .pdVersion under the
    // system record root.
    void handleVendorConfig();
    void pdVersionConfig();
    // "/opt" unless redirected (tests use a temporary folder).
    void setSystemRecordRoot(std::string root);
    std::string getSystemRecordRoot();
    void initSocketClientNode();
    // The part of a socket node's recipe value that is joined to the project
    // folder: from the first "recipe" on, or the whole value without it.
    static std::string socketRecipeName(const std::string& recipe);

    // The start-up side that puts loaded documents into the devices; null
    // (the default) logs every hand-off as not available yet.
    void setDocumentLinks(std::shared_ptr<DocumentLinks> handoffs);

    // Start-up load steps, each called by initFileSystem at its place in the
    // order; a throw ends the load. The device hand-offs go through the
    // registered DocumentLinks.
    void handOffEcManager();
    void handOffEcFiles(const std::string& nameMapPath, const std::string& eniPath);
    void handOffBusControl();
    void handOffSafetyFunctionParams();
    void handOffToolBoardOperation();
    void handOffServoParams();
    void handOffSafetyModelParams(const RobotModel& model);
    void handOffForceSensors();
    void handOffEAxisParams();
    void handOffEAxisSchemes();
    void handOffFinish();
    void applySimulationMarker();
    void applyDebugSetting();
    void applyBrakeTestTime();
    void applyRunTimeRecord();
    void applyRunTimeTotal();
    void applyProjectModelSettings(RobotModel& model);
    void applyForceOutputSelection(RobotModel& model);
    void submitSpeedTasks();
    void applyInterfaceRecipes();
    void applyCollisionSettings();
    void submitSensorTasks();
    void applyButtonSettings();
    // ---- end of project save, identity records, socket nodes, hand-off and start-up settings ----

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
    std::shared_ptr<WifiConfig> m_wifi_config;

    // ---- cell, external-axis, sensor and controller records ----
    void createCellDocuments();
    void releaseCellDocuments();
    std::shared_ptr<Workcell> m_workcell;
    std::shared_ptr<MasterConfig> m_master_config;
    std::shared_ptr<SensorConfig> m_sensor_config;
    std::shared_ptr<CloudParam> m_cloud_para;
    std::shared_ptr<CloudParam> m_cloud_para_m;
    std::shared_ptr<UpdateParam> m_update_para;
    std::shared_ptr<UpdateParam> m_update_para_m;
    std::shared_ptr<TimeRecord> m_time_record;
    std::shared_ptr<InfoRecord> m_info_record;
    std::shared_ptr<EAxisConfig> m_eaxis_config;
    std::shared_ptr<EAxisSchemeConfig> m_eaxis_scheme_config;
    std::shared_ptr<Vendor> m_vendor;
    std::shared_ptr<DocumentLinks> m_handoffs;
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

    // ---- project settings and safety parameters ----
    // Created with the registry (from the default member initialisers, so
    // that the constructor need not know them); released after the others.
    static std::shared_ptr<ProjectSetting> newProjectSetting();
    static std::shared_ptr<Safety> newSafety();
    static std::shared_ptr<Safety5in1> newSafety5in1();
    static std::shared_ptr<Register> newRegister();
    std::shared_ptr<ProjectSetting> m_project_setting = newProjectSetting();
    std::shared_ptr<Safety> m_safety = newSafety();
    std::shared_ptr<Safety5in1> m_safety_5in1 = newSafety5in1();
    std::shared_ptr<Register> m_register = newRegister();
    // ---- end of project settings and safety parameters ----

    // ---- accounts, projects and project programs ----
    // Created with the registry from the default member initialisers.
    static std::shared_ptr<AccountManagement> newAccountManagement();
    static std::shared_ptr<Project> newProject();
    static std::shared_ptr<ProjectProgram> newProgram();
    std::shared_ptr<AccountManagement> m_account_management = newAccountManagement();
    std::shared_ptr<Project> m_project = newProject();
    std::shared_ptr<ProjectProgram> m_program = newProgram();
    // ---- end of accounts, projects and project programs ----

    // ---- event rules ----
    static std::shared_ptr<EventAction> newEventAction();
    std::shared_ptr<EventAction> m_event_action = newEventAction();
    // ---- end of event rules ----

    // ---- global variables ----
    static std::shared_ptr<Variable> newVariable();
    static std::shared_ptr<PluginVariable> newPluginVariable();
    std::shared_ptr<Variable> m_variable = newVariable();
    std::shared_ptr<PluginVariable> m_plugin_variable = newPluginVariable();
    // ---- end of global variables ----

    // ---- project save, identity records, socket nodes, hand-off and start-up settings ----
    static void logNotAvailable(const std::string& step);
    std::shared_ptr<DocumentLinks> handoffs();
    std::mutex m_system_record_mu;
    std::string m_system_record_root = "/opt";
    // ---- end of project save, identity records, socket nodes, hand-off and start-up settings ----
};

}  // namespace rc::control
