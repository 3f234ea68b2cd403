/*
 * Runs the status cycle: it takes the peer's published block and some live flags into the shared
 * snapshot, then derives run times, channel outputs, log texts and events from it. Edge detectors
 * and counters kept between cycles turn lasting levels into single pause, resume, stop or
 * hand-teach tasks, which go to RobotService. The steps build on each other's results, so their
 * order in the cycle matters. A second thread, started by the constructor, saves slow documents
 * beside the cycle and must end before the members go.
 */
#include "control/info/InfoReader.h"

#include <spdlog/spdlog.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/EventManagement.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Variable.h"
#include "control/info/DiagnosisLog.h"
#include "control/info/InfoLinks.h"
#include "control/info/SlowStatusDocuments.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusPublication.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/force/HandTeachTasks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTeachTask.h"
#include "rtt/Clock.h"

namespace rc::control {

std::tm InfoReader::s_local_time{};
// The smallest time equals no real clock reading, so the first pass through timeOfDay() converts.
std::time_t InfoReader::s_local_wall = std::numeric_limits<std::time_t>::min();
std::shared_ptr<DiagnosisLog> InfoReader::s_diagnosis_log;

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kNanosPerMilli = 1000000;

// The seconds are widened before the multiplication, so the product is 64-bit: 2 s and 5 ns give
// 2000000005.
std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec; }

// Copies one live element into the snapshot, each side read or written whole.
template <typename T, std::size_t N>
void mirror(std::array<T, N>& to, const std::array<T, N>& from, std::size_t count = N) {
    // A count above N is cut to N, so a large joint count cannot run past the array. Single
    // elements are whole, but the array is not copied as one unit: neighbours may stem from
    // different writes.
    for (std::size_t k = 0; k < std::min(count, N); ++k) relaxedStore(to[k], relaxedLoad(from[k]));
}

template <typename T>
void mirror(T& to, const T& from) {
    relaxedStore(to, relaxedLoad(from));
}

// The four state tables: the names of 0 to 15 where a state has one.
constexpr const char* kOperationModeNames[] = {"Manual", "Auto", "Remote"};
constexpr const char* kRobotStateNames[] = {"Start",    "Initialize", "Logout", "Login",
                                            "Poweroff", "Disable",    "Enable", "Update"};
constexpr const char* kProgramStateNames[] = {"Stopped", "Stopping", "Running", "Paused", "Pausing", "TaskRunning"};
constexpr const char* kSafetyStateNames[] = {"Init",  " ",     "Wait",  "Config", "Poweroff", "Run",
                                             "Recovery", "Stop2", "Stop1", "Stop0", "Model",   " ",
                                             "Reduce", "BooT",  "Fail",  "Armboot"};

// The state detectors start below every state, so the first tracking step
// logs the states the robot is in.
constexpr int kStateUnseen = -2;

}  // namespace

// Without documents from the caller the reader makes its own. slow_saver is built on the object
// slow_documents points to, so that pointer must be set before it.
InfoReader::InfoReader(const std::string& name, std::shared_ptr<SlowStatusSaver::Documents> documents)
    : RTT::TaskContext(name, Stopped),
      logger(spdlog::get("global_logger")),
      slow_documents(documents ? std::move(documents) : std::make_shared<SlowStatusDocuments>()),
      slow_saver(*slow_documents) {
    initStateMap();
    robot_state_drop.mode = EdgeTrigger<int>::kFalling;
    teach_button.mode = EdgeTrigger<int>::kBoth;
    teach_button.rise_confirmations = kTeachButtonConfirmations;
    teach_button.fall_confirmations = kTeachButtonConfirmations;
    program_start.mode = EdgeTrigger<int>::kRising;
    stop_event.mode = EdgeTrigger<int>::kBoth;
    for (EdgeTrigger<bool>& z : zones) z.mode = EdgeTrigger<bool>::kBoth;
    brake_test_due.mode = EdgeTrigger<bool>::kRising;
    ports()->addPort(robot_info_port);
    // A recorder that is already set is kept, so a further reader shares it instead of replacing
    // it.
    if (!diagnosisLog()) {
        setDiagnosisLog(std::make_shared<DiagnosisLog>());
        // Before the process's statics go (the rings the recorder drains
        // among them), the recorder's thread has ended.
        static std::once_flag release_at_exit;
        std::call_once(release_at_exit, [] { std::atexit(releaseDiagnosisLog); });
    }
    // Started last, because the thread uses slow_saver and slow_stop at once.
    slow_thread = std::thread([this] { slowThreadFun(); });
}

