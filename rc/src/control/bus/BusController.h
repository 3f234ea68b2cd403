#pragma once
// The EtherCAT work outside the real-time cycles, as the component
// "controller":
//   - service "EcControl" with the 4 ms process-data exchange that the unit
//     clock calls ("rt4ms_read" on tick 0, "rt4ms_write" on tick 3), as
//     client-thread operations, so they run inside the clock's tick;
//   - the bus thread: steps the state manager every 4 ms, keeps the last
//     ten EtherCAT states of the first nine slaves, and reacts to a new bus
//     error record (log line; for a communication error while the arm is
//     powered, and for every bus fault: a category-1 stop of the move under
//     way, error record, disable, power off);
//   - the servo diagnostics thread;
//   - as a task handler, the bus-related tasks, at most one per 100 ms
//     period of its activity, and while the bus is Stopped the safety
//     board's state read by SDO.
//
// Error records raised here (category 160):
//   number 1, event stop:  "Communication error" (bus error kinds 2 and 3)
//   number 1, event pause: "slave :<n> lost" (code 0x1300200F, the first
//                          slave of the master's list that is not in Op)
//
// Ownership: one instance, made and held by the start-up, which also owns
// the state manager, the master and the bus control this reaches through
// GlobalValue (s_ecmanager, s_buscontrol); null ones are skipped.
// Threading: rt4msRead/rt4msWrite on the 1 ms clock thread (no lock, no
// allocation); updateHook on the component's 100 ms activity; the bus and
// the diagnostics threads are this object's own, started by configure and
// ended by stopThreads (or the destructor). The history, the bus slave list,
// the trigger and the last handled code belong to the bus thread alone.
// exclusive_task_pending and sdo_busy are the hand-over between updateHook
// and the diagnostics thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "busdevice/ethercat/EcErrorDesp.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "common/ArmJoints.h"
#include "control/base/EdgeTrigger.h"
#include "control/base/values/RobotStates.h"
#include "control/task/BaseHandler.h"
#include "rtt/Clock.h"
#include "rtt/TaskContext.h"

namespace spdlog {
class logger;
}

namespace v::busdevice {
class BusControl;
class EcSlave;
}  // namespace v::busdevice

namespace rc::control {

class BusController : public RTT::TaskContext, public BaseHandler {
public:
    // Pacing of the threads and of a reaction (ms).
    static constexpr std::uint32_t kBusPassMs = 4;
    static constexpr std::uint32_t kLostSlaveSearchDelayMs = 200;
    static constexpr std::uint32_t kPowerOffDelayMs = 1000;
    static constexpr std::uint32_t kRegisterTimeoutMs = 1000;
    // updateHook waits this long per look while a diagnostics read runs.
    static constexpr std::uint32_t kExclusiveWaitMs = 1;
    // The history dump is written at this pass tail counted from a
    // communication-error reaction (the reaction's own pass is the first).
    static constexpr int kDumpAtTail = 5;
    static constexpr int kJointSlots = v::common::kJointSlots;

    // Kinds of a bus error record: bits 12 to 15 of its code.
    enum ErrorKind : std::uint32_t {
        kInformation = 0,
        kWarning = 1,
        kCommunicationError = 2,
        kBusFault = 3,
    };
    // The communication error that starts the lost-slave search.
    static constexpr std::uint32_t kSlaveLostCode = 0x1300200F;
    // Category and number of both records.
    static constexpr std::uint32_t kErrorCategory = 160;
    static constexpr std::uint32_t kErrorNumber = 1;
    // EtherCAT state of a slave in Op.
    static constexpr int kSlaveOp = 8;
    static constexpr std::size_t kTextBytes = 256;
    static constexpr std::size_t kCodeTextBytes = 32;

    using History = int[v::busdevice::EcMaster::kHistoryRows][v::busdevice::EcMaster::kHistoryDepth];

    explicit BusController(const std::string& name);
    ~BusController() override;

    // The 4 ms exchange of the state manager; nothing without one.
    void rt4msRead();
    void rt4msWrite();

    // Ends the bus and diagnostics threads (a reaction's pauses end early)
    // and waits for them. Idempotent.
    void stopThreads();

    void writeBusSlaveInfo();
    void writeBusSlaveWKC();
    int PrintMacAddress();

    // 1-based position of the first slave whose EtherCAT state is not Op; 0
    // when every slave is in Op.
    static int firstSlaveNotInOp(const std::vector<v::busdevice::EcSlave*>& slaves);
    // The board slave of the bus control's first safety control (the
    // controls are made in slave order), or null.
    static v::busdevice::EcSlave* firstSafetyBoardSlave(const v::busdevice::BusControl& bus);

    bool exclusiveTaskPending() const { return exclusive_task_pending.load(); }

protected:
    bool configureHook() override;
    void updateHook() override;

    // The bus thread: the first step, then a pass every 4 ms until stopped.
    void excuteOneCycle();
    // The servo diagnostics reader.
    void sdo_read();
    // The master's hardware flag into GlobalValue::s_use_hardware.
    void copyHardwareFlag();

    // Before the first pass: zero the record, step, read.
    void firstStep(v::busdevice::EcErrorDesp& record);
    // One pass after its 4 ms pause: edge test, reaction, tail.
    void busPass(v::busdevice::EcErrorDesp& record);

    // One step of the state manager, then its record and the slave states.
    virtual void stepStateManager(v::busdevice::EcErrorDesp& record);
    // A pause of the bus thread; returns false when the threads are being
    // stopped (the pause then ends at once).
    virtual bool pause(std::uint32_t ms);
    // Submits the internal task registered under this name (not blocking).
    virtual void submit(const char* taskName);

    std::shared_ptr<spdlog::logger> logger;
    std::thread bus_thread;
    std::thread sdo_thread;
    EdgeTrigger<int> servo_error_triggers[kJointSlots];
    std::vector<v::busdevice::EC_T_BUS_SLAVE_INFO> bus_slave_info;
    History slave_state_history = {};
    std::atomic<bool> exclusive_task_pending{false};
    std::atomic<bool> sdo_busy{false};
    // The code of the last record handled.
    std::uint32_t last_error_id = 0;
    // A history dump is due, and the pass tails counted towards it.
    bool dump_scheduled = false;
    int dump_tails = 0;

private:
    void react(const v::busdevice::EcErrorDesp& record, std::uint32_t kind);
    // A category-1 stop for the move under way, while the arm is enabled.
    void stopTheMove();
    void disableAndPowerOff(const v::busdevice::EcErrorDesp& record, bool searchLostSlave);
    void raiseCommunicationError(const v::busdevice::EcErrorDesp& record);
    void logRecord(int level, const v::busdevice::EcErrorDesp& record);
    void readSafetyStateWhileStopped();

    std::mutex stop_mutex;
    bool stopping = false;
    // Ends the threads' pauses (on the process's clock) at the stop.
    RTT::os::StopFlag stop_flag;
};

}  // namespace rc::control
