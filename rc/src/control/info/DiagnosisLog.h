#pragma once
// The controller's black box. A thread of its own keeps the newest 4090
// diagnosis lines in memory: every 4 ms pass it drains the records the
// real-time side left in its three rings (the arm cycle's robot state of
// every 4 ms tick, the trajectory and online planners' records of every
// 16 ms slow cycle, as far as the lines read them: PlannerDiagnosis),
// formats each straight out of its ring cell into one reused room
// (DiagnosisText) and keeps the line in its line store (DiagnosisLines),
// dropping the oldest; once the room and the store have grown to the
// usual lines, a pass allocates nothing. A robot state whose values, its
// time stamp aside, are byte for byte those of the state before it has the
// same line but for its head (DiagnosisText::robotStaticHead): the recorder
// then writes only the head, and the line store keeps only the head, sharing
// the previous line's rest, as the arm at rest gives tick after tick. A
// planner record that repeats the last one of its ring, time stamp aside,
// likewise has only its head written before the rest of that record's line
// (the line store keeps planner lines whole).
// Nothing touches the disk until a dump is asked for: then the lines go
// through the logger "diagnosis_logger" into
// its rotating files under <home>/logs/diagnosis, the older archives are
// pruned so that two remain, and that folder is packed into
// <home>/logs/diagnosis_<Y-m-d-H-M-S>.tar.gz. For the 15001 passes after a
// dump (a little over 60 s) further requests are dropped.
//
// The pass order is the code (pass()): record, then either count the
// hold-off down or start a requested dump.
//
// A dump never loses records: it takes the lines to write out of the ring
// first and keeps draining the real-time rings while it writes, waits for
// the logger and waits for the archiver, so its records are the next
// dump's. The archiver starts once the logger has written and flushed the
// dump's lines (at most 10 s after the settling pause), so the archive
// holds them even when the logger's worker is behind. The archive is written under a temporary name without "tar.gz"
// (so pruning and the cloud's listing never see a half-written one) and
// renamed when the archiver succeeded; a failed archiver is logged as an
// error on "global_logger", removes the temporary and leaves the last
// archive's name as it was.
//
// Threading: the recorder thread (default scheduling, no real-time
// priority) alone pops the three rings and touches the line ring, the
// hold-off counter and the archive name. writeDiagnosisLog may be called
// from any thread and only sets a flag. lastLog and canLog may be read from
// any thread (the name is swapped whole under a mutex). The real-time
// producers only copy a record into a preallocated cell and never wait.
// Ownership: the status publisher creates the one instance; the destructor
// stops the thread (a dump under way ends its archiver, leaving no archive)
// before the members go. The process's archiver is an archiver run
// (ArchiverRun): the process's end ends it too, and the time limit of such
// runs bounds it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/info/DiagnosisLines.h"
#include "rtt/Clock.h"

namespace spdlog {
class logger;
}
namespace v::rtl {
class TrajLogInfo;
}

namespace rc::control {

class PlannerDiagnosis;
class RobotState;

class DiagnosisLog {
public:
    // Lines kept.
    static constexpr int kRingLimit = 4090;
    // Passes after a dump during which requests are dropped.
    static constexpr int kHoldoffPasses = 15000;
    // Archives that survive the pruning before a new one is written.
    static constexpr std::size_t kArchivesKept = 2;
    static constexpr std::chrono::microseconds kPassPause{4000};
    static constexpr std::chrono::microseconds kLinePause{5};
    static constexpr std::chrono::microseconds kSettlePause{100000};
    static constexpr std::chrono::microseconds kDeletePause{2000};
    // How long a dump waits, at most, for the logger to have written and
    // flushed its lines, and how often it records meanwhile.
    static constexpr std::chrono::milliseconds kLoggerLimit{10000};
    static constexpr std::chrono::milliseconds kLoggerLook{4};
    // A dump drains the real-time rings after this many written lines.
    static constexpr int kLinesPerDrain = 64;
    static constexpr const char* kLoggerName = "diagnosis_logger";
    // Folders below the home directory, and the archives' name parts.
    static constexpr const char* kLogsFolder = "/logs";
    static constexpr const char* kDiagnosisFolder = OwnDocuments::kDiagnosisFolder;
    static constexpr const char* kArchivePrefix = OwnDocuments::kDiagnosisArchive;
    static constexpr const char* kArchiveSuffix = ".tar.gz";
    static constexpr const char* kPartialPrefix = OwnDocuments::kDiagnosisPartial;
    static constexpr const char* kPartialSuffix = ".partial";

    using RobotStates = mpmc_bounded_queue<RobotState>;
    using PlannerRecords = mpmc_bounded_queue<PlannerDiagnosis>;

