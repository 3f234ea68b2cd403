// The task catalogue against the controller's task lists: every
// system-management task (main type 5, and the controller serial number of
// main type 11) and every parameter and service task (main type 11), with the
// name the user interface creates it by, its (main, sub) type, the handler
// that takes it and the describe text of a task made from the registered
// prototype, so with default members. Each row is held against its
// catalogue row (class, kind, handler, origin) and against what the factory
// and the file handler really do.
//
// A row marked kCatalogueNotBuilt names a task that does not exist in this
// folder yet; it is checked in full as soon as its name creates a task, and
// listed otherwise (the test prints the list, so a merge that brings the task
// shows up as a row to turn on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "control/task/CompilerHandler.h"
#include "control/task/DataCommHandler.h"
#include "control/task/FileHandler.h"
#include "control/task/RCHandler.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/TaskCatalogue.h"
#include "control/task/manage/RobotCalibInfoTask.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/ResumePathTask.h"
#include "control/task/param/TrackQueueTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/system/PortFrequencyTask.h"

namespace rc::control {
namespace {

// The consumer that registers a task type. Only the file handler lives in
// this folder; the bus controller and the two cycles register theirs in
// their own folders, so here a row of theirs proves that the file handler
// does not take it, and that the catalogue names that handler.
enum class CatalogueHandler { kFile, kBusController, kSlowCycle, kArmCycle, kNoHandler };

// Sets how strict checkTable and its helpers are with a row. A missing task fails just the first
// state, and a missing catalogue row is accepted just for the second. The handler check runs in
// all four states, whether or not the task could be made.
enum class CatalogueBuilt {
    // The catalogue row of such a task must also have the origin kMadeHere and a maker, and an
    // object made by that maker must carry the row's type pair.
    kCatalogueBuilt,     // the task must exist and match its row
    // Once createTaskByName finds the name, the name, type and describe text are compared like
    // those of a built row and the class leaves the printed list. Origin and maker are compared
    // only after the row is switched to kCatalogueBuilt.
    kCatalogueNotBuilt,  // not in this folder yet: checked when it appears, listed otherwise
    // The catalogue row must exist with origin kRegisteredAbove and a null maker. A null task is
    // accepted without being listed, yet the type must still be in the file handler's list if the
    // row names that handler.
    kCatalogueElsewhere,  // registered by a later folder at start-up, not by TaskBeanFactory::init
    // Only the describe text is relaxed: a differing text is collected in mend_pending_ and
    // printed. Name, type pair and handler still fail the test as usual.
    kCatalogueMendPending  // exists with a wrong describe text in a folder being reworked: listed, not failed
};

// One expected task, written out by hand so that it is independent of the catalogue it is compared
// with. The tables fill it by position, so a new or moved field means changing each row; the two
// neighbouring ints would swap without a compile error.
struct CatalogueRow {
    // This also selects the way to the task and to its catalogue row: a name goes through
    // createTaskByName and catalogueRowNamed, a null goes by class_name through kCatalogueDirect
    // and a scan of the nameless catalogue rows.
    const char* registry_name;  // nullptr: created only by program code (see CatalogueDirectRow)
    // Compared character by character with the catalogue's className, so case counts, as in
    // updateRobotCalibInfoTask. For a nameless row it is the lookup key as well, so it must be
    // unique among those and equal to the text in kCatalogueDirect.
    const char* class_name;
    // Main and sub type together still do not identify a row: readServoParameter and
    // writeServoParameter are both (5, 118), and setEndCollisionTh and SetPostureVeloFactorTask
    // are both (11, 91). Look rows up by name or class, not by type.
    int main_type;
    int sub_type;
    // Rows that share a type pair must agree on whether this is kFile, because checkHandler
    // searches the file handler's list by type alone and would otherwise fail one of them.
    CatalogueHandler handler;
    // The comparison is exact, so spacing, punctuation and trailing blanks belong to the expected
    // text: "SetJogTypeTask:type:0 " ends in a space. A null skips only this comparison; the name,
    // type and handler checks still apply.
    const char* describe;  // of a default-made task; nullptr: checked in the family's own tests
    CatalogueBuilt built;
};

// The short names keep a table row readable. Of the four handler aliases this is the one for which
// checkHandler expects the type in the file handler's list; for the other three it expects the
// type to be absent there.
constexpr CatalogueHandler kCatFile = CatalogueHandler::kFile;
constexpr CatalogueHandler kCatBus = CatalogueHandler::kBusController;
constexpr CatalogueHandler kCatSlow = CatalogueHandler::kSlowCycle;
constexpr CatalogueHandler kCatArm = CatalogueHandler::kArmCycle;
// With this state a null from createTaskByName or catalogueMakeDirect is a test failure, reported
// with class and name.
constexpr CatalogueBuilt kCatOk = CatalogueBuilt::kCatalogueBuilt;
// Change a row from this to kCatOk when its task arrives, so that a later loss of the task fails
// instead of going back to the printed list.
constexpr CatalogueBuilt kCatTodo = CatalogueBuilt::kCatalogueNotBuilt;
// For tasks whose catalogue row has no maker. Using it on a row that has one fails in
// checkCatalogueRow, on the origin and on the maker.
constexpr CatalogueBuilt kCatLater = CatalogueBuilt::kCatalogueElsewhere;

// The tail of a tool-frame describe text, from the comma after the empty name to the closing " }"
// with its space. It has to be a macro: the compiler joins only adjacent string literals, so
// "AddCoordTcpTask:value{name:" CAT_TCP_FRAME becomes one literal, which a constexpr pointer could
// not do.
#define CAT_TCP_FRAME                                                                                            \
    ",rpy:0.000000 0.000000 0.000000,xyz:0.000000 0.000000 0.000000,mass:0.000000,centroid:0.000000 0.000000 " \
    "0.000000,inertiatensor:0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 }"
// The user-frame tail has no mass, centroid or inertia part and closes with "}" directly, without
// the space that ends the tool-frame tail. The exact comparison would notice if the two were mixed
// up.
#define CAT_USER_FRAME ",rpy:0.000000 0.000000 0.000000,xyz:0.000000 0.000000 0.000000}"
// Six zeros joined by commas, with no comma at either end, so a row that needs more must supply
// the next comma itself. The rotation of teleRoboticsSet does so: these six and
// ",0.000000,0.000000,0.000000" make nine values.
#define CAT_ZEROS_6 "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"
// Six zeros from the macro above and four more, ten in all. CAT_ZEROS_6 is expanded where this one
// is used, not here, so both must stay defined until the end of the parameter table.
#define CAT_ZEROS_10 CAT_ZEROS_6 ",0.000000,0.000000,0.000000,0.000000"

// System-management tasks.
const CatalogueRow kManagementCatalogue[] = {
    // accounts, system, network and field-bus settings
    {"addAccount", "AddAccountTask", 5, 1, kCatFile, "AddAccountTask:value{name:}", kCatOk},
    {"deleteAccount", "DeleteAccountTask", 5, 2, kCatFile, "DeleteAccountTask:value{name:}", kCatOk},
    {"changePassword", "ChangePasswordTask", 5, 3, kCatFile, "ChangePasswordTask", kCatOk},
    {"getAccountList", "GetAccountListTask", 5, 4, kCatFile, "GetAccountListTask", kCatOk},
    {"login", "LoginTask", 5, 5, kCatFile, "LoginTask:value{name:}", kCatOk},
    {"checkPassword", "CheckPasswordTask", 5, 6, kCatFile, "CheckPasswordTask", kCatOk},
    {"logOut", "LogoutTask", 5, 7, kCatFile, "LogoutTask", kCatOk},
    {"getSystem", "GetSystemTask", 5, 9, kCatFile, "GetSystemTask", kCatTodo},
    {"setLaunguage", "SetLaunguageTask", 5, 11, kCatFile, "SetLaunguageTask:value{launguage:}", kCatTodo},
    {"changeWifi", "ChangeWifiTask", 5, 12, kCatFile, "ChangeWifiTask:value{name:}", kCatTodo},
    {"changeIP", "ChangeIPTask", 5, 13, kCatFile, "ChangeIPTask:value{ip:,mask:,gateway:}", kCatTodo},
    {"getNetByName", "GetNetByNameTask", 5, 14, kCatFile, "GetNetByNameTask", kCatTodo},
    {"setDateTime", "SetDateTimeTask", 5, 15, kCatFile,
     "SetDateTimeTask:value{year:0,month:0,day:0.hour:0,min:0,sec:0}", kCatTodo},
    {"initFileSystem", "InitFileSystemTask", 5, 22, kCatFile, "InitFileSystemTask", kCatOk},
    {"setAutoLogin", "SetAutoLoginTask", 5, 33, kCatFile, "SetAutoLoginTask", kCatOk},
    {"profinetDisconnectedTrigger", "ProfinetDisconnectedTriggerTask", 5, 40, kCatFile,
     "ProfinetDisconnectedTriggerTask", kCatOk},
    {"setEndian", "SetEndianTask", 5, 41, kCatFile, "SetEndianTask:0", kCatOk},
    {"setProfinetDO", "SetProfinetDOTask", 5, 62, kCatFile, "SetProfinetDOTask:value:pdo_name: num:0 value:0",
     kCatOk},
    {"getVersion", "GetVersionTask", 5, 74, kCatFile,
     "GetVersionTask:value{software:,IO:,safety:,servo:,flange:,safetyHardware:}", kCatOk},
    {"getControllerType", "GetControllerTypeTask", 5, 91, kCatFile, "GetControllerTypeTask:value{type:0}", kCatOk},
    {"setCANDataMode", "SetCANDataModeTask", 5, 94, kCatFile, "SetCANDataModeTask:mode:0", kCatOk},
    {"setPortFrequency", "SetPortFrequencyTask", 5, 98, kCatFile, "SetPortFrequencyTask", kCatOk},
    {"ethernetDisconnectedTrigger", "EthernetDisconnectedTriggerTask", 5, 105, kCatFile,
     "EthernetDisconnectedTriggerTask", kCatOk},
    {"setProfinetPort", "SetProfinetPort", 5, 106, kCatFile, "SetProfinetPort", kCatOk},
    {"setEthernetPort", "SetEthernetPort", 5, 107, kCatFile, "SetEthernetPort", kCatOk},
    {"getBusPort", "GetBusPortTask", 5, 108, kCatFile, "GetBusPortTask", kCatOk},
    {"hasManager", "HasManagerTask", 5, 109, kCatFile, "HasManagerTask", kCatOk},
    {"getRCUUID", "GetRCUUIDTask", 5, 111, kCatFile, "GetRCUUIDTask", kCatOk},
    {"triggerDiagnosisLog", "TriggerDiagnosisLogTask", 5, 115, kCatFile, "TriggerDiagnosisLogTask", kCatOk},
    {"addVirtualDisk", "AddVirtualDiskTask", 5, 122, kCatFile, "AddVirtualDiskTask", kCatOk},
    // projects, programs, documents and logs
    {"switchProject", "SwitchProjectTask", 5, 10, kCatFile, "SwitchProjectTask:value{name:}", kCatOk},
    {"addProject", "AddProjectTask", 5, 16, kCatFile, "AddProjectTask:value{name:}", kCatOk},
    {"deleteProject", "DeleteProjectTask", 5, 17, kCatFile, "DeleteProjectTask:value{name:}", kCatOk},
    {"getProjectList", "GetProjectListTask", 5, 18, kCatFile, "GetProjectListTask", kCatOk},
    {"renameProjectName", "RenameProjectTask", 5, 19, kCatFile, "RenameProjectTask:value{name:,newName:}", kCatOk},
    {"exportProject", "ExportProjectTask", 5, 20, kCatFile, "ExportProjectTask:value{name:}", kCatOk},
    {"importProject", "ImportProjectTask", 5, 21, kCatFile, "ImportProjectTask:value{name:}", kCatOk},
    {"saveProject", "SaveProjectTask", 5, 23, kCatFile, "SaveProjectTask", kCatOk},
    {"getFileRoot", "GetFileRootTask", 5, 24, kCatFile, "GetFileRootTask", kCatOk},
    {"getProjectSetting", "GetProjectSettingTask", 5, 25, kCatFile, "GetProjectSettingTask", kCatOk},
    {"setCurrentProgram", "SetCurrentProgramTask", 5, 31, kCatFile, "setCurrentProgram:value{name:}", kCatOk},
    {"setInitPoint", "SetInitPointTask", 5, 32, kCatFile, "SetInitPointTask:init point:{}", kCatOk},
    {"setDefaultProgram", "SetDefaultProgramTask", 5, 34, kCatFile, "SetDefaultProgramTask:value{name:}", kCatOk},
    {"getWorkcell", "GetWorkcellTask", 5, 42, kCatFile, "GetWorkcellTask", kCatOk},
    {"getDevice", "GetDeviceTask", 5, 52, kCatFile, "GetDeviceTask:value{name:}", kCatOk},
    {"getSafety", "GetSafetyTask", 5, 53, kCatFile, "GetSafetyTask", kCatTodo},
    {"loadLogList", "LoadLogListTask", 5, 54, kCatFile, "LoadLogListTask", kCatOk},
    {"loadLogById", "LoadLogByIdTask", 5, 55, kCatFile, "LoadLogByIdTask", kCatOk},
    {"exportLogs", "ExportLogsTask", 5, 56, kCatFile, "ExportLogsTask", kCatOk},
    {"getSafety5in1", "GetSafety5in1Task", 5, 90, kCatFile, "GetSafety5in1Task", kCatTodo},
    {"getDefaultSafety5in1", "GetDefaultSafety5in1Task", 5, 99, kCatFile, "GetDefaultSafety5in1Task", kCatTodo},
    {"getDefaultSafety", "GetDefaultSafetyTask", 5, 100, kCatFile, "GetDefaultSafetyTask", kCatTodo},
    // function I/O, recipes, variables and registers
    {"setFunDigitalIOInputConfig", "SetFunDigitalIOInputConfigTask", 5, 26, kCatFile,
     "setFunDigitalIOInputConfigTask:value{num:0,fun0}", kCatOk},
    {"setFunDigitalIOOutputConfig", "SetFunDigitalIOOutputConfigTask", 5, 27, kCatFile,
     "setFunDigitalIOOutputConfigTask:value{num:0,fun0}", kCatOk},
    {"setFunRegisterOutputConfig", "SetFunRegisterOutputConfigTask", 5, 28, kCatFile,
     "SetFunRegisterOutputConfigTask:value{num:0,fun0}", kCatOk},
    {"setFunRegisterInputConfig", "SetFunRegisterInputConfigTask", 5, 29, kCatFile,
     "SetFunRegisterInputConfigTask:value{num:0,fun:0,path:}", kCatOk},
    {"setConfigName", "SetConfigNameTask", 5, 30, kCatFile, "SetConfigNameTask:value{type:0,num:0,name:}", kCatOk},
    {"changeRecipe", "ChangeRecipeTask", 5, 35, kCatFile, "ChangeRecipeTask:value{socketName:,type:0}", kCatOk},
    {"requestRecipe", "RequestRecipeTask", 5, 36, kCatFile, "RequestRecipeTask:value{name:}", kCatOk},
    {"createRecipe", "CreateRecipeTask", 5, 37, kCatFile, "CreateRecipeTask:value{name:}", kCatOk},
    {"deleteRecipe", "DeleteRecipeTask", 5, 38, kCatFile, "DeleteRecipeTask:value{name:,type:0}", kCatOk},
    {"getRecipeSystemTable", "GetRecipeSystemTableTask", 5, 39, kCatFile, "GetRecipeSystemTableTask", kCatOk},
    {"addValue", "AddValueTask", 5, 57, kCatFile, "AddValueTask:value{name:}", kCatOk},
    {"setValueInit", "SetValueInitTask", 5, 58, kCatFile, "SetValueTask:value{name:}", kCatOk},
    {"deleteValue", "DeleteValueTask", 5, 59, kCatFile, "DeleteValueTask:value{name:}", kCatOk},
    {"getValueList", "GetValueListTask", 5, 60, kCatFile, "GetValueListTask", kCatOk},
    {"setRegister", "SetRegisterTask", 5, 61, kCatFile, "SetRegisterTask:value{type:0,name:0,value:0}", kCatOk},
    {"deleteValueDomain", "DeleteValueDomainTask", 5, 102, kCatFile, "DeleteValueDomainTask:value{name:}", kCatOk},
    // tool and user frames, installation
    {"addCoordTcp", "AddCoordTcpTask", 5, 43, kCatFile, "AddCoordTcpTask:value{name:" CAT_TCP_FRAME, kCatOk},
    {"modifyCoordTcp", "ModifyCoordTcpTask", 5, 44, kCatFile, "ModifyCoordTcpTask:value{name:" CAT_TCP_FRAME,
     kCatOk},
    {"deleteCoordTcp", "DeleteCoordTcpTask", 5, 45, kCatFile, "DeleteCoordTcpTask:value{name:}", kCatOk},
    {"addCoordUser", "AddCoordUserTask", 5, 46, kCatFile, "AddCoordUserTask:value{name:" CAT_USER_FRAME, kCatOk},
    {"modifyCoordUser", "ModifyCoordUserTask", 5, 47, kCatFile, "ModifyCoordUserTask:value{name:" CAT_USER_FRAME,
     kCatOk},
    {"deleteCoordUser", "DeleteCoordUserTask", 5, 48, kCatFile, "DeleteCoordUserTask:value{name:}", kCatOk},
    {"setDefaultCoordTcp", "SetDefaultCoordTcpTask", 5, 49, kCatFile, "SetDefaultCoordTcpTask:value{name:}",
     kCatOk},
    {"setDefaultCoordUser", "SetDefaultCoordUserTask", 5, 50, kCatFile, "SetDefaultCoordUserTask:value{name:}",
     kCatOk},
    {"setInstallation", "SetInstallationTask", 5, 51, kCatFile, "SetInstallationTask:value{ry:0.000000,rz0.000000}",
     kCatOk},
    // files and folders
    {"requestDirectory", "RequestDirectoryTask", 5, 63, kCatFile, "RequestDirectoryTask", kCatOk},
    {"createDirectory", "CreateDirectoryTask", 5, 64, kCatFile, "CreateDirectoryTask", kCatOk},
    {"copyFile", "CopyFileTask", 5, 65, kCatFile, "CopyFileTask:{path:,newPath:}", kCatOk},
    {"deleteFile", "DeleteFileTask", 5, 66, kCatFile, "DeleteFileTask", kCatOk},
    {"saveFile", "SaveFileTask", 5, 67, kCatFile, "SaveFileTask", kCatOk},
    {"appendFile", "AppendFileTask", 5, 68, kCatFile, "AppendFileTask", kCatOk},
    {"exportDirectory", "ExportDirectoryTask", 5, 69, kCatFile, "ExportDirectoryTask:{path:,target:}", kCatOk},
    {"loadFile", "LoadFileTask", 5, 70, kCatFile, "LoadFileTask:value{name:}", kCatOk},
    {"isFileExist", "IsFileExistTask", 5, 71, kCatFile, "IsFileExistTask:value{name:,exit:0}", kCatOk},
    {"renameFile", "RenameFileTask", 5, 92, kCatFile, "RenameFileTask", kCatOk},
    {"exportFolder", "ExportFolderTask", 5, 95, kCatFile, "ExportFolderTask:value{path:,target:,type:0}", kCatOk},
    {"importFolder", "ImportFolderTask", 5, 96, kCatFile, "ImportFolderTask:value{path:,target:,type:0}", kCatOk},
    {"checkDuplicate", "CheckDuplicateTask", 5, 97, kCatFile, "CopyFilesTask:value{target:,path:}", kCatOk},
    {"getFileStat", "GetFileStatTask", 5, 101, kCatFile, "GetFileStatTask{size:0.000000,ctime:0,mtime:0}", kCatOk},
    {"copyFolder", "CopyFolderTask", 5, 110, kCatFile, "CopyFolderTask", kCatOk},
    {"copyDirectory", "CopyDirectoryTask", 5, 112, kCatFile, "CopyDirectoryTask:{path:,newPath:}", kCatOk},
    {"renameDirectory", "RenameDirectoryTask", 5, 113, kCatFile, "RenameDirectoryTask", kCatOk},
    {"importCompressedFile", "ImportCompressedFileTask", 5, 114, kCatFile, "ImportCompressedFileTask", kCatOk},
    {"deleteDirectory", "DeleteDirectoryTask", 5, 116, kCatFile, "DeleteDirectoryTask:", kCatOk},
    {"exportDirectory2", "ExportDirectory2Task", 5, 117, kCatFile, "ExportDirectory2Task:{path:,target:}", kCatOk},
    // robot identity, plugins, topology and motion defaults
    {"setRobotStructure", "SetRobotStructureTask", 5, 72, kCatFile, "SetRobotStructureTask:value{type:,sn:}",
     kCatOk},
    {"getRobotStructure", "GetRobotStructureTask", 5, 73, kCatFile,
     "GetRobotStructureTask:value{series:,type:,ext:,sn:}", kCatOk},
    {"installPlugin", "InstallPluginTask", 5, 75, kCatFile, "InstallPluginTask", kCatOk},
    {"uninstallPlugin", "UninstallPluginTask", 5, 76, kCatFile, "UninstallPluginTask", kCatOk},
    {"importArmConfig", "ImportArmConfigTask", 5, 77, kCatFile, "ImportArmConfigTask:{path_config:,path_sn:,sync:0}",
     kCatOk},
    {"setControllerSN", "SetControllerSNTask", 5, 79, kCatFile, "SetControllerSNTask:value{sn:}", kCatOk},
    {"importTopology", "ImportTopologyTask", 5, 80, kCatFile, "ImportTopologyTask", kCatOk},
    {"setTopology", "SetTopologyTask", 5, 81, kCatFile, "SetTopologyTask", kCatOk},
    {"clearRobotSN", "ClearRobotSNTask", 5, 82, kCatFile, "ClearRobotSNTask:value{name:}", kCatOk},
    {"setDefaultSpeed", "SetDefaultSpeedTask", 5, 83, kCatFile, "SetDefaultSpeedTask:value{speed:0.000000}", kCatOk},
    {"setDefaultJogSpeed", "SetDefaultJogSpeedTask", 5, 84, kCatFile, "SetDefaultJogSpeedTask:value{speed:0.000000}",
     kCatOk},
    {"enableTButton", "EnableTButtonTask", 5, 85, kCatFile, "EnableTButtonTask:value{enable:0}", kCatOk},
    {"enableSButton", "EnableSButtonTask", 5, 86, kCatFile, "EnableSTButtonTask:value{enable:0}", kCatOk},
    {"setBrakeTestCycle", "SetBrakeTestCycleTask", 5, 87, kCatFile, "SetBrakeTestCycleTask:value{cycle:0}", kCatOk},
    {"stiffnessCompensateKinematics", "StiffnessCompensateKinematicsTask", 5, 88, kCatFile,
     "StiffnessCompensateKinematicsTask:value{isCompensate:0}", kCatOk},
    {"calibJointPosBias", "CalibJointPosBiasTask", 5, 89, kCatFile,
     "CalibJointPosBiasTask:value{actice: 0 0 0 0 0 0 0,pos: 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
     "0.000000}",
     kCatOk},
    {"syncEnablePluginList", "SyncEnablePluginListTask", 5, 93, kCatFile, "SyncEnablePluginListTask", kCatOk},
    {"readServoParameter", "ReadServoParameterTask", 5, 118, kCatFile,
     "ReadServoParameterTask:axis_num:0,id:0,value:0.000000,", kCatOk},
    {"writeServoParameter", "WriteServoParameterTask", 5, 118, kCatFile,
     "WriteServoParameterTask:axis_num:0,id:0,qFmt:0,value:0.000000,", kCatOk},
    {"getServoConfigQfmt", "GetServoConfigQfmtTask", 5, 120, kCatFile, "GetServoConfigQfmtTask:axis_num:0,id:0,qFmt:0,",
     kCatOk},
    {nullptr, "updateRobotCalibInfoTask", 5, 121, kCatFile, "updateRobotCalibInfoTask:type:0", kCatOk},
    {"getControllerSN", "GetControllerSNTask", 11, 104, kCatFile, "GetControllerSNTask:{sn:}", kCatOk},
};

// Parameter and service tasks.
const CatalogueRow kParamCatalogue[] = {
    {"setCollisionParam", "SetCollisionParamTask", 11, 1, kCatFile,
     "SetCollisionParamTask:level:0 action:0 auto_reset:0 ", kCatOk},
    {"setG", "SetGTask", 11, 2, kCatArm, "SetGTask:ry:0.000000 rz:0.000000", kCatOk},
    {"changeSpeed", "ChangeSpeedTask", 11, 3, kCatArm, "ChangeSpeedTask:speed:0.000000", kCatOk},
    {"synchronizeRobotParam", "SynchronizeRobotParamTask", 11, 5, kCatBus,
     "SynchronizeRobotParamTask:type:0 config_path: sn_path:", kCatOk},
    {"setEncoderInterface", "SetEncoderInterfaceTask", 11, 6, kCatBus,
     "SetEncoderInterfaceTask:type:0 value:0", kCatOk},
    {"setJogType", "SetJogTypeTask", 11, 7, kCatFile, "SetJogTypeTask:type:0 ", kCatOk},
    {"setJogRefCoord", "SetJogRefCoordTask", 11, 8, kCatFile, "SetJogRefCoordTask:type:0 ", kCatOk},
    {"setJogStepMode", "SetJogStepModeTask", 11, 9, kCatFile,
     "SetJogStepModeTask:use_step:0 step_j:0.000000 step_l:0.000000", kCatOk},
    {"changeBaudrate", "ChangeBaudrateTask", 11, 10, kCatBus, "ChangeBaudrateTask:type:0 baudrate:0", kCatOk},
    {"updateFirmware", "UpdateFirmwareTask", 11, 11, kCatBus, "UpdateFirmwareTask:type:0 path:", kCatOk},
    {"collisionReset", "CollisionResetTask", 11, 12, kCatSlow, "CollisionResetTask", kCatOk},
    {"brakeControl", "BrakeControlTask", 11, 13, kCatBus, "BrakeControlTask:num:0 mode:0", kCatOk},
    {"setDefaultCollisionParam", "SetDefaultCollisionParamTask", 11, 14, kCatFile,
     "SetDefaultCollisionParamTask:level:0 auto_reset:0 ", kCatOk},
    {"setHandTeachParameter", "SetHandTeachParameterTask", 11, 15, kCatSlow, nullptr, kCatOk},
    {"enableSpeedOptimization", "EnableSpeedOptimizationTask", 11, 17, kCatSlow, "EnableSpeedOptimaTask", kCatOk},
    {"disableSpeedOptimization", "DisableSpeedOptimizationTask", 11, 18, kCatSlow, "DisableSpeedOptimaTask", kCatOk},
    {"changeHandleEvent", "ChangeHandleEventTask", 11, 19, kCatFile, "ChangeHandleEventTask:event:", kCatLater},
    {"vibrationLearn", "VibrationLearnTask", 11, 20, kCatSlow, "VibrationLearnTask:active:0", kCatOk},
    {"vibrationControl", "VibrationControlTask", 11, 21, kCatSlow,
     "VibrationControlTask:active:0, vibration_mode:0", kCatOk},
    {"enableAccOptimization", "EnableAccOptimizationTask", 11, 22, kCatSlow, "EnableAccOptimaTask", kCatOk},
    {"disableAccOptimization", "DisableAccOptimizationTask", 11, 23, kCatSlow, "DisableAccOptimaTask", kCatOk},
    {"trackenqueue", "TrackEnqueueTask", 11, 24, kCatFile, "TrackEnqueueTask:points:", kCatOk},
    {"trackenqueueOp", "TrackEnqueueOpTask", 11, 25, kCatFile, "TrackEnqueueOpTask:points:", kCatOk},
    {nullptr, "TrackEnqueueOpVelTask", 11, 26, kCatFile, "TrackEnqueueOpVelTask:points:", kCatOk},
    {"trackclearqueue", "TrackClearQueueTask", 11, 27, kCatFile, "TrackClearQueueTask", kCatOk},
    {"trackqueuesize", "TrackQueueSizeTask", 11, 28, kCatFile, "TrackQueueSizeTask", kCatOk},
    {"addHookFun", "AddHookFunTask", 11, 29, kCatFile, nullptr, kCatLater},
    {"removeHookFun", "RemoveHookFunTask", 11, 30, kCatFile, "RemoveHookFunTask:name: tag:0 ", kCatLater},
    {"tcpBiasCalculateReset", "TcpBiasCalculateResetTask", 11, 32, kCatSlow, "tcpBiasCalculateResetTask", kCatOk},
    {"singlarityControl", "SinglarityControlTask", 11, 33, kCatSlow, "SinglarityControlTask:active:0", kCatOk},
    {"disableCombineMotion", "DisableCombineMotionTask", 11, 34, kCatSlow, "DisableCombineMotion", kCatOk},
    {"enableCombineMotion", "EnableCombineMotionTask", 11, 35, kCatSlow, "EnableCombineMotion", kCatOk},
    {"setCombineMotionParameters", "SetCombineMotionParametersTask", 11, 36, kCatSlow, nullptr, kCatOk},
    {"enableMovePoseControl", "EnableMovePoseControlTask", 11, 37, kCatSlow, "EnableMovePoseControl", kCatOk},
    {"disableMovePoseControl", "DisableMovePoseControlTask", 11, 38, kCatSlow, "DisableMovePoseControl", kCatOk},
    {"enableLaserTrack", "EnableLaserTrackTask", 11, 39, kCatSlow, "EnableLaserTrack", kCatOk},
    {"disableLaserTrack", "DisableLaserTrackTask", 11, 40, kCatSlow, "DisableLaserTrack", kCatOk},
    {"setLaserTrackParameters", "SetLaserTrackParametersTask", 11, 41, kCatSlow, nullptr, kCatOk},
    {"updateRobotSoftware", "UpdateRobotSoftwareTask", 11, 42, kCatFile, "UpdateRobotSoftwareTask:path:", kCatOk},
    {"teleRobotics", "TeleRoboticsTask", 11, 43, kCatArm,
     "TeleRoboticsTask:pos:" CAT_ZEROS_10 " current_joint:" CAT_ZEROS_10
     " type:1 vel:0.000000 acc:0.000000 kp:200.000000 kd:25.000000",
     kCatOk},
    {"teleRoboticsEnable", "TeleRoboticsEnable", 11, 44, kCatSlow, "TeleRoboticsEnableTask:active:0", kCatOk},
    {"teleRoboticsSet", "TeleRoboticsSetTask", 11, 45, kCatSlow,
     "TeleRoboticsSetTask:forec_scale:0.000000 motion_scale:0.000000 openhaptics_protect_force:0.000000 "
     "robot_flange_protect_force:" CAT_ZEROS_6 " direction_limit_switch:0,0,0,0,0,0 "
     "direction_limit_value:" CAT_ZEROS_6 " rotation:" CAT_ZEROS_6 ",0.000000,0.000000,0.000000",
     kCatOk},
    {"changeJogSpeed", "ChangeJogSpeedTask", 11, 47, kCatArm, "ChangeJogSpeedTask:jog_speed:0.000000", kCatOk},
    {"setServoParameter", "SetServoParameterTask", 11, 49, kCatBus,
     "SetServoParameterTask:axis_num:0 id:0 value:0.000000 qFmt:0", kCatOk},
    {"applyServoParameter", "ApplyServoParameterTask", 11, 50, kCatBus, "ApplyServoParameterTask:axis_num:0", kCatOk},
    {"enableArcTrack", "EnableArcTrackTask", 11, 52, kCatSlow, "EnableArcTrackTask", kCatOk},
    {"disableArcTrack", "DisableArcTrackTask", 11, 53, kCatSlow, "DisableArcTrackTask", kCatOk},
    {"setArcTrackParameters", "SetArcTrackParametersTask", 11, 54, kCatFile, nullptr, kCatOk},
    {"initRobotDone", "InitRobotDoneTask", 11, 59, kCatFile, "InitRobotDoneTask", kCatOk},
    {"setBlendAhead", "SetBlendAheadTask", 11, 60, kCatSlow,
     "SetBlendAheadTask:blend_ahead:0.000000ahead_num:1", kCatOk},
    {"stopHookFun", "StopHookFunTask", 11, 63, kCatFile, "StopHookFunTask", kCatLater},
    {"realtimeDataEnqueue", "RealtimeDataEnqueueTask", 11, 64, kCatArm, nullptr, kCatOk},
    {"clearRealtimeDataQueue", "ClearRealtimeDataQueueTask", 11, 65, kCatArm, "ClearRealtimeDataQueueTask", kCatOk},
    {nullptr, "RobotBrakeControlTask", 11, 66, kCatBus, "RobotBrakeControlTask:mode:0", kCatOk},
    {nullptr, "SingleCurrentLoopControlTask", 11, 67, kCatBus, "SingleCurrentLoopControlTask:num:0 mode:0", kCatOk},
    {nullptr, "RobotCurrentLoopControlTask", 11, 68, kCatBus, "RobotCurrentLoopControlTask:mode:0", kCatOk},
    {nullptr, "EnableQnearConfTask", 11, 70, kCatSlow, "EnableQnearConfTask", kCatOk},
    {nullptr, "DisableQnearConfTask", 11, 71, kCatSlow, "DisableQnearConfTask", kCatOk},
    {"uploadServoParameter", "UploadServoParameterTask", 11, 74, kCatBus,
     "UploadServoParameterTask:axis_num:0,id:0,qFmt:0,value:0.000000,", kCatOk},
    {"downloadServoParameter", "DownloadServoParameterTask", 11, 75, kCatBus,
     "DownloadServoParameterTask:axis_num:0,id:0,qFmt:0,value:0.000000,", kCatOk},
    {"setManualAutoModeConfig", "SetManualAutoModeConfigTask", 11, 76, kCatFile,
     "SetManualAutoModeConfigTask:jog_speed_scale:[0.250000,1.000000],global_speed_scale:[0.250000,1.000000],"
     "collision_th_scale:[1.000000,0.600000],program_pause_stop_protect:[0,0],"
     "fun_io_run_resume_program_active:[1,1],fun_reg_run_resume_program_active:[1,1]",
     kCatOk},
    {"switchJointAbsComp", "SwitchJointAbsCompTask", 11, 78, kCatBus, "SwitchJointAbsCompTask:num:0,active:0", kCatOk},
    {"getJointAbsCompState", "GetJointAbsCompStateTask", 11, 79, kCatFile,
     "GetJointAbsCompStateTask:value{active: 0 0 0 0 0 0 0}", kCatOk},
    {"setMoveCorrectionParam", "SetMoveCorrectionParamTask", 11, 80, kCatSlow, nullptr, kCatOk},
    {"enableMoveCorrection", "EnableMoveCorrectionTask", 11, 81, kCatSlow, "EnableMoveCorrectionTask", kCatOk},
    {"setMoveCorrectionCommand", "SetMoveCorrectionCommandTask", 11, 82, kCatSlow,
     "SetMoveCorrectionCommandTask:cmd:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 ", kCatOk},
    {"setJointsMotionControlMode", "SetJointsMotionControlModeTask", 11, 84, kCatFile,
     "SetJointsMotionControlModeTask:mode:{0,0,0,0,0,0,0 ", kCatOk},
    {"getJointsMotionControlMode", "GetJointsMotionControlModeTask", 11, 85, kCatFile,
     "GetJointsMotionControlModeTask", kCatOk},
    {"importJointAbsCompFile", "ImportJointAbsCompFileTask", 11, 86, kCatBus, "ImportJointAbsCompFileTask:num:0,path:",
     kCatOk},
    {"changeTrajVelo", "ChangeTrajVeloTask", 11, 88, kCatSlow, "ChangeTrajVeloTask:speed:0.000000", kCatOk},
    {"blendTimeLookAheadSwitch", "BlendTimeLookAheadSwitchTask", 11, 89, kCatSlow,
     "BlendTimeLookAheadSwitchTask:active:0", kCatOk},
    {nullptr, "setResumePathLengthTask", 11, 90, kCatSlow, "setResumePathLengthTask:length:0.000000", kCatOk},
    {"setEndCollisionTh", "SetEndCollisionThTask", 11, 91, kCatSlow,
     "SetEndCollisionThTask:value:{0.000000,0.000000} ", kCatOk},
    {nullptr, "SetPostureVeloFactorTask", 11, 91, kCatSlow, "SetPostureVeloFactorTask:factor:0.250000", kCatOk},
};

#undef CAT_TCP_FRAME
#undef CAT_USER_FRAME
#undef CAT_ZEROS_6
#undef CAT_ZEROS_10

// The built tasks that only program code creates: no registry name.
struct CatalogueDirectRow {
    // The key that joins three places: the nameless row in the test tables, this maker, and the
    // className of the nameless catalogue row. A spelling that differs in one of them shows up as
    // a task not created or a catalogue row not found.
    const char* class_name;
    // A plain function pointer is enough, since a maker needs no state. Each call builds a new
    // object, so a change to one task cannot leak into the next check.
    std::shared_ptr<Task> (*make)();
};

// Gives makers of different classes one common signature, so that they fit in one table. T must
// derive from Task and be constructible without arguments, or the instantiation does not compile.
template <class T>
std::shared_ptr<Task> catalogueMake() {
    // No arguments are passed, so the members keep their defaults, which is what the describe
    // texts of the tables assume. The shared_ptr<T> converts to shared_ptr<Task> and still
    // destroys the object as a T.
    return std::make_shared<T>();
}

// Holds one entry for each test row with a null registry_name, nine at present: one from the
// management table and eight from the parameter table. A new nameless row marked kCatOk needs an
// entry here too, or checkTable reports it as not created.
const CatalogueDirectRow kCatalogueDirect[] = {
    {"updateRobotCalibInfoTask", &catalogueMake<updateRobotCalibInfoTask>},
    {"TrackEnqueueOpVelTask", &catalogueMake<TrackEnqueueOpVelTask>},
    {"RobotBrakeControlTask", &catalogueMake<RobotBrakeControlTask>},
    {"SingleCurrentLoopControlTask", &catalogueMake<SingleCurrentLoopControlTask>},
    {"RobotCurrentLoopControlTask", &catalogueMake<RobotCurrentLoopControlTask>},
    {"EnableQnearConfTask", &catalogueMake<EnableQnearConfTask>},
    {"DisableQnearConfTask", &catalogueMake<DisableQnearConfTask>},
    {"setResumePathLengthTask", &catalogueMake<setResumePathLengthTask>},
    {"SetPostureVeloFactorTask", &catalogueMake<SetPostureVeloFactorTask>},
};

// Stands in for createTaskByName where there is no name. The class name must not be null, because
// comparing a std::string with a null pointer is undefined.
std::shared_ptr<Task> catalogueMakeDirect(const char* class_name) {
    // Building a std::string makes this a comparison of the characters; == on two const char*
    // would compare addresses, which need not be equal for equal literals.
    for (const CatalogueDirectRow& d : kCatalogueDirect)
        if (std::string(d.class_name) == class_name) return d.make();
    // A null is the normal answer for an unknown class. checkTable handles it the same way as a
    // name the factory does not know.
    return nullptr;
}

// The tasks only program code creates have their catalogue row with no name
// and a maker of the same class.
TEST(TaskCatalogueDirect, EveryDirectClassHasANamelessRowThatMakesIt) {
    // This runs without the fixture, and so without relying on TaskBeanFactory::init: it reads the
    // catalogue rows directly and calls their makers itself.
    for (const CatalogueDirectRow& d : kCatalogueDirect) {
        SCOPED_TRACE(d.class_name);
        // Used after the search loop has ended, so the rows must outlive whatever object
        // taskCatalogue() returns for the loop.
        const TaskRow* entry = nullptr;
        // The className test comes before the std::string is built from it, since building one
        // from null is undefined. The loop does not stop at a hit, so with two equal rows the last
        // is used, while catalogueRowOf returns the first.
        for (const TaskRow& r : taskCatalogue())
            if (!r.name && r.className && std::string(r.className) == d.class_name) entry = &r;
        // An ASSERT is needed because the next line dereferences entry. It leaves the whole test,
        // so after a missing row the direct classes that follow are not looked at in that run.
        ASSERT_NE(entry, nullptr);
        // A row registered elsewhere has a null maker, and calling through it would crash the test
        // program instead of reporting the class.
        ASSERT_NE(entry->make, nullptr);
        std::shared_ptr<Task> ours = d.make();
        std::shared_ptr<Task> made = entry->make();
        // Task has virtual functions, so typeid on a Task reference gives the class of the object
        // itself and not Task. Binding the references first leaves the typeid operands as plain
        // names with nothing to evaluate.
        const Task& ourTask = *ours;
        const Task& madeTask = *made;
        // Demands exactly the same class. A dynamic_cast would also accept a class derived from
        // the expected one, and comparing types would not do either, since two classes can share a
        // type pair.
        EXPECT_EQ(typeid(madeTask), typeid(ourTask));
    }
}

// Translates the test's own handler names into the catalogue's, kNoHandler becoming kNone. The
// switch has no default, so compilers that warn about unhandled enumerators point here when
// CatalogueHandler grows.
TaskHandler catalogueHandlerOf(CatalogueHandler handler) {
    switch (handler) {
        case CatalogueHandler::kFile: return TaskHandler::kFile;
        case CatalogueHandler::kBusController: return TaskHandler::kBusController;
        case CatalogueHandler::kSlowCycle: return TaskHandler::kSlowCycle;
        case CatalogueHandler::kArmCycle: return TaskHandler::kArmCycle;
        case CatalogueHandler::kNoHandler: return TaskHandler::kNone;
    }
    // Reached only by a value that is none of the enumerators; the function must still return
    // something on that path.
    return TaskHandler::kNone;
}

// The catalogue row of a test row: by its name, or by its class for a task
// made only by program code.
const TaskRow* catalogueRowOf(const CatalogueRow& row) {
    // A null from this lookup is passed on. checkCatalogueRow decides by the row's state whether
    // that is a failure.
    if (row.registry_name) return catalogueRowNamed(row.registry_name, taskCatalogue());
    // The search needs the class because the type pair can be ambiguous: looking for (11, 91)
    // could give the row of setEndCollisionTh instead of the nameless SetPostureVeloFactorTask.
    // Rows with a name are skipped, even if their class is equal.
    for (const TaskRow& r : taskCatalogue())
        if (!r.name && r.className && std::string(r.className) == row.class_name) return &r;
    return nullptr;
}

// Both numbers must match, so (11, 104) in the list does not count as (5, 104). An empty list
// gives false, and repeated entries look the same as a single one; the shared-type test counts
// those.
bool catalogueListed(const std::vector<BaseHandler::TaskType>& list, int main_type, int sub_type) {
    return std::find(list.begin(), list.end(), BaseHandler::TaskType(main_type, sub_type)) != list.end();
}

// checkTable makes the task of each row and passes it to checkRow, then compares the catalogue row
// in checkCatalogueRow; without a task it goes straight to the handler and catalogue checks.
// GoogleTest builds a new fixture for each test, so the handler lists are read afresh and
// mend_pending_ starts empty, while the factory's registrations are shared by the whole suite.
class TaskCatalogueTest : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first fixture object of the suite is constructed. The
    // named rows depend on it, because createTaskByName can only make what has been registered.
    static void SetUpTestSuite() { TaskBeanFactory::init(); }

