#pragma once
// What the end-to-end tests of the controller share: the controller run in
// a thread of the test, the recorder of the arm cycle's per-tick
// robot-state ring, the stand-in for the web interface's heartbeat,
// error-record helpers, waiting with a limit and the joint-move request. Test code only; each end-to-end test is an executable
// of its own (it ends with the process-wide stop).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RobotState.h"
#include "control/startup/StartControl.h"
#include "control/startup/StopSignal.h"
#include "TempDir.h"

namespace rc::control::e2e {

using Clock = std::chrono::steady_clock;
constexpr int kJoints = 6;

struct Sample {
    std::int64_t stampNs = 0;
    std::array<double, kJoints> command{};
    std::array<double, kJoints> actual{};
};

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit);

// Today's date as the process log names its file.
inline std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return day;
}

// The controller, started as the executable starts it, on a home copied from
// the default one, in a thread of the test process. It runs until stop()
// (the process-wide stop, final for this process) or the object goes.
class ControllerRun {
public:
    explicit ControllerRun(const char* homeName) : home_(homeName) {
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home_.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        runner_ = std::thread([this] {
            std::string program = "brixcore";
            std::string home = home_.path();
            char* argv[] = {program.data(), home.data(), nullptr};
            try {
                exit_ = control_.run(2, argv);
            } catch (...) {
                exit_ = -1;
            }
            finished_ = true;
        });
    }
    ~ControllerRun() {
        if (runner_.joinable()) stop();
    }
    ControllerRun(const ControllerRun&) = delete;
    ControllerRun& operator=(const ControllerRun&) = delete;

    // The controller's exit code.
    int stop() {
        StopSignal::request(SIGTERM);
        runner_.join();
        return exit_;
    }
    // Until the process log says the system is ready; false when the limit
    // passes or the controller ended first.
    bool waitReady(std::chrono::milliseconds limit) {
        const std::string log = home_.file("logs/process_logger_" + today());
        return waitUntil(
                   [&] {
                       return finished_.load() ||
                              brix::test::readText(log).find("Robot System Ready") != std::string::npos;
                   },
                   limit) &&
               !finished_.load();
    }
    const brix::test::TempDir& home() const { return home_; }

private:
    brix::test::TempDir home_;
    StartControl control_;
    std::thread runner_;
    std::atomic<int> exit_{-2};
    std::atomic<bool> finished_{false};
};

// Drains the arm cycle's per-tick robot-state ring (this process has no
// other reader) into a list of samples the test reads under its lock; each
// tick becomes one sample through `take`. Ticks lost to a full ring show as
// a gap of stamps.
template <class SampleT>
class StateRecorder {
public:
    using Take = SampleT (*)(const RobotState&);
    explicit StateRecorder(Take take) : take_(take) {
        samples_.reserve(kReserve);
        thread_ = std::thread([this] { loop(); });
    }
    ~StateRecorder() {
        stop_ = true;
        thread_.join();
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.size();
    }
    std::vector<SampleT> slice(std::size_t from, std::size_t to) {
        std::lock_guard<std::mutex> lock(mu_);
        to = std::min(to, samples_.size());
        if (from >= to) return {};
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.begin() + static_cast<std::ptrdiff_t>(to)};
    }
    SampleT last() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.empty() ? SampleT{} : samples_.back();
    }

private:
    static constexpr std::size_t kReserve = 1u << 16;
    void loop() {
        RobotState cell;
        while (!stop_) {
            bool any = false;
            while (GlobalValue::s_diagnosis_robot_state.dequeue(cell)) {
                any = true;
                const SampleT s = take_(cell);
                std::lock_guard<std::mutex> lock(mu_);
                samples_.push_back(s);
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Take take_;
    std::mutex mu_;
    std::vector<SampleT> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The set-points and the measured joints of a tick, with its stamp.
inline Sample positionSample(const RobotState& cell) {
    Sample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        s.command[j] = cell.commandPosition[j];
        s.actual[j] = cell.jointPosition[j];
    }
    return s;
}

class Recorder : public StateRecorder<Sample> {
public:
    Recorder() : StateRecorder<Sample>(positionSample) {}
};

// Stands in for the web interface's heartbeat: the dispatcher stops every
// move from the web interface once that heartbeat is lost, and the counter
// starts out lost until the first one arrives.
class UiHeartbeat {
public:
    UiHeartbeat() {
        beat();
        thread_ = std::thread([this] {
            while (!stop_) {
                beat();
                std::this_thread::sleep_for(kPeriod);
            }
        });
    }
    ~UiHeartbeat() {
        stop_ = true;
        thread_.join();
    }

private:
    static constexpr auto kPeriod = std::chrono::milliseconds(20);
    static void beat() { GlobalValue::s_heartbeat_count.store(0); }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The samples without the ticks the arm cycle held: a tick that repeats the
// set-point before it is one the planning step missed its period for (the
// sanitized build on a loaded machine); the plan is delayed by a tick, not
// changed, so finite differences leave held ticks out.
inline std::vector<Sample> withoutHeldTicks(const std::vector<Sample>& recorded) {
    std::vector<Sample> kept;
    kept.reserve(recorded.size());
    for (const Sample& r : recorded)
        if (kept.empty() || r.command != kept.back().command) kept.push_back(r);
    return kept;
}

std::vector<RCError> drainErrors() {
    std::vector<RCError> out;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) out.push_back(e);
    return out;
}

std::string describe(const std::vector<RCError>& records) {
    std::string out;
    for (const RCError& e : records) out += e.compose() + "\n";
    return out;
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string jointRequest(const std::array<double, kJoints>& q, double speedPercent) {
    std::string pos;
    for (double v : q) pos += (pos.empty() ? "" : ",") + std::to_string(v);
    return R"({"task":"movej","req":{"pos":[)" + pos + R"(],"speed":)" + std::to_string(speedPercent) + "}}";
}

}  // namespace rc::control::e2e
