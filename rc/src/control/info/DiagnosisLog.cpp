#include "control/info/DiagnosisLog.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "control/base/ArchiverRuns.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/info/DiagnosisText.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotState.h"
#include "logrt/Logrt.h"
#include "rtl/planner/TrajLogInfo.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {


bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An archive counts for pruning when its name holds "diagnosis" and, after
// it, "tar.gz".
bool isArchiveName(const std::string& name) {
    const std::size_t at = name.find("diagnosis");
    return at != std::string::npos && name.find("tar.gz", at + 1) != std::string::npos;
}

// Regular files of a folder (no links, no folders), sorted by name.
std::vector<std::string> regularFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A record's bytes after its time stamp, the first member: equal bytes are
// equal values, and so the same text (padding that differs only makes the
// line be formatted in full).
static_assert(std::is_standard_layout_v<RobotState> && std::is_trivially_copyable_v<RobotState>);
static_assert(offsetof(RobotState, cycleTime) == 0);
static_assert(std::is_standard_layout_v<PlannerDiagnosis> && std::is_trivially_copyable_v<PlannerDiagnosis>);
static_assert(offsetof(PlannerDiagnosis, traj_time) == 0);

template <typename T, std::size_t kStampBytes>
bool sameAfter(const T& a, const T& b) {
    return std::memcmp(reinterpret_cast<const char*>(&a) + kStampBytes, reinterpret_cast<const char*>(&b) + kStampBytes,
                       sizeof(T) - kStampBytes) == 0;
}

bool sameBesideStamp(const RobotState& a, const RobotState& b) {
    return sameAfter<RobotState, sizeof(RobotState::cycleTime)>(a, b);
}
bool sameBesideStamp(const PlannerDiagnosis& a, const PlannerDiagnosis& b) {
    return sameAfter<PlannerDiagnosis, sizeof(PlannerDiagnosis::traj_time)>(a, b);
}

}  // namespace

DiagnosisLog::Environment DiagnosisLog::Environment::process() {
    Environment e;
    e.robotStates = &GlobalValue::s_diagnosis_recorder_robot_state;
    e.trajPlanner = &GlobalValue::s_diagnosis_traj_planner;
    e.onlinePlanner = &GlobalValue::s_diagnosis_online_planner;
    e.home = [] { return FileSystem::getInstance()->getParentPath(); };
    e.diagnosisLogger = spdlog::get(kLoggerName);
    e.processLogger = spdlog::get("global_logger");
    e.localTime = [](std::tm& out) {
        const std::time_t now = std::time(nullptr);
        return now != static_cast<std::time_t>(-1) && ::localtime_r(&now, &out) != nullptr;
    };
    e.run = [](const std::vector<std::string>& args, const std::function<bool()>& stop) {
        const ArchiverRun run;
        if (run.ended() || stop()) return kProgramEnded;
        return runProgramWithin(args, kArchiverTimeLimit, [&] { return run.ended() || stop(); });
    };
    return e;
}

DiagnosisLog::DiagnosisLog() : DiagnosisLog(Environment::process()) {}

DiagnosisLog::DiagnosisLog(Environment environment)
    : env(std::move(environment)), last_state(std::make_unique<RobotState>()) {
    traj_repeat.last = std::make_unique<PlannerDiagnosis>();
    online_repeat.last = std::make_unique<PlannerDiagnosis>();
    batch.reserve(kRingLimit);
    if (!env.pause) {
        // The passes and the waits keep the controller's time, as the cycles
        // that fill the rings do, and end early when the thread stops; the
        // per-line pause paces the logger's worker, which lives in wall time.
        env.pause = [this](std::chrono::microseconds d) {
            if (d < kPassPause / 2) {
                std::this_thread::sleep_for(d);
            } else {
                RTT::os::Clock::sleepFor(d, &stop_flag);
            }
        };
    }
    if (env.startThread) {
        worker = std::thread([this] { threadFun(); });
        ::pthread_setname_np(worker.native_handle(), "diagnosis_log");
    }
}

DiagnosisLog::~DiagnosisLog() {
    stop_requested.store(true, std::memory_order_release);
    stop_flag.request();
    if (worker.joinable()) worker.join();
}

