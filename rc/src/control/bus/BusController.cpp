/*
 * Runs the EtherCAT work beside the real-time exchange. One thread steps the state manager,
 * compares the fetched record's code with the last handled one and, by a rule table, either logs
 * it or stops the arm, raises an error and submits the disable and power-off tasks. A second
 * thread loops the servo diagnostics reader. updateHook runs queued tasks and holds that reader
 * off through two atomic flags while an exclusive task runs. configureHook starts both threads,
 * and stopThreads ends them through one stop flag that also cuts their pauses short.
 */
#include "control/bus/BusController.h"
#include "control/base/values/RobotStates.h"
#include "control/bus/ServoDiagnosticsReader.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "busdevice/control/BusControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/DataBlock.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

using v::busdevice::EcErrorDesp;
using v::busdevice::EcMaster;
using v::busdevice::EcSlave;
using v::busdevice::EcStack;

namespace {

// While a task of this kind runs in updateHook, the data record's powerOn is true.
constexpr TaskKind kPowerOnKind{TaskFamily::kPower, 1};
// The tasks that must not overlap a joint's periodic diagnostics reads: the
// brake, the firmware, the servo-parameter and the compensation-import
// sequences run their own mailbox steps on the drives.
constexpr TaskKind kExclusiveKinds[] = {{TaskFamily::kParam, 13}, {TaskFamily::kParam, 11}, {TaskFamily::kParam, 49},
                                        {TaskFamily::kParam, 50}, {TaskFamily::kParam, 74}, {TaskFamily::kParam, 75},
                                        {TaskFamily::kParam, 86}};

// Names the internal tasks are registered under in the task factory.
constexpr const char* kDisableTaskName = "disable";
constexpr const char* kPowerOffTaskName = "powerOff";

// What a new bus error record leads to, by its kind; kinds not listed do
// nothing at all.
struct KindRule {
    std::uint32_t kind;
    spdlog::level::level_enum level;
    bool onlyWhilePowered;  // only in Disable or Enable, and not while isolated
    bool stopsTheArm;       // error record, disable, power off
    bool marksTheBus;       // communication-error flag, lost-slave search, dump
};
// A communication error outside Disable and Enable, or under isolation, is dropped without even a
// log line; a bus fault is acted on in every robot state.
constexpr KindRule kKindRules[] = {
    {BusController::kInformation, spdlog::level::info, false, false, false},
    {BusController::kWarning, spdlog::level::warn, false, false, false},
    {BusController::kCommunicationError, spdlog::level::err, true, true, true},
    {BusController::kBusFault, spdlog::level::err, false, true, false},
};

// ESC error counters written with the bus diagnostics, in order.
struct EscCounter {
    std::uint16_t reg;
    // Must take exactly one int: the counter is read as a single byte and passed as 0 to 255.
    const char* format;
};
constexpr EscCounter kEscCounters[] = {
    {0x300, "Port 0 Invalid Frame CRC Error(0x300) : %d"},
    {0x301, "Port 0 Rx Error(0x301) : %d"},
    {0x310, "Port 0 Loss Link(0x310) : %d"},
    {0x308, "Port 0 Forwarded Rx Error(0x308) : %d"},
    {0x302, "Port 1 Invalid Frame CRC Error(0x302) : %d"},
    {0x303, "Port 1 Rx Error(0x303) : %d"},
    {0x311, "Port 1 Loss Link(0x311) : %d"},
    {0x309, "Port 1 Forwarded Rx Error(0x309) : %d"},
};

// Called from the constructor, before the diagnostics thread that is handed these triggers exists,
// so no lock is needed.
void primeTrigger(EdgeTrigger<int>& trigger) {
    trigger.mode = EdgeTrigger<int>::kRising;
    trigger.rise_confirmations = 1;
    trigger.fall_confirmations = 1;
    trigger.rise_count = 0;
    trigger.fall_count = 0;
    trigger.last = 0;
}

bool isSafetyBoard(v::busdevice::NameMapDriver::DeviceType type) {
    using v::busdevice::NameMapDriver;
    return type == NameMapDriver::SafetyBoardType || type == NameMapDriver::SafetyBoard5in1Type ||
           type == NameMapDriver::ReduceBoardType;
}

// Formats into a fixed buffer (cut at its size) and logs at info level.
template <std::size_t N, class... Args>
void infoLine(spdlog::logger& log, const char* format, Args... args) {
    // At most N - 1 characters survive, 255 for kTextBytes. The format is checked only at run
    // time, so callers cast their arguments to the type each conversion expects.
    char buffer[N];
    std::snprintf(buffer, sizeof buffer, format, args...);
    // Passed as an argument, not as the format, so braces in the text are not read as
    // placeholders.
    log.info("{}", static_cast<const char*>(buffer));
}

void writeHistoryRows(spdlog::logger& log, const BusController::History& history) {
    // Spares the formatting of all rows when info lines would be discarded.
    if (!log.should_log(spdlog::level::info)) return;
    for (std::size_t k = 0; k < EcMaster::kHistoryRows; ++k) {
        const int* r = history[k];
        // Ten columns are read by fixed index, so kHistoryDepth must not fall below ten.
        infoLine<BusController::kTextBytes>(log, "slave_id : %u; slavestate : %u,%u,%u,%u,%u,%u,%u,%u,%u,%u",
                                            static_cast<unsigned>(k), static_cast<unsigned>(r[0]),
                                            static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]),
                                            static_cast<unsigned>(r[3]), static_cast<unsigned>(r[4]),
                                            static_cast<unsigned>(r[5]), static_cast<unsigned>(r[6]),
                                            static_cast<unsigned>(r[7]), static_cast<unsigned>(r[8]),
                                            static_cast<unsigned>(r[9]));
    }
}

}  // namespace

