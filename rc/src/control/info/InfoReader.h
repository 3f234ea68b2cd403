#pragma once
// The status publisher: the component "info_reader" that turns the arm
// cycle's 4 ms output into the process-wide status snapshot every 10 ms and
// acts on what it shows. The cycle order is the code (cycle()): while the
// robot is past Initialize, the run-time counters, the brake-test and 90-day
// reminders, the time of day, the copy of the newest "Robot_Info" sample
// into the snapshot, the mirrored live flags, the function I/O and register
// steps, the program run timer, the pause on a robot-state drop, the
// field-bus images, the safe-stop-2 resume and the interference-zone pause,
// stop and resume; then, always, the error drain, the T button, the program
// events, the event rules, the sync-move client state and the SRCI
// exchange. Steps whose subsystems are not built yet are empty members
// that say so once, at configuration.
// A second, ordinary thread (slowThreadFun) saves documents, which never
// happens in the cycle: the info record on a robot-state fall, the
// project's variables, the time record and the info record every 10.1 s.
//
// Threading: cycle() runs on the component's own activity (SCHED_OTHER,
// priority 0, 10 ms; not real time). The snapshot mutex is held only around
// the one copy of the published block; every other snapshot field is written
// as a single field without it. The arm cycle never waits for this
// component: "Robot_Info" is a newest-value data connection.
// Every task it submits goes through RobotService::call without being
// waited for: its own reactions with source internal, no device and no
// index (the PROFINET connection-loss reaction too); the function inputs'
// with source 10 and the function registers' with source 11, each with the
// channel (from 1); the PROFINET output commands with source 4.
// Ownership: created, peered, configured, started and stopped by the
// start-up; the snapshot storage is StatusSnapshot's (model/), reached here
// under the names its readers know.
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/base/EdgeTrigger.h"
#include "control/base/values/ProgramValues.h"
#include "control/base/mpmc_bounded_queue.h"
#include "control/cycle/InfoData.h"
#include "control/info/ErrorDrain.h"
#include "control/info/EthernetImage.h"
#include "control/info/EthernetUpdate.h"
#include "control/info/FunctionIO.h"
#include "control/info/FunctionRegisters.h"
#include "control/info/InfoLinks.h"
#include "control/info/ProfinetImage.h"
#include "control/info/ProfinetUpdate.h"
#include "control/info/SlowStatusSaver.h"
#include "control/model/DataBlock.h"
#include "control/model/InterferenceZone.h"
#include "control/model/PowerSpyValue.h"
#include "control/model/StatusSnapshot.h"
#include "rtt/Clock.h"
#include "rtt/Port.h"
#include "rtt/TaskContext.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class DiagnosisLog;
class Task;

class InfoReader : public RTT::TaskContext, protected ErrorReactions, protected FunctionIOEnvironment {
public:
    static constexpr double kPeriod = 0.01;  // s
    static constexpr const char* kPortName = "Robot_Info";
    static constexpr const char* kCyclePeer = "RtCycle";
    static constexpr const char* kSyncMoveSocket = "syncmove_client";

    static constexpr int kRobotInitialize = 1;
    static constexpr int kRobotLogin = 3;
    static constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
    static constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
    static constexpr int kProgramPaused = ::rc::control::ProgramValues::kProgramPaused;
    static constexpr int kProgramTaskRunning = ::rc::control::ProgramValues::kProgramTaskRunning;
    static constexpr int kSafetyRun = 5;
    static constexpr int kSafetyReduce = 12;
    // The brake-test reminder is checked once per this much run time (s).
    static constexpr std::int64_t kBrakeCheckInterval = 600;
    static constexpr std::int64_t kSecondsPerDay = 86400;
    // Uninterrupted safety power after which the 90-day warning is raised.
    static constexpr std::int64_t kPowerOnWarning = 7776000;  // s
    // Cycles a safe-stop-2 pause waits, in Run or Reduce, before it resumes.
    static constexpr int kSs2ResumeCycles = 10;
    // Samples the T button must hold each way (50 ms).
    static constexpr unsigned kTeachButtonConfirmations = 5;
    // The reminders' records: category 161 and 162, number 7.
    static constexpr std::uint32_t kBrakeTestCategory = 161;
    static constexpr std::uint32_t kPowerOnCategory = 162;
    static constexpr std::uint32_t kReminderNumber = 7;
    // The record of a zone entry that paused a program or stopped a task:
    // category 161, number 8 (00A10008), no reaction of its own.
    static constexpr std::uint32_t kZoneCategory = 161;
    static constexpr std::uint32_t kZoneNumber = 8;