    // Checks one row whose task exists: type, describe text and handler.
    void checkRow(const CatalogueRow& row, const std::shared_ptr<Task>& task) {
        // All rows fail at the same source lines, so the trace is what tells which row it was. The
        // null test matters: appending a null char pointer to a std::string is undefined.
        SCOPED_TRACE(std::string(row.class_name) + " / " + (row.registry_name ? row.registry_name : "(no name)"));
        // The name of a task made by catalogueMakeDirect is not checked, as no registration gave
        // it one to compare with. The braces keep the macro's own if and else apart from this if.
        if (row.registry_name) { EXPECT_EQ(task->getName(), row.registry_name); }
        EXPECT_EQ(task->getMainTaskType(), row.main_type);
        EXPECT_EQ(task->getSubtaskType(), row.sub_type);
        // This case must come before the plain one, which would fail on the differing text. A null
        // describe takes neither branch.
        if (row.describe && row.built == CatalogueBuilt::kCatalogueMendPending) {
            // The text the task really gives is recorded, not the expected one, so the printed
            // list shows what differs. A row whose text matches adds nothing and so drops out of
            // the list.
            if (task->getDescribe() != row.describe)
                mend_pending_ += std::string(" ") + row.class_name + " (\"" + task->getDescribe() + "\")";
        } else if (row.describe) {
            EXPECT_EQ(task->getDescribe(), row.describe);
        }
        // Works from the row's type, not the task's, so a task with a wrong type still gets its
        // row's handler checked.
        checkHandler(row);
    }