// spdlog::get returns null when no logger of this name is registered, which is why each use of
// logger checks it first.
BusController::BusController(const std::string& name)
    : RTT::TaskContext(name, Stopped), logger(spdlog::get("ec_logger")) {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kBusController)) registerType(kind.main(), kind.sub);
    provides("EcControl")->addOperation("rt4ms_read", &BusController::rt4msRead, this, RTT::ClientThread);
    provides("EcControl")->addOperation("rt4ms_write", &BusController::rt4msWrite, this, RTT::ClientThread);
    for (EdgeTrigger<int>& t : servo_error_triggers) primeTrigger(t);
}

BusController::~BusController() {
    // updateHook has to end before the members it uses are destroyed, and a std::thread still
    // joinable at destruction would terminate the process. The threads call the virtual pause,
    // submit and stepStateManager, so a subclass overriding them must call stopThreads in its own
    // destructor.
    stopActivity();
    stopThreads();
}

void BusController::rt4msRead() {
    if (EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire)) manager->rt4msRead();
}

void BusController::rt4msWrite() {
    if (EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire)) manager->rt4msWrite();
}

bool BusController::configureHook() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        // stopping never goes back to false, so configuring fails for good once stopThreads has
        // run.
        if (stopping) return false;
    }
    // A second configure keeps the threads already running.
    if (!bus_thread.joinable()) bus_thread = std::thread([this] { excuteOneCycle(); });
    if (!sdo_thread.joinable()) sdo_thread = std::thread([this] { sdo_read(); });
    return true;
}

// Must not be called from either of the two threads, since a thread cannot join itself.
void BusController::stopThreads() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        stopping = true;
    }
    // Has to come before the joins: the bus thread leaves its loop only when pause returns false.
    // The joinable checks below make a second call harmless.
    stop_flag.request();
    if (bus_thread.joinable()) bus_thread.join();
    if (sdo_thread.joinable()) sdo_thread.join();
}

bool BusController::pause(std::uint32_t ms) {
    return RTT::os::Clock::sleepFor(static_cast<RTT::os::Nanos>(ms) * RTT::os::kNanosPerMilli, &stop_flag);
}