    // The snapshot and its neighbours under the names their readers use.
    static inline DataBlock& s_data_block = StatusSnapshot::s_data_block;
    static inline std::mutex& s_data_mutex = StatusSnapshot::s_data_mutex;
    static inline std::array<std::uint8_t, 8>& s_fun_digital_output = StatusSnapshot::s_fun_digital_output;
    static inline mpmc_bounded_queue<InfoData>& s_data_capture_queue = DataCapture::s_data_capture_queue;
    static inline PowerSpyRecord& s_power_control = SerialLinkValues::s_power_control;
    static inline ProfinetImage& s_profinet_data = ProfinetImage::s_profinet_data;
    static inline EthernetImage& s_ethernet_data = EthernetImage::s_ethernet_data;

    // The diagnosis recorder: made by the first status publisher of the
    // process and kept until the start-up releases it (after stopping the
    // publisher, before the loggers go) or the process ends; the next
    // publisher then makes a new one. Read through diagnosisLog() from any
    // thread; replaced or released through setDiagnosisLog (a recorder of
    // a test's own).
    static std::shared_ptr<DiagnosisLog> s_diagnosis_log;
    static std::shared_ptr<DiagnosisLog> diagnosisLog();
    static void setDiagnosisLog(std::shared_ptr<DiagnosisLog> recorder);
    static void releaseDiagnosisLog();

    // The slow thread's pause between two passes.
    static constexpr std::chrono::milliseconds kSlowPeriod{100};

    // Stopped, with the port "Robot_Info" in its interface; nothing of the
    // cycle runs until configure() and start(). Makes the diagnosis
    // recorder when none exists, and starts the slow thread, which saves
    // into `documents` (the file system's when null; a test's own
    // otherwise, kept until the component is gone).
    explicit InfoReader(const std::string& name, std::shared_ptr<SlowStatusSaver::Documents> documents = nullptr);
    ~InfoReader() override;

    // Ends the slow thread (a save under way finishes first) and joins it;
    // the process's stop calls it before the cycles whose observers a save
    // reads are destroyed. Safe to call twice; the destructor calls it too.
    void stopSlowThread();

    // One status cycle (the activity's step).
    void cycle();
    // The error drain: at most one error per call.
    void doErrorUpdate();
    // Whether the dual-robot sync client's socket is up, while this robot
    // is a sync client.
    void syncMoveClientState();

protected:
    // Resets the snapshot's last error, connects to "RtCycle"'s
    // "Robot_Info" and sets the detectors; true.
    bool configureHook() override;
    void updateHook() override;
    void stopHook() override;

    // Seams for tests: the task entry, the process clock (ns) and the
    // first safety board's power status.
    void submit(std::shared_ptr<Task> task) override;
    virtual std::int64_t nowNs() const;
    virtual int safetyPowerStatus() const;

    // ErrorReactions.
    void cloudLog(const char* text, int type) override;
    void diagnosisDump() override;

    // FunctionIOEnvironment: the function inputs' tasks go through the task
    // entry with their own source and channel index, not waited for.
    void submitTask(std::shared_ptr<Task> task, Task::SourceFrom source, int index) override;
    bool profinetConnected() override;
    bool ethernetConnected() override;
    int safetyPowerStatus() override { return static_cast<const InfoReader*>(this)->safetyPowerStatus(); }

private:
    // The steps of cycle(), in order.
    void baseValuesOnce();
    void runTimeCounters();
    void brakeTestReminder();
    void powerOnWatch();
    void timeOfDay();
    void readRobotInfo();
    void mirrorLiveFlags();
    void doFunctionIOUpdate();
    void doRegisterUpdata();
    void stateChange();
    void copyFunDigitalOutput();
    void programRunTimer();
    void robotStateDrop();
    void doProfinetUpdate();
    void doEthernetUpdate();
    void safeStop2Resume();
    // A rise of an active zone's flag while a program runs pauses it (the
    // zone's fall resumes it, if that pause was the zones'); while a task
    // moves outside a program, which nothing would resume from inside the
    // zone, it stops the task, which then ends Stopped, not Finished: it
    // never reached its target. Either way one record names the zone.
    void interferenceZones();
    static void raiseZoneRecord(std::size_t zone, bool stopped);
    void teachButton();
    void doEvent();
    void robotEvents();
    // One SRCI server step, while the PROFINET link is up and the robot
    // is past Login.
    void srciExchange();

