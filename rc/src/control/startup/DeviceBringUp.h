#pragma once
// The start-up side of the document load: puts what the documents say into
// the devices. Today: the EtherCAT state manager (with its master) and its
// files, the bus control over the master's slaves, the tool board operation
// and its settings, the PROFINET station name, the I/O board's
// configuration, the RS485 and CAN recipes, the project's script sockets,
// the legacy safety board's parameter set with its configuration steps, and
// the master's remote-access flag at the end. A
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
// legacy safety board's parameter set, which the first safety control holds
// by pointer from the start-up load on.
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
#include "control/filesystem/DocumentHandoffs.h"

namespace v::busdevice {
class BusControl;
class SafetyControlOld;
}  // namespace v::busdevice

namespace rc::control {

class EcManager;

class DeviceBringUp : public DocumentHandoffs {
public:
    DeviceBringUp();
    // Releases the bus (releaseBus) if the start-up has not.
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
    // Withdraws the bus control, then the state manager, from GlobalValue
    // and destroys them in that order. Later calls do nothing.
    void releaseBus();

    void toolBoardOperation() override;
    void toolRecipe() override;
    void stationName(const std::string& name) override;

    // The legacy board (first safety control of the bus control): the record
    // becomes its parameter set, packed (which computes its CRC) and handed
    // to the control. A 5-in-1 board is configured from its own document.
    void safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam& legacy) override;

    // First I/O-board control of the bus control.
    void ioBoardConfig(const IOBoardSettings& settings) override;
    // The tool-board operation's copy, replaced whole under its lock.
    void toolBoardConfig(const ToolBoardSetting& settings) override;
    // Submitted as internal tasks; their end is not awaited.
    void speedRatios(double speed, double jogSpeed) override;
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
    // The first safety control when it is the legacy board's, else null.
    static v::busdevice::SafetyControlOld* legacySafetyControl();
    // The parameter set, created on first use.
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> legacyParams();

    mutable std::mutex m_mutex;
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> m_legacyParams;
    std::unique_ptr<EcManager> m_manager;
    std::unique_ptr<v::busdevice::BusControl> m_busControl;
};

}  // namespace rc::control
