#pragma once
// Task classes, handlers and helpers shared by the task framework's tests.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/task/BaseHandler.h"
#include "control/task/Task.h"
#include "control/task/TaskDispatcher.h"

namespace rc::control::test {

// A task of any (main, sub) type whose run and check are set by the test.
template <int M, int S>
class ProbeTask : public TaskHelp<M, S> {
public:
    ProbeTask() = default;
    ProbeTask(const ProbeTask& o) : TaskHelp<M, S>(o), valid(o.valid), onRun(o.onRun) {}
    std::string getDescribe() override { return "ProbeTask:value{" + std::to_string(M) + "/" + std::to_string(S) + "}"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeTask>(*this); }
    void run(void* context) override {
        lastContext = context;
        ++runs;
        if (onRun) onRun(*this);
    }
    bool checkValid() override { return valid; }

    bool valid = true;
    std::function<void(ProbeTask&)> onRun;
    std::atomic<int> runs{0};
    void* lastContext = nullptr;
};

using MoveTask = ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kMovej>;
using JogTask = ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kMoveJog>;
using FileTask = ProbeTask<wireOf(TaskFamily::kManagement), 67>;

// A handler whose queue the test drains itself.
class QueueHandler : public BaseHandler {
public:
    QueueHandler() = default;
    explicit QueueHandler(std::vector<TaskType> types) {
        for (const auto& t : types) registerType(t.first, t.second);
    }
    void add(int mainType, int subType) { registerType(mainType, subType); }
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
    int queued() const { return task_queue.size(); }
};

// Robot state handed to the admission filter.
inline AdmissionInputs& inputs() {
    static AdmissionInputs in;
    return in;
}
inline AdmissionInputs readTestInputs() { return inputs(); }

// An enabled robot in Run, control mode 0, nothing running.
inline void resetRobotState() {
    AdmissionInputs in;
    in.controlMode = 0;
    in.robotState = 6;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    in.jogType = 2;
    inputs() = in;
    TaskDispatcher::setAdmissionInputsReader(&readTestInputs);
    GlobalValue::s_state_program.store(0);
    GlobalValue::s_heartbeat_count.store(0);
    GlobalValue::s_heartbeat_pad_count.store(0);
}

// Waits up to timeout for pred; true when it held.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace rc::control::test