void BusController::submit(const char* taskName) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(taskName);
    if (!task) {
        // An unknown name is only logged; the reaction that asked for the task carries on with its
        // next step.
        logNotAvailable(std::string("BusController task \"") + taskName + "\"");
        return;
    }
    (void)RobotService::call(task, Task::Internal, -1, -1);
}

// ---------------------------------------------------------------------------
// Bus thread

void BusController::stepStateManager(EcErrorDesp& record) {
    EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire);
    // Without a manager the record stays as the caller zeroed it and the history keeps its old
    // states.
    if (!manager) return;
    // The step comes first so that the record and the slave states read after it belong to the
    // same step.
    manager->ecStateMachine();
    manager->getEcErrorDesp(record);
    manager->master().getSlavesMsg(slave_state_history);
}

// The record fetched here is not judged until the first busPass, one pause later.
void BusController::firstStep(EcErrorDesp& record) {
    record = EcErrorDesp{};
    stepStateManager(record);
}

void BusController::excuteOneCycle() {
    // Lives across passes: each pass judges the record that the one before it fetched, so a
    // reaction starts about 4 ms after the step that reported the error.
    EcErrorDesp record;
    try {
        firstStep(record);
    } catch (const std::exception& e) {
        if (logger) logger->error("Bus thread: {}", e.what());
    }
    while (pause(kBusPassMs)) {
        // The thread has no error path of its own: a failed step or reaction
        // is logged and the next pass starts over with a fresh record.
        try {
            busPass(record);
        } catch (const std::exception& e) {
            if (logger) logger->error("Bus thread: {}", e.what());
            record = EcErrorDesp{};
        }
    }
}

void BusController::busPass(EcErrorDesp& record) {
    // Every change against the last handled code is handled: a code that
    // replaces the handled one in the very next pass is a new record too
    // (taken as an edge of "differs from the last handled", it was never
    // handled unless the old code came back first).
    if (record.code != last_error_id) {
        // For example 0x1300200F shifted by 12 bits is 0x13002, and its lowest four bits give 2, a
        // communication error. The reaction runs on this thread, so the state manager is not
        // stepped until it returns.
        react(record, (record.code >> 12) & 0xFu);
        // Set only after react returns, so a code whose reaction threw still counts as unhandled.
        last_error_id = record.code;
    }

    // Zeroed first so that nothing of the handled record remains if the step fills in only part of
    // it, or none.
    record = EcErrorDesp{};
    stepStateManager(record);

    // The reaction's own pass counts as 1, so the dump comes four passes later, about 16 ms. With
    // ten states kept per slave it then shows about five steps from before the reaction and five
    // from after it.
    if (dump_scheduled && ++dump_tails >= kDumpAtTail) {
        if (logger) writeHistoryRows(*logger, slave_state_history);
        dump_scheduled = false;
        dump_tails = 0;
    }
}

void BusController::react(const EcErrorDesp& record, std::uint32_t kind) {
    const KindRule* rule = nullptr;
    for (const KindRule& r : kKindRules)
        if (r.kind == kind) rule = &r;
    // Kinds 4 to 15 have no rule and end here without a log line, though busPass still remembers
    // their code.
    if (!rule) return;

    if (rule->onlyWhilePowered) {
        // Loaded once so that both comparisons judge the same state, even if another thread
        // changes it in between.
        const int state = GlobalValue::s_state_robot.load();
        if ((state != robot_state::kDisable && state != robot_state::kEnable) ||
            GlobalValue::s_servo_error_isolation.load())
            return;
    }
    if (!rule->stopsTheArm) {
        logRecord(rule->level, record);
        return;
    }
    if (rule->marksTheBus) GlobalValue::s_find_communication_error = true;
    stopTheMove();
    writeBusSlaveInfo();
    logRecord(rule->level, record);
    raiseCommunicationError(record);
    disableAndPowerOff(record, rule->marksTheBus);
    // Counted from this pass's own tail; a dump already due keeps its count.
    if (rule->marksTheBus) dump_scheduled = true;
}

