#pragma once
// Probes shared by the tests of the cycles (and the bus controller's): a task
// whose steps the test scripts, a capture of the "ec_logger" lines, and
// waiting with a limit.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/task/Task.h"

namespace rc::control::cycletest {

// A task of any (main, sub) type that ends after `endAfter` steps (never
// when 0) and can be told to throw. Its steps allocate nothing.
template <int M, int S>
class StepTask : public TaskHelp<M, S> {
public:
    explicit StepTask(int endAfter = 0, bool blend = false) : endAfter(endAfter), blend(blend) {}
    std::string getDescribe() override { return "StepTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<StepTask>(endAfter, blend); }
    void run(void*) override {
        const int n = ++runs;
        if (order) order->push_back(id);
        if (throws) throw std::runtime_error("step failed");
        if (endAfter > 0 && n >= endAfter) this->setToEnd(Task::Finished);
    }
    bool getBlendPermission() override { return blend; }

    int endAfter;
    bool blend;
    bool throws = false;
    std::atomic<int> runs{0};
    int id = 0;
    std::vector<int>* order = nullptr;  // reserved by the test
};

// Lines logged while the capture lives, as "<level>|<text>".
class LogCapture {
public:
    explicit LogCapture(const std::string& name = "ec_logger") : name_(name) {
        sink_ = std::make_shared<Sink>();
        spdlog::drop(name_);
        auto logger = std::make_shared<spdlog::logger>(name_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(name_); }

    std::vector<std::string> lines() const { return sink_->lines(); }
    int count(const std::string& line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    int countPrefix(const std::string& prefix) const {
        const auto all = lines();
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    void clear() { sink_->clear(); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }
        void clear() {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const auto level = spdlog::level::to_string_view(msg.level);
            lines_.push_back(std::string(level.data(), level.size()) + "|" +
                             std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::string> lines_;
    };

    std::string name_;
    std::shared_ptr<Sink> sink_;
};

// Polls `done` until it holds or `limit` has passed.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace rc::control::cycletest
