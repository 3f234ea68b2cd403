#include "control/task/catalogue/FamilyRows.h"

#include "control/task/InitFileSystemTask.h"
#include "control/task/manage/AccountTasks.h"
#include "control/task/manage/ControllerInfoTasks.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/manage/FileManagerTasks.h"
#include "control/task/manage/JointCalibrationTasks.h"
#include "control/task/manage/ProjectSettingTasks.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/manage/RecipeTasks.h"
#include "control/task/manage/RobotCalibInfoTask.h"
#include "control/task/manage/RobotIdentityTasks.h"
#include "control/task/manage/ServoParameterTasks.h"
#include "control/task/manage/SystemFileTasks.h"
#include "control/task/system/PortFrequencyTask.h"
#include "control/task/variable/VariableTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kManagementRows[] = {
    madeRow<AddAccountTask>("addAccount", "AddAccountTask", H::kFile),
    madeRow<DeleteAccountTask>("deleteAccount", "DeleteAccountTask", H::kFile),
    madeRow<ChangePasswordTask>("changePassword", "ChangePasswordTask", H::kFile),
    madeRow<GetAccountListTask>("getAccountList", "GetAccountListTask", H::kFile),
    madeRow<LoginTask>("login", "LoginTask", H::kFile),
    madeRow<CheckPasswordTask>("checkPassword", "CheckPasswordTask", H::kFile),
    madeRow<LogoutTask>("logOut", "LogoutTask", H::kFile),
    madeRow<GetSystemTask>("getSystem", "GetSystemTask", H::kFile),
    madeRow<SwitchProjectTask>("switchProject", "SwitchProjectTask", H::kFile),
    madeRow<SetLaunguageTask>("setLaunguage", "SetLaunguageTask", H::kFile),
    madeRow<ChangeWifiTask>("changeWifi", "ChangeWifiTask", H::kFile),
    madeRow<ChangeIPTask>("changeIP", "ChangeIPTask", H::kFile),
    madeRow<GetNetByNameTask>("getNetByName", "GetNetByNameTask", H::kFile),
    madeRow<SetDateTimeTask>("setDateTime", "SetDateTimeTask", H::kFile),
    madeRow<AddProjectTask>("addProject", "AddProjectTask", H::kFile),
    madeRow<DeleteProjectTask>("deleteProject", "DeleteProjectTask", H::kFile),
    madeRow<GetProjectListTask>("getProjectList", "GetProjectListTask", H::kFile),
    madeRow<RenameProjectTask>("renameProjectName", "RenameProjectTask", H::kFile),
    madeRow<ExportProjectTask>("exportProject", "ExportProjectTask", H::kFile),
    madeRow<ImportProjectTask>("importProject", "ImportProjectTask", H::kFile),
    madeRow<InitFileSystemTask>("initFileSystem", "InitFileSystemTask", H::kFile),
    madeRow<SaveProjectTask>("saveProject", "SaveProjectTask", H::kFile),
    madeRow<GetFileRootTask>("getFileRoot", "GetFileRootTask", H::kFile),
    madeRow<GetProjectSettingTask>("getProjectSetting", "GetProjectSettingTask", H::kFile),
    madeRow<SetFunDigitalIOInputConfigTask>("setFunDigitalIOInputConfig", "SetFunDigitalIOInputConfigTask", H::kFile),
    madeRow<SetFunDigitalIOOutputConfigTask>("setFunDigitalIOOutputConfig",
            "SetFunDigitalIOOutputConfigTask", H::kFile),
    madeRow<SetFunRegisterOutputConfigTask>("setFunRegisterOutputConfig", "SetFunRegisterOutputConfigTask", H::kFile),
    madeRow<SetFunRegisterInputConfigTask>("setFunRegisterInputConfig", "SetFunRegisterInputConfigTask", H::kFile),
    madeRow<SetConfigNameTask>("setConfigName", "SetConfigNameTask", H::kFile),
    madeRow<SetCurrentProgramTask>("setCurrentProgram", "SetCurrentProgramTask", H::kFile),
    madeRow<SetInitPointTask>("setInitPoint", "SetInitPointTask", H::kFile),
    madeRow<SetAutoLoginTask>("setAutoLogin", "SetAutoLoginTask", H::kFile),
    madeRow<SetDefaultProgramTask>("setDefaultProgram", "SetDefaultProgramTask", H::kFile),
    madeRow<ChangeRecipeTask>("changeRecipe", "ChangeRecipeTask", H::kFile),
    madeRow<RequestRecipeTask>("requestRecipe", "RequestRecipeTask", H::kFile),
    madeRow<CreateRecipeTask>("createRecipe", "CreateRecipeTask", H::kFile),
    madeRow<DeleteRecipeTask>("deleteRecipe", "DeleteRecipeTask", H::kFile),
    madeRow<GetRecipeSystemTableTask>("getRecipeSystemTable", "GetRecipeSystemTableTask", H::kFile),
    madeRow<ProfinetDisconnectedTriggerTask>("profinetDisconnectedTrigger",
            "ProfinetDisconnectedTriggerTask", H::kFile),
    madeRow<SetEndianTask>("setEndian", "SetEndianTask", H::kFile),
    madeRow<GetWorkcellTask>("getWorkcell", "GetWorkcellTask", H::kFile),
    madeRow<AddCoordTcpTask>("addCoordTcp", "AddCoordTcpTask", H::kFile),
    madeRow<ModifyCoordTcpTask>("modifyCoordTcp", "ModifyCoordTcpTask", H::kFile),
    madeRow<DeleteCoordTcpTask>("deleteCoordTcp", "DeleteCoordTcpTask", H::kFile),
    madeRow<AddCoordUserTask>("addCoordUser", "AddCoordUserTask", H::kFile),
    madeRow<ModifyCoordUserTask>("modifyCoordUser", "ModifyCoordUserTask", H::kFile),
    madeRow<DeleteCoordUserTask>("deleteCoordUser", "DeleteCoordUserTask", H::kFile),
    madeRow<SetDefaultCoordTcpTask>("setDefaultCoordTcp", "SetDefaultCoordTcpTask", H::kFile),
    madeRow<SetDefaultCoordUserTask>("setDefaultCoordUser", "SetDefaultCoordUserTask", H::kFile),
    madeRow<SetInstallationTask>("setInstallation", "SetInstallationTask", H::kFile),
    madeRow<GetDeviceTask>("getDevice", "GetDeviceTask", H::kFile),
    madeRow<GetSafetyTask>("getSafety", "GetSafetyTask", H::kFile),
    madeRow<LoadLogListTask>("loadLogList", "LoadLogListTask", H::kFile),
    madeRow<LoadLogByIdTask>("loadLogById", "LoadLogByIdTask", H::kFile),
    madeRow<ExportLogsTask>("exportLogs", "ExportLogsTask", H::kFile),
    madeRow<AddValueTask>("addValue", "AddValueTask", H::kFile),
    madeRow<SetValueInitTask>("setValueInit", "SetValueInitTask", H::kFile),
    madeRow<DeleteValueTask>("deleteValue", "DeleteValueTask", H::kFile),
    madeRow<GetValueListTask>("getValueList", "GetValueListTask", H::kFile),
    madeRow<SetRegisterTask>("setRegister", "SetRegisterTask", H::kFile),
    madeRow<SetProfinetDOTask>("setProfinetDO", "SetProfinetDOTask", H::kFile),
    madeRow<RequestDirectoryTask>("requestDirectory", "RequestDirectoryTask", H::kFile),
    madeRow<CreateDirectoryTask>("createDirectory", "CreateDirectoryTask", H::kFile),
    madeRow<CopyFileTask>("copyFile", "CopyFileTask", H::kFile),
    madeRow<DeleteFileTask>("deleteFile", "DeleteFileTask", H::kFile),
    madeRow<SaveFileTask>("saveFile", "SaveFileTask", H::kFile),
    madeRow<AppendFileTask>("appendFile", "AppendFileTask", H::kFile),
    madeRow<ExportDirectoryTask>("exportDirectory", "ExportDirectoryTask", H::kFile),
    madeRow<LoadFileTask>("loadFile", "LoadFileTask", H::kFile),
    madeRow<IsFileExistTask>("isFileExist", "IsFileExistTask", H::kFile),
    madeRow<SetRobotStructureTask>("setRobotStructure", "SetRobotStructureTask", H::kFile),
    madeRow<GetRobotStructureTask>("getRobotStructure", "GetRobotStructureTask", H::kFile),
    madeRow<GetVersionTask>("getVersion", "GetVersionTask", H::kFile),
    madeRow<InstallPluginTask>("installPlugin", "InstallPluginTask", H::kFile),
    madeRow<UninstallPluginTask>("uninstallPlugin", "UninstallPluginTask", H::kFile),
    madeRow<ImportArmConfigTask>("importArmConfig", "ImportArmConfigTask", H::kFile),
    madeRow<SetControllerSNTask>("setControllerSN", "SetControllerSNTask", H::kFile),
    madeRow<ImportTopologyTask>("importTopology", "ImportTopologyTask", H::kFile),
    madeRow<SetTopologyTask>("setTopology", "SetTopologyTask", H::kFile),
    madeRow<ClearRobotSNTask>("clearRobotSN", "ClearRobotSNTask", H::kFile),
    madeRow<SetDefaultSpeedTask>("setDefaultSpeed", "SetDefaultSpeedTask", H::kFile),
    madeRow<SetDefaultJogSpeedTask>("setDefaultJogSpeed", "SetDefaultJogSpeedTask", H::kFile),
    madeRow<EnableTButtonTask>("enableTButton", "EnableTButtonTask", H::kFile),
    madeRow<EnableSButtonTask>("enableSButton", "EnableSButtonTask", H::kFile),
    madeRow<SetBrakeTestCycleTask>("setBrakeTestCycle", "SetBrakeTestCycleTask", H::kFile),
    madeRow<StiffnessCompensateKinematicsTask>("stiffnessCompensateKinematics",
            "StiffnessCompensateKinematicsTask", H::kFile),
    madeRow<CalibJointPosBiasTask>("calibJointPosBias", "CalibJointPosBiasTask", H::kFile),
    madeRow<GetSafety5in1Task>("getSafety5in1", "GetSafety5in1Task", H::kFile),
    madeRow<GetControllerTypeTask>("getControllerType", "GetControllerTypeTask", H::kFile),
    madeRow<RenameFileTask>("renameFile", "RenameFileTask", H::kFile),
    madeRow<SyncEnablePluginListTask>("syncEnablePluginList", "SyncEnablePluginListTask", H::kFile),
    madeRow<SetCANDataModeTask>("setCANDataMode", "SetCANDataModeTask", H::kFile),
    madeRow<ExportFolderTask>("exportFolder", "ExportFolderTask", H::kFile),
    madeRow<ImportFolderTask>("importFolder", "ImportFolderTask", H::kFile),
    madeRow<CheckDuplicateTask>("checkDuplicate", "CheckDuplicateTask", H::kFile),
    madeRow<SetPortFrequencyTask>("setPortFrequency", "SetPortFrequencyTask", H::kFile),
    madeRow<GetDefaultSafety5in1Task>("getDefaultSafety5in1", "GetDefaultSafety5in1Task", H::kFile),
    madeRow<GetDefaultSafetyTask>("getDefaultSafety", "GetDefaultSafetyTask", H::kFile),
    madeRow<GetFileStatTask>("getFileStat", "GetFileStatTask", H::kFile),
    madeRow<DeleteValueDomainTask>("deleteValueDomain", "DeleteValueDomainTask", H::kFile),
    madeRow<EthernetDisconnectedTriggerTask>("ethernetDisconnectedTrigger",
            "EthernetDisconnectedTriggerTask", H::kFile),
    madeRow<SetProfinetPort>("setProfinetPort", "SetProfinetPort", H::kFile),
    madeRow<SetEthernetPort>("setEthernetPort", "SetEthernetPort", H::kFile),
    madeRow<GetBusPortTask>("getBusPort", "GetBusPortTask", H::kFile),
    madeRow<HasManagerTask>("hasManager", "HasManagerTask", H::kFile),
    madeRow<CopyFolderTask>("copyFolder", "CopyFolderTask", H::kFile),
    madeRow<GetRCUUIDTask>("getRCUUID", "GetRCUUIDTask", H::kFile),
    madeRow<CopyDirectoryTask>("copyDirectory", "CopyDirectoryTask", H::kFile),
    madeRow<RenameDirectoryTask>("renameDirectory", "RenameDirectoryTask", H::kFile),
    madeRow<ImportCompressedFileTask>("importCompressedFile", "ImportCompressedFileTask", H::kFile),
    madeRow<TriggerDiagnosisLogTask>("triggerDiagnosisLog", "TriggerDiagnosisLogTask", H::kFile),
    madeRow<DeleteDirectoryTask>("deleteDirectory", "DeleteDirectoryTask", H::kFile),
    madeRow<ExportDirectory2Task>("exportDirectory2", "ExportDirectory2Task", H::kFile),
    madeRow<ReadServoParameterTask>("readServoParameter", "ReadServoParameterTask", H::kFile),
    madeRow<WriteServoParameterTask>("writeServoParameter", "WriteServoParameterTask", H::kFile),
    madeRow<GetServoConfigQfmtTask>("getServoConfigQfmt", "GetServoConfigQfmtTask", H::kFile),
    madeRow<updateRobotCalibInfoTask>(nullptr, "updateRobotCalibInfoTask", H::kFile),
    madeRow<AddVirtualDiskTask>("addVirtualDisk", "AddVirtualDiskTask", H::kFile),
};

}  // namespace

TaskRows managementRows() { return rowsOf(kManagementRows); }

}  // namespace rc::control