namespace {
// The handle's own lock: libstdc++'s atomic shared-pointer operations take
// mutexes from a pool that the real-time threads' loads share.
std::mutex& diagnosisLogMutex() {
    // The constructor reaches this mutex before it registers the exit handler, so the mutex still
    // exists when releaseDiagnosisLog() runs at exit.
    static std::mutex mu;
    return mu;
}
}  // namespace

std::shared_ptr<DiagnosisLog> InfoReader::diagnosisLog() {
    // The returned copy is made before the lock is released. It keeps the recorder alive for the
    // caller even if setDiagnosisLog() swaps it out right afterwards.
    std::lock_guard<std::mutex> lock(diagnosisLogMutex());
    return s_diagnosis_log;
}

void InfoReader::setDiagnosisLog(std::shared_ptr<DiagnosisLog> recorder) {
    {
        std::lock_guard<std::mutex> lock(diagnosisLogMutex());
        s_diagnosis_log.swap(recorder);
    }
    // The old recorder (its thread joined by its destructor) goes here,
    // outside the lock, unless a reader still holds it.
}

void InfoReader::releaseDiagnosisLog() { setDiagnosisLog(nullptr); }

// The request ends the thread's sleep; the join then waits for a save that is already under way.
// The joinable test lets the destructor call this again after an earlier stop.
void InfoReader::stopSlowThread() {
    slow_stop.request();
    if (slow_thread.joinable()) slow_thread.join();
}

InfoReader::~InfoReader() {
    // No cycle and no save may run while the members go.
    stopSlowThread();
    stopActivity();
    // The port is a member, while the list it was added to belongs to the base class and outlives
    // it, so it is taken off the list first.
    ports()->removePort(kPortName);
}

bool InfoReader::configureHook() {
    s_data_block.lastError = RCError();
    policy = RTT::ConnPolicy();
    // A data connection holds just the newest block, so a late cycle skips older blocks instead of
    // working through a queue.
    policy.type = RTT::ConnPolicy::DATA;
    // A missing peer or port does not fail the configuration. The input port then stays
    // unconnected, delivers no data, and readRobotInfo() leaves the snapshot as it is.
    if (RTT::TaskContext* peer = getPeer(kCyclePeer)) {
        if (RTT::base::PortInterface* out = peer->ports()->getPort(kPortName)) robot_info_port.connectTo(out, policy);
    }
    profinet_update.configure();
    ethernet_update.configure();
    operation_mode_change.mode = EdgeTrigger<int>::kBoth;
    // The operation mode detector is not primed with the unseen state like these three: an edge on
    // it does more than log, it submits a pause.
    for (EdgeTrigger<int>* d : {&robot_state_change, &program_state_change, &safety_state_change}) {
        d->mode = EdgeTrigger<int>::kBoth;
        (*d)(kStateUnseen);
    }
    slow_saver.configure();
    return true;
}

void InfoReader::updateHook() {
    // Both marks are set on each update, so the running mark that stopHook() clears comes back
    // with the first cycle after a restart.
    StatusPublication::setPublisherThread(true);
    StatusPublication::setPublisherRunning(true);
    cycle();
}

void InfoReader::stopHook() { StatusPublication::setPublisherRunning(false); }

void InfoReader::cycle() {
    // The gate reads the live state, not the snapshot's, because the snapshot is refreshed by
    // readRobotInfo() inside the gate and could not open it. Within the gate the base values must
    // come before the counters that add to them, the counters before the brake check that reads
    // their total, and the port read before the steps that judge program, robot and safety states.
    // Errors, the teach button and events are handled even while the gate is closed.
    if (GlobalValue::s_state_robot.load() > kRobotInitialize) {
        baseValuesOnce();
        runTimeCounters();
        brakeTestReminder();
        powerOnWatch();
        timeOfDay();
        readRobotInfo();
        mirrorLiveFlags();
        doFunctionIOUpdate();
        doRegisterUpdata();
        stateChange();
        copyFunDigitalOutput();
        programRunTimer();
        robotStateDrop();
        doProfinetUpdate();
        doEthernetUpdate();
        safeStop2Resume();
        interferenceZones();
    }
    doErrorUpdate();
    teachButton();
    doEvent();
    robotEvents();
    syncMoveClientState();
    srciExchange();
}

