#pragma once
// The start-up side of the document load: puts what the documents say into
// the devices. Today: the EtherCAT state manager (with its master) and its
// files, the bus control over the master's slaves, the tool board operation
// and its settings, the PROFINET station name, the I/O board's
// configuration, the RS485 and CAN recipes, the project's script sockets,
// the legacy safety board's parameter set with its configuration steps, the
// joint drives' servo parameters, the safety board's model of the arm, the
// external axes' parameters, and the master's remote-access flag at the end.
// A
// hand-off whose device is missing (no state manager, no bus control, no
// board of that kind, the 5-in-1 safety board's own document, socket
// managements whose init has not run) takes the base's branch: it logs once
// that the device is not available yet and reports kNotAvailable where it
// has a result.
//
// Ownership: owned by the start-up (the file system and every hand-off hold
// a reference to it) for the life of the process. It owns the state manager
// and the bus control, published as GlobalValue::s_ecmanager and
// GlobalValue::s_buscontrol from their hand-offs until releaseBus, and the
// legacy safety board's parameter set and the safety model parameters, which
// the first safety control holds by pointer from the start-up load on, and
// the tool board's bus adapters, which the tool-board operation holds by
// pointer until releaseBus.
// Threading: the load steps run on the loading thread; a stop asked for
// during the load cuts the state manager's waits short. The project-settings
// hand-offs also run on setting-task threads and the legacy configuration
// steps on the file handler's thread (one configuration at a time); the
// parameter set is created under m_mutex, the board calls run outside it.
// The board hand-offs look the bus control up in GlobalValue at each call.
// releaseBus runs on the start-up's thread after every user of the bus has
// stopped. Nothing here runs on a real-time cycle.
#include <memory>
#include <mutex>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/control/safety/SafetyModelParams.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/startup/ToolBoardOperation.h"

namespace v::busdevice {
class BusControl;
class SafetyControl;
class SafetyControlOld;
class SafetyModelParams;
}  // namespace v::busdevice

namespace rc::control {

class EcManager;

class DeviceBringUp : public DocumentLinks {
public:
    DeviceBringUp();
    // Releases the bus control and the state manager if the start-up has
    // not (the tool-board operation is left as it is).
    ~DeviceBringUp() override;
    DeviceBringUp(const DeviceBringUp&) = delete;
    DeviceBringUp& operator=(const DeviceBringUp&) = delete;

    // ---- the bus ----
    // Made once: the cycles and tasks keep using the first state manager and
    // bus control. The master logs under the home folder, in a file of
    // today's local date.
    void ecManager() override;
    // The results are not checked: a file that cannot be read leaves the bus
    // without that part (logged) and the load goes on.
    void ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                 const std::string& propertyFilePath) override;
    // Over the state manager's slaves, at the arm cycle's period.
    void busControl() override;
    // The remote-access flag into the master.
    void finish(int pdVersion) override;
    // Takes the tool board's bus adapters out of the tool-board operation,
    // withdraws the bus control, then the state manager, from GlobalValue
    // and destroys them in that order. Later calls do nothing.
    void releaseBus();

    // Over the bus control's first tool-board control and the master's first
    // tool-board slave, each left empty when the bus has none.
    void toolBoardOperation() override;
    void toolRecipe() override;
    void stationName(const std::string& name) override;

    // The legacy board (first safety control of the bus control): the record
    // becomes its parameter set, packed (which computes its CRC) and handed
    // to the control. A 5-in-1 board is configured from its own document.
    void safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam& legacy) override;
    // The 5-in-1 board (first safety control when it is not the legacy
    // one): the saved record becomes its parameter set, applied and ready,
    // packed, handed to the control and to the robot model, whose monitors
    // read their limits from it. Without a safety board only the model gets it.
    void safetyFunctionParams5in1(const v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam& saved) override;

    // Joints beyond the bus control's axis controls are skipped.
    void servoParams(const WorkcellDevice& device) override;
    // A 5-in-1 or reduced board takes the 5-in-1 model with edition 1, the
    // legacy board the legacy model; it replaces the one of an earlier load.
    // A bus without a safety board attaches nothing.
    void safetyModelParams(const RobotModel& model) override;
    void eaxisParams(EAxisConfig& config) override;
    // Replaces the configured schemes with the document's, bound to the
    // bus's external axes by name (before the virtual list is rebuilt).
    void eaxisSchemes(EAxisSchemeConfig& config) override;
    // The model values the board checks the arm against: DH rows of links 1
    // to 7 as the calibrated kinematics uses them, the negated zero offsets,
    // the link inertias (base first) and the joint drive and friction values.
    static v::busdevice::SafetyModelParams::ModelValues safetyModelValues(const RobotModel& model);
    // The model attached to the safety control, null before.
    const v::busdevice::SafetyModelParams* attachedSafetyModel() const;

    // First I/O-board control of the bus control.
    void ioBoardConfig(const IOBoardSettings& settings) override;
    // The tool-board operation's copy, replaced whole under its lock.
    void toolBoardConfig(const ToolBoardSetting& settings) override;
    // Submitted as internal tasks; their end is not awaited.
    void speedRatios(double speed, double jogSpeed) override;
    void forceSensorSettings(const ForceSensorSetting& end, const ForceSensorSetting& base) override;
    // Through the process' transport management (RS485 and CAN transports)
    // and TCP server management, once their init has run; before that, the
    // base's branch.
    int interfaceRecipe(int type, const std::string& path) override;
    bool openSockets(std::vector<ProjectSocketNode>& nodes) override;
    int openSocketNode(const ProjectSocketNode& node, const std::string& recipePath) override;

    // Legacy safety board configuration on the first safety control.
    int safetyConfigDownload(const LegacySafetyRecord& record) override;
    int safetyConfigUpload(LegacySafetyRecord& readBack) override;
    int safetyRomWritten() override;
    void safetyConfigApplied(const LegacySafetyRecord& record) override;

    // The legacy parameter set, null until a hand-off above created it.
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> legacySafetyParams() const;

private:
    // The bus control, then the state manager, out of GlobalValue and
    // destroyed.
    void releaseBusObjects();
    // The first safety control when it is the legacy board's, else null.
    static v::busdevice::SafetyControlOld* legacySafetyControl();
    // The parameter set, created on first use.
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> legacyParams();
    // A simulated safety board that holds no function parameters yet starts
    // with the set the control was just given (the project's safety
    // document), written as the control's download writes it: a board keeps
    // what it was last configured with, so power-on finds the project's set
    // until a test or a user changes one side. Runs on the start-up thread
    // during the document load, before the bus exchange and any task.
    void seedSimulatedSafetyBoard(v::busdevice::SafetyControl& control);

    mutable std::mutex m_mutex;
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> m_legacyParams;
    std::shared_ptr<v::busdevice::SafetyFunctionParams5in1> m_fiveInOneParams;
    std::unique_ptr<v::busdevice::SafetyModelParams> m_modelParams;
    std::unique_ptr<ToolBoardOperation::Control> m_toolControl;
    std::unique_ptr<ToolBoardOperation::Slave> m_toolSlave;
    std::unique_ptr<EcManager> m_manager;
    std::unique_ptr<v::busdevice::BusControl> m_busControl;
};

}  // namespace rc::control