void DiagnosisLog::writeDiagnosisLog() { dump_requested.store(true, std::memory_order_release); }

std::string DiagnosisLog::lastLog() const {
    std::lock_guard<std::mutex> lock(last_log_mutex);
    return last_log;
}

std::string DiagnosisLog::getRobotStaticMsg(const RobotState& state) { return DiagnosisText::robotStatic(state); }
std::string DiagnosisLog::getTrajPlannerMsg(const v::rtl::TrajLogInfo& log) { return DiagnosisText::trajPlanner(log); }
std::string DiagnosisLog::getOnlinePlannerMsg(const v::rtl::TrajLogInfo& log) {
    return DiagnosisText::onlinePlanner(log);
}
std::string DiagnosisLog::getConveyorPlannerMsg(const v::rtl::TrajLogInfo& log) {
    return DiagnosisText::conveyorPlanner(log);
}

std::string DiagnosisLog::timeStamp(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

void DiagnosisLog::threadFun() {
    while (!stop_requested.load(std::memory_order_acquire)) {
        pass();
        env.pause(kPassPause);
    }
}

void DiagnosisLog::pass() {
    updateDiagnosisLog();
    if (holdoff_active.load(std::memory_order_relaxed)) {
        // A request during the hold-off is dropped, not kept for later.
        dump_requested.store(false, std::memory_order_relaxed);
        if (++holdoff_count > kHoldoffPasses) {
            holdoff_count = 0;
            holdoff_active.store(false, std::memory_order_release);
        }
        return;
    }
    if (dump_requested.exchange(false, std::memory_order_acq_rel)) {
        holdoff_active.store(true, std::memory_order_release);
        dump();
    }
}

void DiagnosisLog::updateDiagnosisLog() {
    while (env.robotStates != nullptr &&
           env.robotStates->dequeue_with([this](const RobotState& cell) { keepRobotLine(cell); })) {
    }
    while (takePlannerLine(env.trajPlanner, traj_repeat, DiagnosisText::trajPlannerHead, DiagnosisText::trajPlanner)) {
    }
    while (takePlannerLine(env.onlinePlanner, online_repeat, DiagnosisText::onlinePlannerHead,
                           DiagnosisText::onlinePlanner)) {
    }
}

bool DiagnosisLog::takePlannerLine(PlannerRecords* records, PlannerRepeat& repeat, PlannerFormat head,
                                   PlannerFormat full) {
    // The cell is read where it lies, not copied or moved, so the real-time
    // producer's next copy into it allocates nothing.
    const auto format = [&](const PlannerDiagnosis& cell) {
        head(cell, repeat.head);
        if (repeat.valid && sameBesideStamp(cell, *repeat.last)) {
            room.assign(repeat.head);
            room.append(repeat.rest);
            return;
        }
        full(cell, room);
        std::memcpy(static_cast<void*>(repeat.last.get()), &cell, sizeof(PlannerDiagnosis));
        repeat.valid = true;
        repeat.rest.assign(room, repeat.head.size(), std::string::npos);
    };
    if (records == nullptr || !records->dequeue_with(format)) return false;
    ring.keep(room);
    return true;
}

void DiagnosisLog::keepRobotLine(const RobotState& state) {
    DiagnosisText::robotStaticHead(state, head_room);
    if (last_state_valid && sameBesideStamp(state, *last_state)) {
        ring.keepRepeat(head_room, std::string_view(robot_room).substr(robot_rest));
        return;
    }
    DiagnosisText::robotStatic(state, robot_room);
    robot_rest = head_room.size();
    std::memcpy(static_cast<void*>(last_state.get()), &state, sizeof(RobotState));
    last_state_valid = true;
    const std::string_view line(robot_room);
    ring.keepRest(line.substr(0, robot_rest), line.substr(robot_rest));
}

void DiagnosisLog::dump() {
    writeLines();
    recordFor(kSettlePause);
    waitForLogger();
    const std::string home = env.home ? env.home() : std::string();
    if (home.empty()) {
        reportFailure("Diagnosis archive not written: no home directory");
        return;
    }
    const std::string logs = home + kLogsFolder;
    diagnosisLogClear(logs);
    tarLogFolder(logs);
}

void DiagnosisLog::writeLines() {
    // The lines leave the ring first: the rings keep being drained while
    // they are written, and what arrives meanwhile belongs to the next dump.
    batch.clear();
    std::string line;
    while (ring.takeOldest(line)) batch.push_back(line);
    int written = 0;
    for (const std::string& text : batch) {
        if (env.diagnosisLogger) env.diagnosisLogger->debug("{}", text);
        env.pause(kLinePause);
        if (++written % kLinesPerDrain == 0) updateDiagnosisLog();
    }
    if (env.diagnosisLogger) env.diagnosisLogger->flush();
}

void DiagnosisLog::waitForLogger() {
    // The logger's worker lives in wall time and may be far behind on a
    // busy machine: the archive is packed once the lines are in the file.
    if (!env.diagnosisLogger) return;
    const auto deadline = std::chrono::steady_clock::now() + kLoggerLimit;
    while (!v::logrt::waitFlushed(*env.diagnosisLogger, kLoggerLook)) {
        updateDiagnosisLog();
        if (std::chrono::steady_clock::now() >= deadline) {
            reportFailure("Diagnosis lines still queued when the archive is packed");
            return;
        }
    }
}

void DiagnosisLog::diagnosisLogClear(const std::string& logs) {
    std::vector<std::string> archives;
    for (const std::string& name : regularFiles(logs)) {
        if (isArchiveName(name)) {
            archives.push_back(name);
        } else if (startsWith(name, kPartialPrefix) && endsWith(name, kPartialSuffix)) {
            // Left by a dump that was cut off.
            FileOperation::deleteFile(logs + "/" + name);
        }
    }
    // Three or more: all but the newest two go (the stamp in the names makes
    // the alphabetical order the order of creation).
    if (archives.size() <= kArchivesKept) return;
    for (std::size_t k = 0; k + kArchivesKept < archives.size(); ++k) {
        FileOperation::deleteFile(logs + "/" + archives[k]);
        recordFor(kDeletePause);
    }
}

void DiagnosisLog::tarLogFolder(const std::string& logs) {
    std::tm local{};
    const std::string stamp = env.localTime && env.localTime(local) ? timeStamp(local) : std::string();
    const std::string name = kArchivePrefix + stamp + kArchiveSuffix;
    const std::string partial = logs + "/" + kPartialPrefix + stamp + kPartialSuffix;
    const int status = runRecording({"tar", "-czf", partial, "-C", logs, kDiagnosisFolder});
    const int code = exitCodeOf(status);
    if (tarArchived(status) && ::rename(partial.c_str(), (logs + "/" + name).c_str()) == 0) {
        std::lock_guard<std::mutex> lock(last_log_mutex);
        last_log = "/" + name + " ";
        return;
    }
    ::remove(partial.c_str());
    reportFailure("Diagnosis archive " + name + " not written: tar " +
                  (code < 0 ? std::string("did not run to its end") : "ended with exit code " + std::to_string(code)));
}

void DiagnosisLog::recordFor(std::chrono::microseconds duration) {
    while (duration.count() > 0 && !stop_requested.load(std::memory_order_acquire)) {
        updateDiagnosisLog();
        const std::chrono::microseconds step = std::min(duration, kPassPause);
        env.pause(step);
        duration -= step;
    }
}

int DiagnosisLog::runRecording(const std::vector<std::string>& args) {
    if (!env.run) return -1;
    std::atomic<bool> done{false};
    int status = -1;
    std::thread archiver([&] {
        status = env.run(args, [this] { return stop_requested.load(std::memory_order_acquire); });
        done.store(true, std::memory_order_release);
    });
    // The real-time rings hold about a second; an archiver of the full
    // folder takes longer, so the thread keeps recording until it ends.
    while (!done.load(std::memory_order_acquire)) {
        updateDiagnosisLog();
        env.pause(kPassPause);
        std::this_thread::yield();
    }
    archiver.join();
    // The archiver's last records came after the last pass: take them now,
    // so that the dump ends with the rings drained, as every pass does.
    updateDiagnosisLog();
    return status;
}

void DiagnosisLog::reportFailure(const std::string& text) {
    if (env.processLogger) env.processLogger->error("{}", text);
}

}  // namespace rc::control
