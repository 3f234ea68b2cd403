#pragma once
// The status publisher: the component "info_reader" that turns the arm
// cycle's 4 ms output into the process-wide status snapshot every 10 ms and
// acts on what it shows. The cycle order is the code (cycle()): while the
// robot is past Initialize, the run-time counters, the brake-test and 90-day
// reminders, the time of day, the copy of the newest "Robot_Info" sample
// into the snapshot, the mirrored live flags, the function I/O and register
// steps, the program run timer, the pause on a robot-state drop, the
// field-bus images, the safe-stop-2 resume and the interference-zone pause
// and resume; then, always, the error drain, the T button, the program
// events, the event rules, the sync-move client state and the SRCI
// exchange. Steps whose subsystems are not built yet are empty members
// that say so once, at configuration.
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
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "control/base/EdgeTrigger.h"
#include "control/base/mpmc_bounded_queue.h"
#include "control/cycle/InfoData.h"
#include "control/info/ErrorDrain.h"
#include "control/info/FunctionIO.h"
#include "control/info/FunctionRegisters.h"
#include "control/info/ProfinetImage.h"
#include "control/info/ProfinetUpdate.h"
#include "control/model/DataBlock.h"
#include "control/model/PowerSpyValue.h"
#include "control/model/StatusSnapshot.h"
#include "rtt/Port.h"
#include "rtt/TaskContext.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class Task;

class InfoReader : public RTT::TaskContext, protected ErrorReactions, protected FunctionIOEnvironment {
public:
    static constexpr double kPeriod = 0.01;  // s
    static constexpr const char* kPortName = "Robot_Info";
    static constexpr const char* kCyclePeer = "RtCycle";
    static constexpr const char* kSyncMoveSocket = "syncmove_client";

    static constexpr int kRobotInitialize = 1;
    static constexpr int kProgramStopped = 0;
    static constexpr int kProgramRunning = 2;
    static constexpr int kProgramPaused = 3;
    static constexpr int kProgramTaskRunning = 5;
    static constexpr int kSafetyRun = 5;
    static constexpr int kSafetyReduce = 12;
    static constexpr int kZones = 6;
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

    // The snapshot and its neighbours under the names their readers use.
    static inline DataBlock& s_data_block = StatusSnapshot::s_data_block;
    static inline std::mutex& s_data_mutex = StatusSnapshot::s_data_mutex;
    static inline std::array<std::uint8_t, 8>& s_fun_digital_output = StatusSnapshot::s_fun_digital_output;
    static inline mpmc_bounded_queue<InfoData>& s_data_capture_queue = DataCapture::s_data_capture_queue;
    static inline PowerSpyRecord& s_power_control = SerialLinkValues::s_power_control;
    static inline ProfinetImage& s_profinet_data = ProfinetImage::s_profinet_data;

    // Stopped, with the port "Robot_Info" in its interface; nothing runs
    // until configure() and start().
    explicit InfoReader(const std::string& name);
    ~InfoReader() override;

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
    void interferenceZones();
    void teachButton();
    void doEvent();
    void robotEvents();
    void srciExchange();

    // Raises a reminder record: translated title, no detail, no reaction,
    // kept in the histories.
    static void raiseReminder(std::uint32_t category, const char* title);
    void submitPause();
    void submitResume();

    RTT::InputPort<DataBlock> robot_info_port{kPortName};
    DataBlock receive_buffer;
    RTT::ConnPolicy policy;
    std::shared_ptr<spdlog::logger> logger;

    // Detectors (the state-tracking, function I/O and field-bus ones join
    // with their steps).
    EdgeTrigger<int> robot_state_drop;
    EdgeTrigger<int> teach_button;
    EdgeTrigger<int> program_start;
    std::array<EdgeTrigger<bool>, kZones> zones;
    EdgeTrigger<bool> brake_test_due;
    // The function digital inputs and outputs, with their detectors.
    FunctionIO function_io{FunctionIO::digitalSet()};
    // The function registers, with theirs.
    FunctionIO function_registers{FunctionRegisters::channelSet()};

    // The PROFINET step with its detectors.
    ProfinetUpdate profinet_update;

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

    // The local time of the last cycle, which the snapshot points at.
    static std::tm s_local_time;
};

}  // namespace rc::control
