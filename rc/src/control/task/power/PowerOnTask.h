#pragma once
// "powerOn" (1/1): takes the arm from a running controller with unpowered
// drives to a running bus with power requested on every drive, after which
// the arm can be enabled. Hardware form (GlobalValue::s_use_hardware): waits
// for the EtherCAT bus, gates on the safety board, gets the arm's power
// switched on (by the safety board's mailbox or by a PowerOnByPDOTask over
// process data), brings the bus to Running, then powers the drives.
// Simulation form: the PowerOnByPDOTask, then the drives.
//
// On the way the hardware form reads and judges the firmware versions of
// the safety board, the I/O board, the drives and the tool board
// (PowerOnChecks; published in GlobalValue's version texts), downloads the
// safety model parameters when the board waits for them, checks that the
// tool board belongs to this arm, configures the tool and I/O boards,
// verifies the safety function parameters against the project's safety
// document and downloads the drives' parameters.
// Every poll of a board sleeps between its tries and gives up after a
// limit, so a board that never answers ends the power-on with its record.
//
// Every failure raises at most one error record and ends the task 6 (none
// when the PowerOnByPDOTask fails: it raised its own). Records:
//   0/1 "Robot power on error" or "Robot power on fail" with the failing
//       step's detail;
//   161/5 "Safety function parameters invalid" when the board runs other
//       safety parameters than the project's;
// warnings (boards that want an update, drives of different versions,
// invalid drive firmware, an unreadable tool-board version) are records on
// a power-on that goes on. The mailbox power-off request it makes on
// failure is a queued PowerOffbySdoTask that runs after this task has ended.
// End states: 4 drives powered, or the tool board belongs to another arm
// and the request's type is not 0 (bus Running, nothing configured, error
// code "0x00000603"); 5 drives of the wrong generation in the Update robot
// state, or the version phase of an update ended; 6 failure.
// s_progress_type is 4 while it runs and -1 after every end.
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called once on the bus controller's thread and blocks
// it for the whole sequence (seconds): it sleeps and waits for the
// PowerOnByPDOTask that the arm cycle steps. Only one power-on runs at a
// time (one handler thread), which keeps the bus-wait counter consistent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace v::busdevice {
class AxisControl;
class SafetyControl;
class TcpBoard;
}  // namespace v::busdevice

namespace rc::control {

class EcManager;

class PowerOnTask : public TaskCopy<PowerOnTask, TaskHelp<wireOf(TaskFamily::kPower), PowerKind::kPowerOn>> {
public:
    // The pauses of the sequence; tests replace it with a virtual clock.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    // One-second waits for the bus before it is initialised anew.
    static constexpr int kBusWaitLimit = 10;
    static constexpr std::chrono::milliseconds kBusWaitPause{1000};
    static constexpr std::chrono::milliseconds kSignalPause{1000};
    static constexpr std::chrono::milliseconds kPowerFeedbackPause{2000};
    static constexpr std::chrono::milliseconds kPdoSettlePause{5000};
    static constexpr std::chrono::milliseconds kDrivePowerPause{200};
    // Error number of "Robot power on error".
    static constexpr unsigned kErrPowerOn = 1;
    // Safety boards above this hardware major version take a power-on signal
    // from the I/O board first.
    static constexpr int kSignalHardwareMajor = 3;
    // The safety board's verdict on the model parameters: 50 polls 1 ms
    // apart, after a second for the board to check them.
    static constexpr std::chrono::milliseconds kModelCheckPause{1000};
    static constexpr int kModelCheckPolls = 50;
    static constexpr std::chrono::milliseconds kModelPollPause{1};
    // A drive's step-wise mailbox service is polled 1 ms apart; the version
    // and the position loop must be through within kDriveServicePolls polls,
    // the whole parameter list within kDriveListPolls passes over the drives.
    static constexpr std::chrono::milliseconds kDrivePollPause{1};
    static constexpr int kDriveServicePolls = 3000;
    static constexpr int kDriveListPolls = 60000;
    // Error numbers and code text of the records of this task.
    static constexpr unsigned kSafetyParamCategory = 161;
    static constexpr unsigned kErrSafetyParamsInvalid = 5;
    static constexpr const char* kIdentityMismatchCode = "0x00000603";
    // The tool-board identity read when no tool-board operations are linked.
    static constexpr int kNoToolBoardLink = -1;

    PowerOnTask() = default;
    PowerOnTask(const PowerOnTask& other);