// ---- seams -----------------------------------------------------------------

void InfoReader::submit(std::shared_ptr<Task> task) { RobotService::call(std::move(task), Task::Internal, -1, -1); }

std::int64_t InfoReader::nowNs() const { return RTT::os::Clock::now(); }

// A missing bus or safety board counts as power off, which makes powerOnWatch() start its count
// again.
int InfoReader::safetyPowerStatus() const {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    return safety ? safety->getSafetyPowerStatusByPdo() : 0;
}

// Unlike submit(), which marks tasks as internal with index -1, this passes on the source and
// index of the channel that asked.
void InfoReader::submitTask(std::shared_ptr<Task> task, Task::SourceFrom source, int index) {
    RobotService::call(std::move(task), source, -1, index);
}

bool InfoReader::profinetConnected() { return GlobalValue::s_profinet_connected.load(); }
bool InfoReader::ethernetConnected() { return GlobalValue::s_ethernet_connected.load(); }

void InfoReader::cloudLog(const char* text, int type) {
    // The pointer is loaded once, so the object tested is the object called even if the link is
    // withdrawn in between.
    if (CloudLogSink* sink = InfoLinks::s_cloud_log.load()) sink->addLogMsg(text, type);
}

void InfoReader::diagnosisDump() {
    // The local handle keeps the recorder alive for the whole write, even if another thread
    // replaces it meanwhile.
    if (std::shared_ptr<DiagnosisLog> recorder = diagnosisLog()) recorder->writeDiagnosisLog();
}

void InfoReader::submitPause() { submit(std::make_shared<PauseTask>()); }

// This reader sees the change some time after the arm cycle did, and a move
// may have been listed in between by someone who saw the new mode: the pause
// is for the tasks listed up to the change only.
void InfoReader::submitModeChangePause() {
    auto pause = std::make_shared<PauseTask>();
    pause->listedUpTo = GlobalValue::s_mode_change_listed.load();
    submit(std::move(pause));
}
void InfoReader::submitResume() { submit(std::make_shared<ResumeTask>()); }
void InfoReader::submitStop() { submit(std::make_shared<StopTask>()); }
void InfoReader::submitZoneStop() {
    auto stop = std::make_shared<StopTask>();
    stop->moveReason = MoveTaskRun::kStoppedAtZoneEntry;
    submit(std::move(stop));
}