    // What the recorder works on and through. The default is the process's:
    // GlobalValue's recorder rings, FileSystem's home, the registered
    // loggers, the local clock, the process clock and tar run without a
    // shell.
    struct Environment {
        RobotStates* robotStates = nullptr;
        PlannerRecords* trajPlanner = nullptr;
        PlannerRecords* onlinePlanner = nullptr;
        // The home directory, read at each dump.
        std::function<std::string()> home;
        std::shared_ptr<spdlog::logger> diagnosisLogger;
        // Where a failed archive is reported.
        std::shared_ptr<spdlog::logger> processLogger;
        // False when the local time cannot be had.
        std::function<bool(std::tm&)> localTime;
        // Empty: the process clock (a stop ends the wait early).
        std::function<void(std::chrono::microseconds)> pause;
        // Runs an argument vector and returns its raw wait status (0 ok,
        // exit code * 256, or the signal number; -1 not started). `stop`
        // says when the recorder stops: the program is to be ended then.
        std::function<int(const std::vector<std::string>&, const std::function<bool()>& stop)> run;
        // False: no thread; the owner calls pass() (tests).
        bool startThread = true;

        static Environment process();
    };

    // The process's recorder, its thread started.
    DiagnosisLog();
    explicit DiagnosisLog(Environment environment);
    ~DiagnosisLog();

    DiagnosisLog(const DiagnosisLog&) = delete;
    DiagnosisLog& operator=(const DiagnosisLog&) = delete;

    // Asks for a dump in the next pass; returns at once, never fails.
    void writeDiagnosisLog();

    // "/diagnosis_<stamp>.tar.gz " (leading "/", trailing blank) of the last
    // archive written; empty before the first.
    std::string lastLog() const;
    // False from a dump through the last pass of its hold-off.
    bool canLog() const { return !holdoff_active.load(std::memory_order_acquire); }

    // One recorder pass without its closing pause: the thread's step.
    void pass();
    // Drains the three real-time rings into the line ring.
    void updateDiagnosisLog();
    // Lines held.
    int lineCount() const { return ring.count(); }

    static std::string getRobotStaticMsg(const RobotState& state);
    static std::string getTrajPlannerMsg(const v::rtl::TrajLogInfo& log);
    static std::string getOnlinePlannerMsg(const v::rtl::TrajLogInfo& log);
    static std::string getConveyorPlannerMsg(const v::rtl::TrajLogInfo& log);

    // "Y-m-d-H-M-S" with two-digit fields after the year.
    static std::string timeStamp(const std::tm& local);

private:
    void threadFun();
    void keepRobotLine(const RobotState& state);
    // The last record of a planner ring formatted in full, and its line
    // after the head; the head of the record in hand.
    struct PlannerRepeat {
        std::unique_ptr<PlannerDiagnosis> last;
        bool valid = false;
        std::string rest;
        std::string head;
    };
    using PlannerFormat = void (*)(const PlannerDiagnosis&, std::string&);
    // Formats the next record of `records` into the room, from `head` and
    // the repeated rest where it repeats, and keeps its line.
    bool takePlannerLine(PlannerRecords* records, PlannerRepeat& repeat, PlannerFormat head, PlannerFormat full);
    // The steps of a dump, in order.
    void dump();
    void writeLines();
    void waitForLogger();
    void diagnosisLogClear(const std::string& logs);
    void tarLogFolder(const std::string& logs);

    // Waits `duration` in pass-sized steps, draining the rings meanwhile.
    void recordFor(std::chrono::microseconds duration);
    // Runs the archiver while the rings are drained; its wait status.
    int runRecording(const std::vector<std::string>& args);
    void reportFailure(const std::string& text);

    Environment env;
    mutable std::mutex last_log_mutex;
    std::string last_log;
    int holdoff_count = 0;
    std::atomic<bool> holdoff_active{false};
    DiagnosisLines ring{kRingLimit};
    // The dump's lines, taken out of the ring; kept for its buffers.
    std::vector<std::string> batch;
    // The line under construction, reused pass after pass.
    std::string room;
    // The last robot state written out in full, its line and where the line's
    // rest starts after its head; the head of a state whose rest is the same.
    std::unique_ptr<RobotState> last_state;
    bool last_state_valid = false;
    std::string robot_room;
    std::size_t robot_rest = 0;
    std::string head_room;
    PlannerRepeat traj_repeat;
    PlannerRepeat online_repeat;
    std::atomic<bool> stop_requested{false};
    RTT::os::StopFlag stop_flag;
    std::atomic<bool> dump_requested{false};
    std::thread worker;
};

}  // namespace rc::control