void BusController::stopTheMove() {
    // A drive that is off the bus no longer follows its set-points: a move
    // under way ends at once in error on a category-1 stop, before the
    // diagnostics (register reads that wait for slaves that no longer
    // answer) and the disable, which can take seconds; otherwise it would
    // run on and be reported finished short of its target.
    if (GlobalValue::s_state_robot.load() != robot_state::kEnable) return;
    // Cleared before the stop is raised: a thread that sees the new request must not find the
    // completion of an earlier stop still standing.
    GlobalValue::s_safety_stop1_finish = false;
    GlobalValue::s_safety_stop1 = true;
}

// Submitting does not wait for the task, so the pauses are what separates disable from power off:
// about 1000 ms, or 1200 ms plus the search for a lost slave. If the threads are stopped during a
// pause, power off is not submitted.
void BusController::disableAndPowerOff(const EcErrorDesp& record, bool searchLostSlave) {
    submit(kDisableTaskName);
    if (searchLostSlave && record.code == kSlaveLostCode) {
        // The slave states are read only after this delay, not at the moment the error was
        // reported.
        if (!pause(kLostSlaveSearchDelayMs)) return;
        std::vector<EcSlave*> slaves;
        if (EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire))
            slaves = manager->master().getSlaveList();
        // 0 means every slave is in Op, or the list is empty for want of a manager; no second
        // error is raised then.
        if (const int position = firstSlaveNotInOp(slaves)) {
            char message[kTextBytes];
            std::snprintf(message, sizeof message, "%s :%d %s", Globalization::T("slave").c_str(), position,
                          Globalization::T("lost").c_str());
            RCError(0, kErrorCategory, kErrorNumber, message, "", RCError::PAUSE, true, false, "", 0, false);
        }
    }
    if (!pause(kPowerOffDelayMs)) return;
    submit(kPowerOffTaskName);
}

void BusController::raiseCommunicationError(const EcErrorDesp& record) {
    char codeText[kCodeTextBytes];
    // Code 0x1300200F with sub-code 5 gives "code:0x1300200F-0x5". With eight digits in both
    // numbers the text has 26 characters, so it fits kCodeTextBytes with its terminator.
    std::snprintf(codeText, sizeof codeText, "code:0x%X-0x%X", record.code, record.subCode);
    char detail[kTextBytes];
    // Both parts go through the translation separately; a longer result is cut at 255 characters.
    std::snprintf(detail, sizeof detail, "%s, %s", Globalization::T(record.title).c_str(),
                  Globalization::T(codeText).c_str());
    RCError(0, kErrorCategory, kErrorNumber, Globalization::T("Communication error").c_str(), detail, RCError::STOP,
            true, false, Globalization::T("Please export logs and contact after-sales engineers").c_str(), 0, true);
}

// The level is a plain int in the signature because the header only forward-declares the spdlog
// logger; the cast restores it.
void BusController::logRecord(int level, const EcErrorDesp& record) {
    const auto lvl = static_cast<spdlog::level::level_enum>(level);
    if (!logger || !logger->should_log(lvl)) return;
    // The code is padded with spaces to eight places, so 0x2001 appears as "0x    2001". Title and
    // description must be null-terminated, as they are passed as C strings.
    logger->log(lvl, "0x{0:8X}:  {1:s}  {2:s}", record.code, static_cast<const char*>(record.title),
                static_cast<const char*>(record.description));
}