void InfoReader::raiseZoneRecord(std::size_t zone, bool stopped) {
    // The name as the project settings hold it; the model's copy belongs to
    // the arm cycle.
    std::string name;
    if (const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting()) {
        ProjectSetting::Zones table;
        setting->getInterferenceZoneParam(table);
        // The name stays empty without project settings or when the table is shorter, and the text
        // then ends after the number. Zones count from 0 here and from 1 in the text: zone 2 named
        // "Press" gives, untranslated, "Program paused in zone 3 (Press)".
        if (zone < table.size()) name = table[zone].name;
    }
    const std::string title = Globalization::T("Interference zone entered");
    const std::string detail = Globalization::T(stopped ? "Motion stopped in zone" : "Program paused in zone") + " " +
                               std::to_string(zone + 1) + (name.empty() ? "" : " (" + name + ")");
    RCError(0, kZoneCategory, kZoneNumber, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
}

void InfoReader::raiseReminder(std::uint32_t category, const char* title) {
    const std::string text = Globalization::T(title);
    RCError(0, category, kReminderNumber, text.c_str(), "", RCError::NONE, true, false, "", 0, false);
}

// ---- steps -----------------------------------------------------------------

void InfoReader::baseValuesOnce() {
    // The base may be taken just once, because runTimeCounters() writes its sum back into the same
    // total. With a history of 1000 s and a run time of 50 s the total is 1050; taking that as the
    // base would make the next total 1100. The flag is set before the lookups, so a missing time
    // record is not asked for again and the total already in the snapshot serves as base.
    if (base_values_taken) return;
    base_values_taken = true;
    // The total run time the start-up's document load read from the time
    // record.
    const auto fs = FileSystem::getInstance();
    if (const std::shared_ptr<TimeRecord> record = fs->getTimeRecord()) {
        const std::int64_t loaded = record->getDeviceRunTimeAll();
        relaxedStore(s_data_block.totalRunTime, loaded);
    }
    // time_temp is the total at the last brake check. Starting it at the loaded total puts the
    // first check one interval after the start.
    time_temp = history_all = relaxedLoad(s_data_block.totalRunTime);
    if (const std::shared_ptr<ProjectSetting> setting = fs->getProjectSetting())
        brake_cycle = static_cast<std::int64_t>(setting->getBrakeTestConfigParam().test_cycle) * kSecondsPerDay;
}

void InfoReader::runTimeCounters() {
    // The run time is computed from the start time on each pass, not counted up, so late or
    // skipped cycles lose nothing. Part seconds are cut off: 1.9 s counts as 1. s_start must come
    // from the same clock as nowNs().
    const std::int64_t runTime = (nowNs() - nanos(GlobalValue::s_start)) / kNanosPerSecond;
    const std::int64_t total = history_all + runTime;
    relaxedStore(s_data_block.runTime, runTime);
    relaxedStore(s_data_block.totalRunTime, total);
    relaxedStore(GlobalValue::s_data_robot.runTime, runTime);
    relaxedStore(GlobalValue::s_data_robot.totalRunTime, total);
}

void InfoReader::brakeTestReminder() {
    const std::int64_t total = relaxedLoad(s_data_block.totalRunTime);
    // The limit is strict: a total exactly one interval past the last check still waits. Without
    // hardware neither the record nor the reminder is touched.
    if (!GlobalValue::s_use_hardware.load() || total - time_temp <= kBrakeCheckInterval) return;
    if (const std::shared_ptr<TimeRecord> record = FileSystem::getInstance()->getTimeRecord()) {
        brake_all_time = record->getBrakeTestTime();
        GlobalValue::s_brake_test_time = brake_all_time;
        record->recordDeviceRunTimeAll(static_cast<long>(total));
    }
    // Moves on even when there was no time record, so the next attempt comes an interval later and
    // not in the next cycle.
    time_temp = total;
    // A cycle of 0 switches the reminder off and the detector is not even fed. The reminder comes
    // on the rising edge alone: with a cycle of 2592000 s (30 days) a brake time of 2592001 s is
    // due, 2592000 s is not, and later checks stay silent until the time has dropped back to the
    // cycle or below.
    if (brake_cycle > 0 && brake_test_due(brake_cycle < brake_all_time) == EdgeTrigger<bool>::kRise)
        raiseReminder(kBrakeTestCategory, "Need to carry out brake test");
    syncFileSystems();
}

// Measures one unbroken stretch of safety power. Any cycle that reads status 0 forgets the start
// and re-arms the reminder, so each stretch is timed from its own first powered cycle.
void InfoReader::powerOnWatch() {
    if (safetyPowerStatus() == 0) {
        power_on_running = false;
        power_on_seconds = 0;
        sto_info = false;
        return;
    }
    const std::int64_t now = nowNs();
    if (!power_on_running) {
        power_on_start_ns = now;
        power_on_running = true;
    }
    power_on_seconds = (now - power_on_start_ns) / kNanosPerSecond;
    // sto_info limits the reminder to one per stretch; without it a new record would be raised in
    // each cycle after the limit.
    if (power_on_seconds > kPowerOnWarning && !sto_info) {
        raiseReminder(kPowerOnCategory,
                      "It has been running continuously for 90 days, it is recommended to perform a power-off "
                      "operation to ensure the normal emergency stop function");
        sto_info = true;
    }
}

void InfoReader::timeOfDay() {
    const std::time_t wall = std::time(nullptr);
    // The conversion takes the C library's time-zone lock and its rules on
    // every call; a second is a hundred passes, all of the same result.
    if (wall != s_local_wall) {
        localtime_r(&wall, &s_local_time);
        s_local_wall = wall;
    }
    // The target is static, so the pointer stays valid after this reader is gone. The fields
    // behind it are rewritten in place when the second changes.
    s_data_block.localTime = &s_local_time;
    relaxedStore(s_data_block.wallClockTime, static_cast<std::int64_t>(wall));
}

void InfoReader::readRobotInfo() {
    // The port holds at least the block this count names.
    const std::uint64_t published = StatusPublication::publishedCount();
    // With false, data already seen is not copied again, so receive_buffer changes only when a new
    // block arrives.
    const RTT::FlowStatus read = robot_info_port.read(receive_buffer, false);
    if (read == RTT::OldData) StatusPublication::snapshotRefreshed(published);  // it is the newest already
    if (read != RTT::NewData) return;
    {
        // The read went into a buffer of this reader, so the mutex is held for the copy alone. The
        // refresh is reported after it, when the snapshot is complete.
        std::lock_guard<std::mutex> lock(s_data_mutex);
        s_data_block.copyPublishedFrom(receive_buffer);
    }
    StatusPublication::snapshotRefreshed(published);
}

void InfoReader::mirrorLiveFlags() {
    DataBlock& live = GlobalValue::s_data_robot;
    DataBlock& snap = s_data_block;
    // These values come straight from the live record, so they are current even in a cycle in
    // which the port had no new block.
    mirror(snap.collisionDetected, live.collisionDetected);
    mirror(snap.collisionAxis, live.collisionAxis);
    mirror(snap.baseForceSensorConnected, live.baseForceSensorConnected);
    mirror(snap.baseForce, live.baseForce);
    mirror(snap.endForceSensorConnected, live.endForceSensorConnected);
    mirror(snap.endForceRaw, live.endForceRaw);
    mirror(snap.endForceBase, live.endForceBase);
    mirror(snap.endForceTool, live.endForceTool);
    const int joints = GlobalValue::s_joint_count.load();
    // Only the configured joints are copied. A joint count of 0 leaves the snapshot's brake states
    // untouched, and a negative one never reaches the cast to an unsigned size.
    if (joints > 0) mirror(snap.brakeState, live.brakeState, static_cast<std::size_t>(joints));
    mirror(snap.forceControlActive, live.forceControlActive);
}

void InfoReader::doFunctionIOUpdate() { function_io.pass(*this); }
void InfoReader::doRegisterUpdata() { function_registers.pass(*this); }
// The limits 3, 6 and 8 are the lengths of the name tables and 16 is that of the safety table.
// They keep the index inside each table, and a name added to a table enters its map only when its
// limit grows too.
void InfoReader::initStateMap() {
    for (int v = 0; v < 16; ++v) {
        if (v < 3) operation_mode_names.emplace(v, kOperationModeNames[v]);
        if (v < 6) program_state_names.emplace(v, kProgramStateNames[v]);
        if (v < 8) robot_state_names.emplace(v, kRobotStateNames[v]);
        safety_state_names.emplace(v, kSafetyStateNames[v]);
    }
}

std::string InfoReader::logStateChange(const char* pattern, const std::map<int, std::string>& names, int state) {
    const auto name = names.find(state);
    // A state without an entry gives an empty text and no log line. A table name of one space is
    // still an entry and is logged. The text is returned even without a logger, so the cloud can
    // still get it.
    if (name == names.end()) return {};
    std::string text = Globalization::T(pattern) + name->second;
    if (logger) logger->info("{}", text);
    return text;
}

// Each tracked change is logged, but a later one replaces the text kept for the cloud. If the
// operation mode and the safety state change in the same cycle, both are logged and the safety
// text is sent.
void InfoReader::stateChange() {
    const DataBlock& snap = s_data_block;
    std::string last;
    auto track = [&](EdgeTrigger<int>& detector, int state, const char* pattern,
                     const std::map<int, std::string>& names) {
        if (detector(state) == EdgeTrigger<int>::kNoEdge) return false;
        std::string text = logStateChange(pattern, names, state);
        // An unnamed state leaves the text of an earlier change in place.
        if (!text.empty()) last = std::move(text);
        return true;
    };
    // A change of operation mode pauses whatever ran at the change, named or not.
    if (track(operation_mode_change, relaxedLoad(snap.operationMode), "Operation mode changed:", operation_mode_names))
        submitModeChangePause();
    track(robot_state_change, relaxedLoad(snap.robotState), "Robot state changed:", robot_state_names);
    track(program_state_change, relaxedLoad(snap.programState), "Program state changed:", program_state_names);
    track(safety_state_change, relaxedLoad(snap.safetyState), "Safety state changed:", safety_state_names);
    // Only the cycle's last change reaches the cloud.
    if (!last.empty()) cloudLog(last.c_str(), 2);
}

void InfoReader::copyFunDigitalOutput() { mirror(s_data_block.funDigitalOutputs, s_fun_digital_output); }

// Adds up the running stretches of one program. Running from 0 to 5000 ms and then pausing puts
// 5000 into program_accumulated_ms; after a resume at 9000 the start is set anew, so at 10000 the
// result is 1000 + 5000 = 6000 ms.
void InfoReader::programRunTimer() {
    const bool active = relaxedLoad(s_data_block.programTaskActive);
    if (program_start(active ? 1 : 0) == EdgeTrigger<int>::kRise) {
        relaxedStore(s_data_block.programRunTime, std::int64_t{0});
        program_accumulated_ms = 0;
        program_restart = true;
        program_paused = false;
    }
    // After the program ends its last run time stays readable; the next start sets it to 0.
    if (!active) return;
    const int state = relaxedLoad(s_data_block.programState);
    if (state == kProgramRunning) {
        const std::int64_t now = nowNs();
        if (program_restart) {
            program_start_ns = now;
            program_restart = false;
        }
        program_paused = false;
        const std::int64_t ms = (now - program_start_ns) / kNanosPerMilli + program_accumulated_ms;
        relaxedStore(s_data_block.programRunTime, ms);
        relaxedStore(GlobalValue::s_data_robot.programRunTime, ms);
    } else if (state == kProgramPaused) {
        // Without this latch each paused cycle would add the stretch again. States between running
        // and paused do not update the shown time, but the stretch is measured up to the first
        // paused cycle, so they count: running to 5000 ms and pausing until 5200 adds 5200.
        if (!program_paused) {
            program_accumulated_ms += (nowNs() - program_start_ns) / kNanosPerMilli;
            program_paused = true;
        }
        program_restart = true;
    }
}

void InfoReader::robotStateDrop() {
    // The detector is fed whether or not a program runs, so a drop that came before a program
    // started is used up and does not pause it later. A fall from state 6 (Enable) to 5 (Disable)
    // is such a drop.
    const int edge = robot_state_drop(relaxedLoad(s_data_block.robotState));
    if (edge == EdgeTrigger<int>::kFall && relaxedLoad(s_data_block.programState) == kProgramRunning) submitPause();
}

void InfoReader::doProfinetUpdate() { profinet_update.cycle(); }
void InfoReader::doEthernetUpdate() { ethernet_update.cycle(); }

void InfoReader::safeStop2Resume() {
    const int program = relaxedLoad(s_data_block.programState);
    // The resume needs the conditions unbroken for the whole count: a lapse
    // (manual mode, a safety state other than run) starts it again, so a
    // paused program never resumes on a moment's return of the conditions.
    if (GlobalValue::s_ss2_pause.load() && program == kProgramPaused) {
        const int safety = relaxedLoad(s_data_block.safetyState);
        if ((safety == kSafetyRun || safety == kSafetyReduce) && relaxedLoad(s_data_block.operationMode) > 0) {
            // The test comes before the count, so the resume takes one good cycle more than the
            // limit: with a limit of 3, three cycles raise the timer to 3 and the fourth submits.
            if (ss2_resume_timer == kSs2ResumeCycles) {
                submitResume();
                // Cleared with the submit, so the cycles until the program leaves the paused state
                // do not ask again.
                GlobalValue::s_ss2_pause = false;
                ss2_resume_timer = 0;
            } else {
                ++ss2_resume_timer;
            }
        } else {
            ss2_resume_timer = 0;
        }
    } else {
        ss2_resume_timer = 0;
        // A stopped program gives up its pending resume, so a later program's pause does not
        // inherit it. In other states the flag stays, since it may be set before the pause is
        // complete.
        if (program == kProgramStopped) GlobalValue::s_ss2_pause = false;
    }
}

void InfoReader::interferenceZones() {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t i = 0; i < zones.size(); ++i) {
        // The null tests must come first in the chain. Without a model or state each zone counts
        // as left, and so does a zone that is switched off while the robot is inside.
        const bool inside = model != nullptr && state != nullptr && model->interferenceZones[i].active &&
                            relaxedLoad(state->interferenceZoneFlag[i]);
        // The edge is used up whatever the program state, so a zone entered while nothing runs
        // does not pause a program started inside it.
        const int edge = zones[i](inside);
        const int program = GlobalValue::s_state_program.load();
        if (edge == EdgeTrigger<bool>::kRise && program == kProgramRunning) {
            // Marks that a zone asked for the pause. While it is clear, leaving a zone does not
            // resume a paused program.
            interferer = true;
            submitPause();
            raiseZoneRecord(i, false);
        } else if (edge == EdgeTrigger<bool>::kRise && program == kProgramTaskRunning) {
            // A paused task would wait inside the zone for a fall that its
            // own pause keeps from coming: the zone ends it instead.
            submitZoneStop();
            raiseZoneRecord(i, true);
        } else if (edge == EdgeTrigger<bool>::kFall && program == kProgramPaused && interferer) {
            interferer = false;
            submitResume();
        }
    }
}