    // The catalogue's row: the same class, kind and handler; made here by
    // its maker, or registered by a later folder.
    void checkCatalogueRow(const CatalogueRow& row) {
        SCOPED_TRACE(std::string("catalogue row of ") + row.class_name);
        const TaskRow* entry = catalogueRowOf(row);
        // A row that is not built may be absent from the catalogue. If it is present, it is held
        // to the same class, kind and handler as the others below.
        if (!entry) {
            EXPECT_EQ(row.built, CatalogueBuilt::kCatalogueNotBuilt) << "no catalogue row";
            return;
        }
        // A failed ASSERT leaves only this function, so checkTable goes on with the next row and
        // one bad row does not hide the rest.
        ASSERT_NE(entry->className, nullptr);
        EXPECT_STREQ(entry->className, row.class_name);
        EXPECT_EQ(entry->kind.main(), row.main_type);
        EXPECT_EQ(entry->kind.sub, row.sub_type);
        // The streamed name shows which handler the catalogue holds when the two differ, which the
        // raw enum value would not tell a reader.
        EXPECT_EQ(entry->handler, catalogueHandlerOf(row.handler)) << taskHandlerName(entry->handler);
        // Origin and maker go together: a task registered elsewhere has no maker here, and a built
        // one must have both kMadeHere and a maker. The remaining two states are not compared on
        // either.
        if (row.built == CatalogueBuilt::kCatalogueElsewhere) {
            EXPECT_EQ(entry->origin, TaskOrigin::kRegisteredAbove);
            EXPECT_EQ(entry->make, nullptr);
        } else if (row.built == CatalogueBuilt::kCatalogueBuilt) {
            EXPECT_EQ(entry->origin, TaskOrigin::kMadeHere);
            ASSERT_NE(entry->make, nullptr);
            // Makes the task a second time, through the catalogue's maker and not the factory.
            // This catches a row whose stated kind is right but whose maker builds a class of
            // another type.
            std::shared_ptr<Task> made = entry->make();
            EXPECT_EQ(made->getMainTaskType(), row.main_type);
            EXPECT_EQ(made->getSubtaskType(), row.sub_type);
        }
    }

