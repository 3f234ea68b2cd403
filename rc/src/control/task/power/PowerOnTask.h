#pragma once
// "powerOn" (1/1): takes the arm from a running controller with unpowered
// drives to a running bus with power requested on every drive, after which
// the arm can be enabled. Hardware form (GlobalValue::s_use_hardware): waits
// for the EtherCAT bus, gates on the safety board, gets the arm's power
// switched on (by the safety board's mailbox or by a PowerOnByPDOTask over
// process data), brings the bus to Running, then powers the drives.
// Simulation form: the PowerOnByPDOTask, then the drives.
//
// Every failure raises at most one error record and ends the task 6 (none
// when the PowerOnByPDOTask fails: it raised its own). Records:
//   0/1 "Robot power on error" with the failing step's detail;
// the mailbox power-off request it makes on failure is a queued
// PowerOffbySdoTask that runs after this task has ended.
// End states: 4 drives powered, 6 failure (5 is the version phase's, not
// built here). s_progress_type is 4 while it runs and -1 after every end.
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
class SafetyControl;
class TcpBoard;
}  // namespace v::busdevice

namespace rc::control {

class EcManager;

class PowerOnTask : public TaskHelp<1, 1> {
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

    PowerOnTask() = default;
    PowerOnTask(const PowerOnTask& other);

    // The base request plus "req"."type" (0 when absent).
    void fromString(const std::string& text) override;
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override;
    void run(void* context) override;

    int type() const { return m_type; }
    // The robot-identity handling a chained power-on hands on (see fromString).
    void setType(int type) { m_type = type; }

    // Queues a PowerOffbySdoTask (internal, not waited for); it runs on this
    // task's handler, so only after this task has returned.
    static void callRobotPowerOff();
    // The drives' parameter download; 0 on success.
    int downloadServoParam();

    static void setSleeper(Sleeper sleeper);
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

    void raise(const char* detail, const char* message = "Robot power on error");
    // "<translated text>, <translated 0x code>"
    static std::string codedDetail(const char* text, std::uint32_t code);
    // The safety board's own reason when it has one (Stop0 error, Stop1),
    // else detail.
    void safetyStateFailure(v::busdevice::SafetyControl* safety, const std::string& detail);
    void drivesOff();
    void end(StateTask state);
    void endWithInit(EcManager& ec);
    static void progress(const char* text);
    static void sleep(std::chrono::milliseconds pause);
    static void step(int number);
    static int safetyHardwareMajor();

    std::int32_t m_type = 0;
    v::busdevice::TcpBoard* m_toolBoard = nullptr;  // the bus's tool board, if any
};

}  // namespace rc::control
