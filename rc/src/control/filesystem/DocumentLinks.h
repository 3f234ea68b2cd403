#pragma once
// What the loaded documents configure outside themselves: the EtherCAT
// manager, the bus control, the drives, the safety board, the tool board, the
// force sensors, the external axes and the PROFINET device.
//
// The documents are data. FileSystem::initFileSystem calls each hand-off at
// its place in the load order, and the start-up side, which may see every
// device, implements them (DeviceBringUp). This base is what runs when no
// start-up side is registered (document tools, tests of the documents alone):
// every hand-off only logs once per call that its device is not available yet.
//
// Threading: called on the thread that loads the documents (start-up).
#include <string>
#include <vector>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/filesystem/ProjectSettingRecords.h"

namespace rc::control {

class EAxisConfig;
class EAxisSchemeConfig;
class RobotModel;
class WorkcellDevice;

class DocumentLinks {
public:
    virtual ~DocumentLinks() = default;

    virtual void ecManager();
    // The EtherCAT name map and ENI files of the topology in use, and the
    // master settings file.
    virtual void ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                         const std::string& propertyFilePath);
    virtual void busControl();
    // The saved legacy safety record (a copy of Safety::safetyConfig): the
    // bring-up packs it into the safety board's parameter set, which computes
    // its CRC, and hands that set to the first safety control and the robot
    // model. A 5-in-1 board takes its own document's record instead.
    virtual void safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam& legacy);
    // The saved five-in-one record (a copy of Safety5in1's, with the robot's
    // base pose): the bring-up makes it the board's parameter set, ready and
    // applied, packs it (which computes its CRC) and hands that set to the
    // first safety control and to the robot model, whose arm-cycle monitors
    // read their limits from it.
    virtual void safetyFunctionParams5in1(const v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam& saved);
    // Creates the process' one tool-board operation; the project settings read
    // right after this step write its settings group.
    virtual void toolBoardOperation();
    // Switches the tool board to the recipe the project settings named.
    virtual void toolRecipe();
    // Joint i's servo list and key parameters for the i-th joint drive.
    virtual void servoParams(const WorkcellDevice& device);
    // The board's model of the arm, from the robot model once it is filled.
    virtual void safetyModelParams(const RobotModel& model);
    // After the two force sensors were built (once per process) and given
    // their parameter sets; nothing more by default.
    virtual void forceSensors();
    // Each external axis's stored parameters, looked up by the axis's name.
    virtual void eaxisParams(EAxisConfig& config);
    // The configured external-axis schemes, one per stored record.
    virtual void eaxisSchemes(EAxisSchemeConfig& config);
    // The machine builder's default PROFINET station name (vendor record).
    virtual void stationName(const std::string& name);
    // After every document is loaded; pdVersion is the power board generation.
    virtual void finish(int pdVersion);

    // The project's speed override and jog speed (percent), applied as the
    // tasks that set them at run time; the load does not wait for them.
    virtual void speedRatios(double speed, double jogSpeed);
    // The project's two force-sensor records, applied as the tasks that set
    // them at run time (mounting pose, then enable, for each active one).
    virtual void forceSensorSettings(const ForceSensorSetting& end, const ForceSensorSetting& base);

    // ---- project settings ----
    // Unlike the steps above, these are also called by the setting tasks and
    // the project save, on their threads, never with the settings' lock held.
    // Result of interfaceRecipe when no transport management is registered.
    static constexpr int kNotAvailable = -2;
    // The project's I/O-board configuration, kept by the first I/O-board
    // control for its next configuration download.
    virtual void ioBoardConfig(const IOBoardSettings& settings);
    // Overwrites the tool-board operation's copy of the tool-board settings.
    virtual void toolBoardConfig(const ToolBoardSetting& settings);
    // Loads the recipe file at `path` into the transport of interface `type`
    // (1 the controller's RS485, 2 CAN); the empty path leaves it without
    // recipe. 0 loaded, -1 refused (unreadable or not a recipe),
    // kNotAvailable without transports.
    virtual int interfaceRecipe(int type, const std::string& path);
    // The sockets open now: the client slots in slot order, then the server
    // slots; recipe is the path its transport reports. False (nodes
    // untouched) without socket managements.
    virtual bool openSockets(std::vector<ProjectSocketNode>& nodes);
    // Opens one socket node of the project (a client through the transport
    // management, a server through the TCP server management), initialises
    // its transport and, unless `recipePath` is empty, loads that recipe into
    // it. 0 opened (and recipe loaded), kNodeNotOpened when the node could
    // not be created or found (the managers report why), kRecipeRefused when
    // the node is open but its transport refused the recipe, kNotAvailable
    // without socket managements.
    static constexpr int kNodeNotOpened = -3;
    static constexpr int kRecipeRefused = -1;
    virtual int openSocketNode(const ProjectSocketNode& node, const std::string& recipePath);
    // ---- end of project settings ----

    // ---- legacy safety board configuration ----
    // Called by SafetyConfigTransfer on the file handler's thread, one
    // configuration at a time. Status results: 0 success, kNotAvailable
    // without a safety board control, else the board's own non-zero status.
    using LegacySafetyRecord = v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam;
    // Leaves any configuration the board had open, stores `record` in the
    // board's parameter object and downloads it.
    virtual int safetyConfigDownload(const LegacySafetyRecord& record);
    // Marks the download finished and reads the parameters back from the
    // board into `readBack` (checksum included); `readBack` is untouched on
    // failure.
    virtual int safetyConfigUpload(LegacySafetyRecord& readBack);
    // Whether the board has written the downloaded parameters into its ROM:
    // 1 written, 0 not yet, kNotAvailable.
    virtual int safetyRomWritten();
    // After the ROM write: `record` becomes the parameter set that the safety
    // control and the robot model share (whose checksum power-on compares).
    virtual void safetyConfigApplied(const LegacySafetyRecord& record);
    // ---- end of legacy safety board configuration ----

protected:
    static void notAvailable(const std::string& step);
};

}  // namespace rc::control