    // Needs only the row, so it can also run for tasks that cannot be made, which keeps the
    // handler registrations checked ahead of the task itself.
    void checkHandler(const CatalogueRow& row) {
        const bool in_files = catalogueListed(files_, row.main_type, row.sub_type);
        // Works in both directions: a kFile row must be listed, and any other row must not be. For
        // changeSpeed, (11, 3) with the arm cycle, both sides have to be false.
        EXPECT_EQ(in_files, row.handler == CatalogueHandler::kFile) << "file handler";
        // With the comparison above, a type without a handler must be missing from all four lists.
        // For the bus controller and the two cycles only the file handler's list is consulted.
        if (row.handler == CatalogueHandler::kNoHandler) {
            EXPECT_FALSE(catalogueListed(rc_, row.main_type, row.sub_type)) << "rc handler";
            EXPECT_FALSE(catalogueListed(data_comm_, row.main_type, row.sub_type)) << "data-comm handler";
            EXPECT_FALSE(catalogueListed(compiler_, row.main_type, row.sub_type)) << "compiler handler";
        }
    }

    // Takes a pointer and a count so that one function serves both tables, whose array types
    // differ in length.
    void checkTable(const CatalogueRow* rows, std::size_t count) {
        std::string not_built;
        for (std::size_t i = 0; i < count; ++i) {
            const CatalogueRow& row = rows[i];
            // The name decides the source. Passing a null name on to the factory is avoided here,
            // and the same test on registry_name is made again in catalogueRowOf, so task and
            // catalogue row are found by the same key.
            std::shared_ptr<Task> task = row.registry_name ? TaskBeanFactory::createTaskByName(row.registry_name)
                                                           : catalogueMakeDirect(row.class_name);
            if (!task) {
                // EXPECT and not ASSERT, so the handler and catalogue checks of this row still run
                // and the loop reaches the rows after it.
                EXPECT_NE(row.built, CatalogueBuilt::kCatalogueBuilt)
                    << row.class_name << " / " << (row.registry_name ? row.registry_name : "(no name)")
                    << " is not created";
                // Rows registered elsewhere are left out of this list on purpose of its meaning:
                // it names only tasks that are still to be turned on.
                if (row.built == CatalogueBuilt::kCatalogueNotBuilt) not_built += std::string(" ") + row.class_name;
                // Its type is the handler's business all the same.
                checkHandler(row);
                // Needed here too: for a row registered elsewhere this is where its class, kind,
                // origin and null maker are compared, as no task object exists to look at.
                checkCatalogueRow(row);
                // checkRow dereferences the task, so a null one must not get that far.
                continue;
            }
            checkRow(row, task);
            checkCatalogueRow(row);
        }
        // Printed to standard output, not reported as a failure, so the test stays green while
        // tasks are outstanding. Nothing is printed when the list is empty.
        if (!not_built.empty()) std::printf("not built yet:%s\n", not_built.c_str());
        if (!mend_pending_.empty()) std::printf("describe text to mend:%s\n", mend_pending_.c_str());
    }

