// The start-up load: every document of the robot, the cell and the current
// project is read in one fixed order and the robot model is filled from them.
// Steps whose subsystem is not built yet are logged in their place.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "control/base/FileSystemSync.h"
#include "control/model/RobotModel.h"
#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/ComponentsVersion.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/ElasticCompensationCalibration.h"
#include "control/filesystem/EventAction.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/HookDocumentLinks.h"
#include "control/filesystem/ModbusDocumentLinks.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/WifiConfig.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/MotionPara.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/RobotModelBuild.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/UpdateParam.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"

#include <spdlog/spdlog.h>

namespace rc::control {

namespace {

using fsdetail::logInfo;

// Drops the text when the log or its logger does not exist yet. The text goes in as an argument to
// "{}", so braces in an exception message are not parsed as a format.
void logError(const std::string& text) {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    if (log != nullptr && log->logger) log->logger->error("{}", text);
}

void notAvailable(const std::string& step) { fsdetail::logNotAvailable(step); }

// fileIsExist answers 0 for a file that is there; this turns it into a plain yes or no.
bool exists(const std::string& path) { return FileOperation::fileIsExist(path) == 0; }

// Raises a translated error and leaves by exception. As it never returns, the caller may
// dereference the frame it has just tested.
[[noreturn]] void frameMissing(std::uint32_t number, const char* title) {
    const std::string t = Globalization::T(title);
    const RCError err(0, 1, number, t.c_str(), "", RCError::PAUSE, true, false, "", 0, false);
    err.runThrow();
}

// The same record the document read gives for a missing file: a name from
// a document that cannot name a folder of its own is a missing file.
[[noreturn]] void missingFile(const char* name) {
    fsdetail::throwFileError(2822, "Load file error", fsdetail::tr("load ") + name + fsdetail::tr(" file fail"));
}

// The model's default safety parameters go into the project when the robot
// type was given during this start-up. A failed copy is not an error here:
// the project then keeps whatever safety file it had.
void copyDefaultSafetyFile(const std::string& home, const std::string& configFolder, const std::string& configName,
                           const std::string& projectFolder) {
    // Types 1 and 2 use safety_2.json, all others safety.json. The source is looked for in the
    // configuration folder, then in the model's template folder, and last in the tnv10 template.
    // That last place is not checked for existence: if the file is missing there too, cp fails and
    // the failure is logged.
    const int controllerType = GlobalValue::s_controller_type.load();
    const std::string name = (controllerType == 1 || controllerType == 2) ? "safety_2.json" : "safety.json";
    std::string source = configFolder + "/" + name;
    if (!exists(source)) {
        std::string modelTemplate;
        if (DocumentFolders::safetyTemplateFolder(configName, modelTemplate) &&
            exists(modelTemplate + "/config/" + name)) {
            source = modelTemplate + "/config/" + name;
        } else {
            source = home + "/safety_template/tnv10/" + name;
        }
    }
    // cp writes through a link at the destination: it must stay in the project.
    std::string target;
    // confinePath fills target with the place inside the project. When it refuses, cp is not
    // started and the status of -1 takes the same path as a failed copy.
    const int status = FileOperation::confinePath(projectFolder, name, target) ? runProgram({"cp", source, target}) : -1;
    if (status != 0) logInfo("default safety file not copied from " + source);
    syncFileSystems();
    RTT::os::Clock::sleepFor(std::chrono::seconds(1));
}

}  // namespace

// Returns 0 when every step has run and -1 when one throws; no exception leaves the function.
// Steps done before a failure are not undone, so values already published or handed over stay in
// effect. The system setting, the serial number setting and the controller type must be loaded
// beforehand, since they choose the folders and the safety document and nothing here reads them.
int FileSystem::initFileSystem(RobotModel* robotModel, std::string initType) {
    try {
        // The throw is caught by this function's own handler, so a null model ends as a logged
        // message and -1 like any other failure.
        if (robotModel == nullptr) throw std::invalid_argument("no robot model to fill");
        RobotModel& model = *robotModel;
        const std::string home = getParentPath();
        const std::string util = getUtilPath();

        // 1.
        handOffEcManager();

        // 2. Names that lead out of their folder leave the folder unknown:
        // its first document is then reported missing.
        const std::string configName = getSNSetting()->getConfigName();
        std::string modelFolder;
        std::string projectFolder;
        // A false result is only remembered here. Step 5 raises the error for the configuration
        // and step 17 the one for the project, so the steps between them still run when only the
        // project name is unusable.
        const bool configKnown = DocumentFolders::configFolder(configName, modelFolder);
        const bool projectKnown = DocumentFolders::projectFolder(getSystemSetting()->getProject(), projectFolder);
        const std::string configFolder = modelFolder + "/config";

        // 3.
        if (initType.empty()) {
            // Both folders must be known: the configuration folder is the first source and the
            // project folder the destination.
            if (configKnown && projectKnown) {
                copyDefaultSafetyFile(home, configFolder, configName, projectFolder);
            } else {
                logInfo("default safety file not copied: project or configuration name is no folder name");
            }
        }

        // 4.
        pdVersionConfig();

        // 5. to 9.
        if (!configKnown) missingFile("device.json");
        // From here on configFolder is valid, as missingFile has thrown otherwise. Documents read
        // without an exists check are required, while those behind one are optional.
        getWorkcellDevice()->readFromFile((configFolder + "/device.json").c_str());
        getMotionPara()->readFromFile((configFolder + "/motion_para.json").c_str());
        if (exists(configFolder + "/components_version.json")) {
            getComponentsVersion()->readFromFile((configFolder + "/components_version.json").c_str());
        }
        getKinematicCalibration()->readFromFile((configFolder + "/KinematicCalibration.json").c_str());
        // Remembered until step 32, where it decides whether the builder gets the compensation
        // document or null. An object that was never filled from a file thus does not reach the
        // model.
        bool elasticRead = false;
        if (exists(configFolder + "/ElasticCompensationCalibration.json")) {
            getElasticCompensationCalibration()->readFromFile(
                (configFolder + "/ElasticCompensationCalibration.json").c_str());
            elasticRead = true;
        }
        model.elasticCompensationValid = elasticRead;

        // 10. Before the EtherCAT files, which carry the flag to the master.
        applySimulationMarker();

        // 11.
        // A topology name that is no folder name counts as no topology.
        std::string topologyFolder;
        // The topology replaces the model's EtherCAT files only as a pair. With eni.xml present
        // but name_map.xml missing, both come from the model folder, so a name map is never
        // combined with the bus description of another folder.
        const bool topologyKnown = DocumentFolders::topologyFolder(getSystemSetting()->getTopology(), topologyFolder);
        const bool topologyEc =
            topologyKnown && exists(topologyFolder + "/eni.xml") && exists(topologyFolder + "/name_map.xml");
        if (topologyEc) {
            handOffEcFiles(topologyFolder + "/name_map.xml", topologyFolder + "/eni.xml");
            // The sensor configuration follows the same choice: from the topology folder when its
            // pair is used, otherwise from the util folder. It has to be read before
            // handOffForceSensors, which takes the parameters of both sensors from it.
            getSensorConfig()->readFromFile((topologyFolder + "/sensor_config.json").c_str());
        } else {
            handOffEcFiles(modelFolder + "/name_map.xml", modelFolder + "/eni.xml");
            getSensorConfig()->readFromFile((util + "/sensor_config.json").c_str());
        }

        // 12.
        getAccountManagement()->readFromFile((util + "/" + AccountManagement::kFileName).c_str());
        getAccountManagement()->readFallbackFile(util + "/" + AccountManagement::kFallbackFileName);

        // 13., 14.
        if (exists(configFolder + "/AdaptiveFrictionParam.json")) {
            // The model builder is called on both paths, with the document after it has been read
            // or with null when there is none. The stiffness document below is treated alike.
            getAdaptiveFrictionParam()->readFromFile((configFolder + "/AdaptiveFrictionParam.json").c_str());
            robotmodelbuild::adaptiveFriction(model, getAdaptiveFrictionParam().get());
        } else {
            robotmodelbuild::adaptiveFriction(model, nullptr);
        }
        if (exists(configFolder + "/AdaptiveStiffnessParam.json")) {
            getAdaptiveStiffnessParam()->readFromFile((configFolder + "/AdaptiveStiffnessParam.json").c_str());
            robotmodelbuild::adaptiveStiffness(model, getAdaptiveStiffnessParam().get());
        } else {
            robotmodelbuild::adaptiveStiffness(model, nullptr);
        }

        // 15., 16.
        applyDebugSetting();
        handOffBusControl();

        // 17. to 19.
        if (!projectKnown) missingFile("workcell.json");
        // Must come before handOffSafetyFunctionParams, which copies the pose of the base frame
        // into the 5-in-1 set.
        getWorkcell()->readFromFile((projectFolder + "/workcell/workcell.json").c_str());
        // Both frames are required. They have separate error numbers, 1291 for world and 1292 for
        // base, so the report tells which one is absent.
        if (!getWorkcell()->findFrame("world")) frameMissing(1291, "Can not find world");
        const std::shared_ptr<Frame> base = getWorkcell()->findFrame("base");
        if (!base) frameMissing(1292, "Can not find base");
        // Needs the motion parameters read in step 6 as well as the base frame, which is why it
        // waits for the workcell.
        robotmodelbuild::frameBlockAndGravity(model, getMotionPara()->getMotionPara(), *base);

        // 20. to 22.
        const int controllerType = GlobalValue::s_controller_type.load();
        // The type selects one document: 0 reads safety.json, 1 and 2 read safety_2.json.
        // saveProject makes the same selection, so a change here must be made there too.
        if (controllerType == 0) {
            getSafety()->readFromFile((projectFolder + "/safety.json").c_str());
        } else if (controllerType == 1 || controllerType == 2) {
            getSafety5in1()->readFromFile((projectFolder + "/safety_2.json").c_str());
        }
        handOffSafetyFunctionParams();
        // A project made before the variables existed has no values.json:
        // it starts with none rather than failing the load.
        if (exists(projectFolder + "/values.json")) {
            // The backup switch is set before the read, so it is already in force while the file
            // is loaded.
            getVariable()->setBackup(true);
            getVariable()->readFromFile((projectFolder + "/values.json").c_str());
        }

        // 23.
        const std::shared_ptr<TimeRecord> time = getTimeRecord();
        time->timeInit();
        time->setBackup(true);
        time->readFromFile((util + "/time.json").c_str());
        // Copies the brake test time out of the record, so it has to follow the read.
        applyBrakeTestTime();

        // 24. to 26.
        // A project without Modbus devices has no modbus.json: it starts with none.
        if (SerializeInterface* modbus = ModbusDocumentLinks::s_master.load()) {
            // The document is read through the registered master. With no master registered the
            // step is logged, whether or not the project has the file.
            const std::string modbusDocument = projectFolder + "/" + ModbusDocumentLinks::kFileName;
            if (exists(modbusDocument)) modbus->readFromFile(modbusDocument.c_str());
        } else {
            notAvailable("MbMasterNodesManage");
        }
        handOffToolBoardOperation();
        // Many later steps draw on these settings: the power-on position check in step 27, then
        // speeds, recipes, collision, sensors, sockets and buttons. Moving this read down would
        // have them work with values from before the load.
        getProjectSetting()->readFromFile((projectFolder + "/project_setting.json").c_str());

        // 27.
        getInfoRecord()->setBackup(true);
        getInfoRecord()->readFromFile((util + "/info.json").c_str());
        // Takes the power-off joint positions and the control mode from the info record just read,
        // and the switch for the power-on check from the project setting.
        applyRunTimeRecord();

        // 28. to 31.
        const std::string wifi = util + "/" + WifiConfig::kFileName;
        if (exists(wifi)) getWifiConfig()->readFromFile(wifi.c_str());
        // Relies on the time record from step 23, whose accumulated run time it puts into the
        // status snapshot.
        applyRunTimeTotal();
        const std::string link = util + "/" + UpdateParam::kFileName;
        if (exists(link)) getUpdatePara()->readFromFile(link.c_str());
        const std::string secondLink = util + "/" + UpdateParam::kSecondFileName;
        if (exists(secondLink)) getUpdateParaM()->readFromFile(secondLink.c_str());
        handOffServoParams();

        // 32.
        const std::shared_ptr<ElasticCompensationCalibration> elastic =
            elasticRead ? getElasticCompensationCalibration() : nullptr;
        // The documents fill the model first and the project's settings are written after them.
        // Fields such as robot6_singular_para therefore end up with the project's value.
        robotmodelbuild::fromDocuments(model, *getWorkcellDevice(), *getKinematicCalibration(), elastic.get());
        applyProjectModelSettings(model);

        // 33. to 38.
        handOffSafetyModelParams(model);
        submitSpeedTasks();
        applyInterfaceRecipes();
        applyCollisionSettings();
        applyForceOutputSelection(model);
        // Publishes the two sensor objects before submitSensorTasks passes on the project's
        // settings for them.
        handOffForceSensors();
        submitSensorTasks();
        initSocketClientNode();
        applyButtonSettings();

        // 39.
        if (exists(projectFolder + "/plugin_variable.json")) {
            getPluginVariable()->readFromFile((projectFolder + "/plugin_variable.json").c_str());
        }

        // 40.
        if (topologyKnown && exists(topologyFolder + "/eaxis_config.json")) {
            getEAxisConfig()->readFromFile((topologyFolder + "/eaxis_config.json").c_str());
        }
        // Called whether or not a file was read. The hand-off itself tests only that the
        // configuration object exists, so without a document the object goes out with the content
        // it has.
        handOffEAxisParams();

        // 41.
        const std::string projectScheme = projectFolder + "/eaxis_scheme_config.json";
        // The project's own scheme wins. If only the topology has one, it is copied into the
        // project and read from there, so on the next start the copy is found first and later
        // changes to the topology's file no longer have an effect.
        if (exists(projectScheme)) {
            getEAxisSchemeConfig()->readFromFile(projectScheme.c_str());
        } else if (topologyKnown && exists(topologyFolder + "/eaxis_scheme_config.json")) {
            FileOperation::copyFile(topologyFolder + "/eaxis_scheme_config.json", projectScheme, false);
            getEAxisSchemeConfig()->readFromFile(projectScheme.c_str());
        }
        handOffEAxisSchemes();

        // 42. to 44.
        const std::string hookDocument = projectFolder + "/" + HookDocumentLinks::kFileName;
        // Other than for Modbus, a missing owner is logged only when the project really has a hook
        // document; without the file the step passes silently.
        if (exists(hookDocument)) {
            if (SerializeInterface* hooks = HookDocumentLinks::s_document.load()) {
                hooks->readFromFile(hookDocument.c_str());
            } else {
                notAvailable("HookEventManagement");
            }
        }
        if (exists(projectFolder + "/event_action.json")) {
            getEventAction()->readFromFile((projectFolder + "/event_action.json").c_str());
        }
        // modbus_rtu.json: the RTU port manager needs the transports, made
        // after this load; it reads the document when the start-up builds it.

        // 45.
        handOffFinish();

        // 46.
        GlobalValue::s_filesystem_init = true;
        // Reached only when no step threw, so the flag set just above marks a complete load.
        return 0;
    } catch (const std::exception& e) {
        logError(std::string("initFileSystem failed: ") + e.what());
    } catch (...) {
        logError("initFileSystem failed");
    }
    return -1;
}

}  // namespace rc::control