void InfoReader::doErrorUpdate() { ErrorDrain::drainOne(s_data_block.lastError, *this); }

void InfoReader::teachButton() {
    // While the flag is off the detector is not fed and keeps its last level.
    if (!GlobalValue::T_button.load()) return;
    // toolButtons[0] is the T button, as the bus cycle keeps it.
    const int edge = teach_button(relaxedLoad(GlobalValue::s_data_robot.toolButtons[0]) != 0 ? 1 : 0);
    if (edge == EdgeTrigger<int>::kRise) {
        if (GlobalValue::s_handteach_param.active_space == 1) {
            submit(SensorHandTeachTask::fromSettings(GlobalValue::s_handteach_param));
            return;
        }
        submit(std::make_shared<MoveTeachTask>());
    } else if (edge == EdgeTrigger<int>::kFall) {
        // Both kinds are named, because the press is not remembered by kind and active_space may
        // have changed before the release; the task started by the press is covered either way.
        auto stop = std::make_shared<SomeOneStopTask>();
        stop->filters.push_back(TaskFilter{kHandGuidingKind.sub, kHandGuidingKind.main(), -1});
        stop->filters.push_back(TaskFilter{kSensorHandTeachKind.sub, kSensorHandTeachKind.main(), -1});
        submit(std::move(stop));
    }
}