int BusController::firstSlaveNotInOp(const std::vector<EcSlave*>& slaves) {
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        // Starts as unknown, so a null entry counts as not in Op. States 8, 8, 4 return 3.
        v::busdevice::EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
        if (slaves[i]) slaves[i]->getEcState(state);
        if (static_cast<int>(state) != kSlaveOp) return static_cast<int>(i) + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Diagnostics

void BusController::writeBusSlaveInfo() {
    // Fills the member list without a lock, so it belongs on the bus thread. It can block for
    // long: eight register reads per slave, each with a 1000 ms timeout, make up to 8 s for one
    // slave that does not answer.
    if (!logger) return;
    spdlog::logger& log = *logger;
    EcStack* stack = EcStack::get(EcStack::kMasterInstance);

    // Zeroed so that the frame counts print as 0 when there is no stack; a 0 in the log is
    // therefore not proof of a reading.
    v::busdevice::EC_T_MASTER_INFO info{};
    if (stack) (void)stack->emGetMasterInfo(info);
    infoLine<kTextBytes>(log, "RXFrames : %u", info.rxFrames);
    infoLine<kTextBytes>(log, "TXFrames : %u", info.txFrames);
    infoLine<kTextBytes>(log, "LostFrames : %u", info.lostFrames);

    if (EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire))
        manager->master().getBusSlaveInfo(bus_slave_info);
    else
        bus_slave_info.clear();

    for (std::size_t i = 0; i < bus_slave_info.size(); ++i) {
        const v::busdevice::EC_T_BUS_SLAVE_INFO& s = bus_slave_info[i];
        infoLine<kTextBytes>(log, "Slave %i bus slave info:", static_cast<int>(i));
        infoLine<kTextBytes>(log, "The slave\u2019s ID to bind bus slave and config slave information : 0x%08X",
                             s.slaveId);
        // Auto-increment addresses count down from 0 along the bus, so the negated 16-bit value is
        // the slave's position: 0xFFFF prints as 0x0001.
        infoLine<kTextBytes>(log, "The slave's auto increment address : 0x%04x",
                             static_cast<unsigned>(static_cast<std::uint16_t>(-s.autoIncAddr)));
        infoLine<kTextBytes>(log, "AL status : %u", static_cast<unsigned>(s.alStatus));
        infoLine<kTextBytes>(log, "AL status code : %u", static_cast<unsigned>(s.alStatusCode));
        for (const EscCounter& c : kEscCounters) {
            // Reset for each counter, so a read that delivers nothing logs 0 and not the value of
            // the register before.
            std::uint8_t value = 0;
            if (stack) (void)stack->emReadSlaveRegister(false, s.autoIncAddr, c.reg, &value, 1, kRegisterTimeoutMs);
            infoLine<kTextBytes>(log, c.format, static_cast<int>(value));
        }
    }
}

// Writes the same rows as the scheduled dump, at once. The history has no lock, so this must not
// run while the bus thread is updating it.
void BusController::writeBusSlaveWKC() {
    if (logger) writeHistoryRows(*logger, slave_state_history);
}

int BusController::PrintMacAddress() {
    std::uint8_t mac[6] = {};
    EcStack* stack = EcStack::get(EcStack::kMasterInstance);
    // A missing stack is treated like a failed query and logged as an error. The method returns 0
    // either way, so callers learn of a failure only from the log.
    const std::uint32_t result = stack ? stack->emGetSrcMacAddress(mac) : v::busdevice::ecresult::kGenericError;
    if (!logger) return 0;
    if (result != v::busdevice::ecresult::kOk) {
        logger->error("Error: Cannot get MAC address! (Result = {0:#10X})", result);
    } else {
        logger->info("EtherCAT network adapter MAC: {0:02x}-{1:02x}-{2:02x}-{3:02x}-{4:02x}-{5:02x}", mac[0], mac[1],
                     mac[2], mac[3], mac[4], mac[5]);
    }
    return 0;
}

void BusController::sdo_read() {
    copyHardwareFlag();
    ServoDiagnosticsReader::Environment env;
    // Binds the reader's waits to this object's stop flag, so stopThreads also ends a pause inside
    // a pass.
    env.pause = [this](std::uint32_t ms) { return pause(ms); };
    // The two flags are atomics and cannot be copied, so the reader shares this object's own. The
    // object must outlive the loop, which the join in stopThreads ensures.
    ServoDiagnosticsReader reader(servo_error_triggers, exclusive_task_pending, sdo_busy, std::move(env));
    while (reader.pass()) {
    }
}

