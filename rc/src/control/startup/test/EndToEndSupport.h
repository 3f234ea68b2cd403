#pragma once
// What the end-to-end tests of the controller share: the recorder of the
// arm cycle's per-tick robot-state ring, the stand-in for the web
// interface's heartbeat, error-record helpers, waiting with a limit and the
// joint-move request. Test code only; each end-to-end test is an executable
// of its own (it ends with the process-wide stop).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RobotState.h"

namespace rc::control::e2e {

using Clock = std::chrono::steady_clock;
constexpr int kJoints = 6;

struct Sample {
    std::int64_t stampNs = 0;
    std::array<double, kJoints> command{};
    std::array<double, kJoints> actual{};
};

// Drains the arm cycle's per-tick robot-state ring into a list the test
// reads under its lock. Ticks lost to a full ring show as a gap of stamps.
class Recorder {
public:
    Recorder() {
        samples_.reserve(kReserve);
        thread_ = std::thread([this] { loop(); });
    }
    ~Recorder() {
        stop_ = true;
        thread_.join();
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.size();
    }
    std::vector<Sample> slice(std::size_t from, std::size_t to) {
        std::lock_guard<std::mutex> lock(mu_);
        to = std::min(to, samples_.size());
        if (from >= to) return {};
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.begin() + static_cast<std::ptrdiff_t>(to)};
    }
    Sample last() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.empty() ? Sample{} : samples_.back();
    }

private:
    static constexpr std::size_t kReserve = 1u << 15;
    void loop() {
        RobotState cell;
        while (!stop_) {
            bool any = false;
            while (GlobalValue::s_diagnosis_robot_state.dequeue(cell)) {
                any = true;
                Sample s;
                s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
                for (int j = 0; j < kJoints; ++j) {
                    s.command[static_cast<std::size_t>(j)] = cell.commandPosition[static_cast<std::size_t>(j)];
                    s.actual[static_cast<std::size_t>(j)] = cell.jointPosition[static_cast<std::size_t>(j)];
                }
                std::lock_guard<std::mutex> lock(mu_);
                samples_.push_back(s);
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::mutex mu_;
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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