void InfoReader::doEvent() {
    const bool active = relaxedLoad(s_data_block.programTaskActive);
    EventManagement::getInstance()->samplePause(active);
    // Falls when the program task ends, so the event is pushed once per end and not in each idle
    // cycle.
    if (stop_event(active ? 1 : 0) == EdgeTrigger<int>::kFall) EventManagement::getInstance()->pushEvent("STOPPED");
}

void InfoReader::robotEvents() { RobotEventManagement::getInstance()->doRobotEvents(); }

void InfoReader::syncMoveClientState() {
    // The result is built locally and stored once, so other threads see no brief false while the
    // socket is being looked up. An inactive sync move, another role or an empty link all give
    // false.
    bool connected = false;
    if (GlobalValue::s_sync_move_active.load() && GlobalValue::s_sync_move_role.load() == 1) {
        if (TransportLookup* transports = InfoLinks::s_transports.load())
            connected = transports->socketConnected(kSyncMoveSocket);
    }
    GlobalValue::s_sync_move_client = connected;
}

void InfoReader::srciExchange() {
    SrciServerLink* srci = InfoLinks::s_srci.load();
    // While a condition fails, both telegram buffers keep their content, and the next step
    // continues from the last answer.
    if (srci == nullptr || !InterfaceValues::s_profinet_connected.load() ||
        GlobalValue::s_state_robot.load() <= kRobotLogin) {
        return;
    }
    srci->received(srci_receive);
    srci->step(srci_receive, srci_send);
    srci->send(srci_send);
}

void InfoReader::slowThreadFun() {
    pthread_setname_np(pthread_self(), "info_slow");
    // Covers a stop requested before the thread first ran, so that no save begins.
    if (slow_stop.requested()) return;
    for (;;) {
        slow_saver.beforeSleep(relaxedLoad(s_data_block.robotState));
        // A stop during the sleep returns here without afterSleep(), which keeps the shutdown from
        // waiting for another round of work.
        if (!RTT::os::Clock::sleepFor(kSlowPeriod, &slow_stop)) return;
        slow_saver.afterSleep();
    }
}

}  // namespace rc::control