void BusController::copyHardwareFlag() {
    // With no manager the flag keeps its last value.
    if (EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire)) {
        // The master's flag is also set over its own simulated stack; only a
        // bound hardware stack is real hardware.
        const EcMaster& master = manager->master();
        GlobalValue::s_use_hardware = master.isHardware() && master.simulatedStack() == nullptr;
    }
}

// ---------------------------------------------------------------------------
// Handler period

EcSlave* BusController::firstSafetyBoardSlave(const v::busdevice::BusControl& bus) {
    // Without a safety control the result is null, even if a board of a matching type is on the
    // bus.
    if (bus.safety_controls.empty()) return nullptr;
    for (EcSlave* slave : bus.slaves)
        if (slave && isSafetyBoard(slave->getEcSlaveType())) return slave;
    return nullptr;
}

void BusController::readSafetyStateWhileStopped() {
    EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire);
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    // In any other bus state safetyState is left alone here.
    if (!manager || !safety || manager->getCurrentState() != kEcStopped) return;
    EcSlave* board = firstSafetyBoardSlave(*bus);
    if (!board || !board->getDeviceBinding()) return;
    // Seeded with the current value, so a read that leaves it untouched writes the same state
    // back.
    auto state = static_cast<v::busdevice::SafetyControl::SafetyState>(GlobalValue::s_data_robot.safetyState);
    (void)safety->getSafetyStateBySdo(state);
    GlobalValue::s_data_robot.safetyState = state;
}

void BusController::updateHook() {
    // Repeated every period, because the manager may be published after the diagnostics thread
    // made its single copy.
    copyHardwareFlag();

    std::shared_ptr<Task> task;
    takeTask(task);
    try {
        if (task) {
            const int32_t mainType = task->getMainTaskType();
            const int32_t subType = task->getSubtaskType();
            // Raised before run so that observers see the power-on while it is under way;
            // ClearFlags lowers it again.
            if (kPowerOnKind.is(mainType, subType)) GlobalValue::s_data_robot.powerOn = true;
            // The flag goes up before sdo_busy is looked at. In the other order the reader could
            // begin a read between the look and the flag.
            for (TaskKind kind : kExclusiveKinds)
                if (kind.is(mainType, subType)) exclusive_task_pending = true;
            // Only an exclusive task waits here. For other kinds the pending flag is down and the
            // loop ends at once, even during a diagnostics read.
            while (sdo_busy.load() && exclusive_task_pending.load())
                RTT::os::Clock::sleepFor(static_cast<RTT::os::Nanos>(kExclusiveWaitMs) * RTT::os::kNanosPerMilli);
            // Cleared on every way out, a throwing task included: a flag left
            // up would report a power-on for ever and hold the diagnostics
            // reader back.
            struct ClearFlags {
                std::atomic<bool>& exclusive;
                ~ClearFlags() {
                    GlobalValue::s_data_robot.powerOn = false;
                    exclusive = false;
                }
            } clear{exclusive_task_pending};
            // Runs on the component's own activity, so a long task delays the next one and the
            // safety state read below.
            task->run(nullptr);
        }
        // Runs after the flags are cleared, and also in periods without a task. An exception here
        // reaches the same handlers as one from the task, and their isEnded check keeps the result
        // of a task that has already ended.
        readSafetyStateWhileStopped();
    } catch (const std::exception& e) {
        if (logger) logger->error("BusController: {}", e.what());
        // A blocking submitter must not wait for ever for a task that threw.
        if (task && !task->isEnded()) task->setToEnd(Task::Error);
    } catch (...) {
        // Catches what does not derive from std::exception, so that such a task is also ended in
        // error and its submitter released.
        if (logger) logger->error("BusController: unknown exception");
        if (task && !task->isEnded()) task->setToEnd(Task::Error);
    }
}

}  // namespace rc::control