    // The slow thread's body: returns within one pass of the stop request.
    void slowThreadFun();
    // The state names of the log lines, filled once by the constructor.
    void initStateMap();
    // Logs one change of `state` (a name from `names`) under the
    // translated `pattern`; returns the text, empty when the value has no
    // name.
    std::string logStateChange(const char* pattern, const std::map<int, std::string>& names, int state);

    // Raises a reminder record: translated title, no detail, no reaction,
    // kept in the histories.
    static void raiseReminder(std::uint32_t category, const char* title);
    void submitPause();
    void submitModeChangePause();
    void submitResume();
    void submitStop();
    void submitZoneStop();

    RTT::InputPort<DataBlock> robot_info_port{kPortName};
    DataBlock receive_buffer;
    RTT::ConnPolicy policy;
    std::shared_ptr<spdlog::logger> logger;

    // The four state names by value (operation mode, robot, program and
    // safety state), as the log shows them.
    std::map<int, std::string> operation_mode_names;
    std::map<int, std::string> robot_state_names;
    std::map<int, std::string> program_state_names;
    std::map<int, std::string> safety_state_names;

    // Detectors (the function I/O and field-bus ones join with their steps).
    EdgeTrigger<int> operation_mode_change;
    EdgeTrigger<int> robot_state_change;
    EdgeTrigger<int> program_state_change;
    EdgeTrigger<int> safety_state_change;
    EdgeTrigger<int> robot_state_drop;
    EdgeTrigger<int> teach_button;
    EdgeTrigger<int> program_start;
    // The programs' event queue "STOPPED" ("PAUSED" is sampled by the
    // event manager itself, so that it keeps its order with "RESUME").
    EdgeTrigger<int> stop_event;
    std::array<EdgeTrigger<bool>, kInterferenceZones> zones;
    // The SRCI server's private input and its output of this cycle; the
    // output keeps what the server did not rewrite.
    SrciServerLink::Telegram srci_receive{};
    SrciServerLink::Telegram srci_send{};
    EdgeTrigger<bool> brake_test_due;
    // The function digital inputs and outputs, with their detectors.
    FunctionIO function_io{FunctionIO::digitalSet()};
    // The function registers, with theirs.
    FunctionIO function_registers{FunctionRegisters::channelSet()};

    // The PROFINET and EtherNet/IP steps with their detectors.
    ProfinetUpdate profinet_update;
    EthernetUpdate ethernet_update;

    // Program run timer.
    std::int64_t program_start_ns = 0;
    bool program_restart = false;
    bool program_paused = false;
    std::int64_t program_accumulated_ms = 0;

    // Power-on timer.
    bool power_on_running = false;
    std::int64_t power_on_start_ns = 0;
    std::int64_t power_on_seconds = 0;

    // Kept between cycles; the base values are fixed at the first cycle
    // after the robot leaves Initialize.
    bool base_values_taken = false;
    std::int64_t time_temp = 0;
    std::int64_t history_all = 0;
    std::int64_t brake_cycle = 0;
    std::int64_t brake_all_time = 0;
    bool sto_info = false;
    int ss2_resume_timer = 0;
    bool interferer = false;

    // The slow thread, last: it starts when everything above exists and
    // is joined before anything above goes.
    std::shared_ptr<SlowStatusSaver::Documents> slow_documents;
    SlowStatusSaver slow_saver;
    RTT::os::StopFlag slow_stop;
    std::thread slow_thread;

    // The local time of the last cycle, which the snapshot points at, and
    // the wall second it was converted from (none yet: the lowest value).
    static std::tm s_local_time;
    static std::time_t s_local_wall;
};

}  // namespace rc::control