    // A member and not a local of checkTable, because checkRow adds to it while checkTable prints
    // it after the last row.
    std::string mend_pending_;
    // The handler is a temporary that lives until the end of the initialisation, so the vector has
    // to hold its own copy of the list. It is read anew for each test, after SetUpTestSuite has
    // run.
    std::vector<BaseHandler::TaskType> files_ = FileHandler().getRegisterTaskList();
    // This list and the two below are consulted only for rows with kNoHandler; the other rows are
    // decided by files_ alone.
    std::vector<BaseHandler::TaskType> rc_ = RCHandler().getRegisterTaskList();
    std::vector<BaseHandler::TaskType> data_comm_ = DataCommHandler().getRegisterTaskList();
    std::vector<BaseHandler::TaskType> compiler_ = RobotCompilerHandler().getRegisterTaskList();
};

TEST_F(TaskCatalogueTest, EveryManagementRowHasItsNameTypeDescribeAndHandler) {
    // std::size follows the array, so an added row is checked without touching the test. The table
    // also covers one type outside main type 5: getControllerSN, (11, 104).
    checkTable(kManagementCatalogue, std::size(kManagementCatalogue));
}

TEST_F(TaskCatalogueTest, EveryParameterAndServiceRowHasItsNameTypeDescribeAndHandler) {
    // Kept apart from the management table so that a failure or a printed list belongs to one
    // family. The four rows registered elsewhere, such as addHookFun, are all in this table.
    checkTable(kParamCatalogue, std::size(kParamCatalogue));
}

// The two servo-parameter tasks share one type and one handler entry; the
// file handler lists every other management type once.
TEST_F(TaskCatalogueTest, SharedTypesHaveOneHandlerEntry) {
    // checkTable cannot see a double registration, since finding a type once is enough for it.
    // Here both servo-parameter rows must lead to a single entry: registering (5, 118) once per
    // task would give 2.
    EXPECT_EQ(std::count(files_.begin(), files_.end(), BaseHandler::TaskType(5, 118)), 1);
    // This sub type and the four below appear in no management row, so walking the table would not
    // notice if the file handler began to take them. A new task that uses one of these numbers has
    // to remove its line here.
    EXPECT_FALSE(catalogueListed(files_, 5, 119));
    EXPECT_FALSE(catalogueListed(files_, 5, 8));
    EXPECT_FALSE(catalogueListed(files_, 5, 78));
    EXPECT_FALSE(catalogueListed(files_, 5, 103));
    // Only main type 5 is meant: (11, 104) is getControllerSN, and the file handler must list that
    // one.
    EXPECT_FALSE(catalogueListed(files_, 5, 104));
}

// The status stream's rate is 10 Hz in a task made by name, before any
// request sets it.
TEST_F(TaskCatalogueTest, PortFrequencyPrototypeHoldsTenHertz) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setPortFrequency");
    // A dynamic_cast of a null pointer gives null, so the ASSERT below covers both an unknown name
    // and a task of another class. The result only borrows the object; task must stay alive while
    // it is used.
    auto* frequency = dynamic_cast<SetPortFrequencyTask*>(task.get());
    ASSERT_NE(frequency, nullptr);
    // The table cannot cover this value, because the describe text of this task is just
    // "SetPortFrequencyTask" and does not show freq.
    EXPECT_EQ(frequency->freq, 10);
}

}  // namespace
}  // namespace rc::control