    // The base request plus "req"."type" (0 when absent).
    void fromString(const std::string& text) override;
    // A request's "req"."type": 0 where the text is no JSON object, has no
    // "req" object or its "type" is not an integer. The chained power-on
    // reads its type alike.
    static std::int32_t requestedType(const std::string& text);
    std::string getDescribe() override;
    void run(void* context) override;

    int type() const { return m_type; }
    // The robot-identity handling a chained power-on hands on (see fromString).
    void setType(int type) { m_type = type; }

    // Queues a PowerOffbySdoTask (internal, not waited for); it runs on this
    // task's handler, so only after this task has returned.
    static void callRobotPowerOff();
    // The drives' parameter list, then each joint's position-control loop
    // from the project's adaptive stiffness settings; 0 on success, else the
    // first drive's non-zero result (ecresult::kTimeout when a drive did not
    // get through within its limit).
    int downloadServoParam();

    // How many polls a drive's service may take; tests shorten them.
    struct DrivePollLimits {
        int service = kDriveServicePolls;
        int list = kDriveListPolls;
    };

    static void setSleeper(Sleeper sleeper);
    static void setDrivePollLimits(DrivePollLimits limits);
    // One-second bus waits counted so far (kept across power-ons).
    static int busWaitCount();
    static void setBusWaitCount(int count);

private:
    // Each step returns false when it has ended the task.
    void simulationForm();
    void hardwareForm(EcManager& ec);
    bool waitForBus(EcManager& ec);
    bool safetyGate(EcManager& ec, v::busdevice::SafetyControl* safety);
    bool powerOnBySafetyBoard(EcManager& ec, v::busdevice::SafetyControl* safety);
    bool powerOnByProcessData(EcManager& ec, v::busdevice::SafetyControl* safety);
    // Every slave of the bus in Op (a slave back on the bus is taken up
    // again); false, with the error raised, when one refuses.
    bool slavesBackInOp();
    bool runPowerOnByPdo();
    bool powerOnSignal(EcManager& ec);
    void drivePowerUp();

    // The checks and downloads of the sequence, in its order.
    bool checkSafetyVersions(EcManager& ec, v::busdevice::SafetyControl* safety);
    bool checkIoVersions(EcManager& ec);
    bool downloadSafetyModel(EcManager& ec, v::busdevice::SafetyControl* safety);
    // Ends 5 in the Update robot state (true: the sequence goes on).
    bool checkDriveAndToolVersions(EcManager& ec, v::busdevice::SafetyControl* safety);
    // Only for a tool board bound to hardware; false when the task ended
    // (with 4 on a type-1 mismatch).
    bool checkIdentityAndConfigureToolBoard(v::busdevice::SafetyControl* safety);
    bool configureIoBoard(v::busdevice::SafetyControl* safety);
    // The board's read-back function parameters against the project's
    // safety document. In the hardware form the board's Stop0 or Stop1
    // reason replaces the record when it has one; the simulated board has no
    // stop reason to report, so the simulation form raises its own record.
    enum class SafetyVerification { kReportSafetyState, kSimulated };
    bool verifySafetyParams(v::busdevice::SafetyControl* safety,
                            SafetyVerification form = SafetyVerification::kReportSafetyState);
    bool verifyDriveVersions(v::busdevice::SafetyControl* safety);
    // One drive's version by its step-wise service; 0 or the failing result.
    int readDriveVersion(v::busdevice::AxisControl* axis, unsigned char* version);
    // The failure of every step from the tool-board configuration on.
    void failPowered(v::busdevice::SafetyControl* safety, const std::string& detail);

    void raise(const char* detail, const char* message = "Robot power on error");
    // "<translated text>, <translated 0x code>"
    static std::string codedDetail(const char* text, std::uint32_t code);
    // The safety board's own reason when it has one (Stop0 error, Stop1),
    // else detail.
    void safetyStateFailure(v::busdevice::SafetyControl* safety, const std::string& detail);
    // Raises the board's own reason when it has one; false when it has none.
    bool raiseSafetyState(v::busdevice::SafetyControl* safety);
    void drivesOff();
    void end(StateTask state);
    void endWithInit(EcManager& ec);
    static void progress(const char* text);
    static void sleep(std::chrono::milliseconds pause);
    static void step(int number);

    std::int32_t m_type = 0;
    v::busdevice::TcpBoard* m_toolBoard = nullptr;  // the bus's tool board, if any
    int m_safetyHardwareMajor = 0;  // 0 until read
};

}  // namespace rc::control
