/*
 * Gives a test a handler whose effects outside its serial lines end up in an Outside record that
 * the test owns. probeOptions() fills the options with lambdas that refer to that record, and
 * HandlerProbe hands them to the base constructor. Submitted tasks are copied in under a mutex and
 * the counters are atomic, so this also works with the handler's threads running. The record must
 * outlive the probe.
 */
#pragma once
// The serial control handler as the tests drive it: passes run by hand (or
// threads with short pauses), submitted tasks kept instead of dispatched,
// the halt and the file-system flush replaced by counters, and the error
// ring drained into a list.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/bus/SerialControlHandler.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveJogTasks.h"

namespace rc::control::serialtest {

using rc::control::test::drainErrors;

constexpr int kAnyEvent = -1;

// An empty detail and kAnyEvent act as wildcards, so passing just a code counts that error with
// any text and event. Given a detail, the whole text must match, not a part of it.
inline int countErrors(const std::vector<RCError>& errors, std::uint32_t code, const std::string& detail = std::string(),
                       int event = kAnyEvent) {
    int n = 0;
    for (const RCError& e : errors)
        if (e.code == code && (detail.empty() || detail == e.detail) && (event == kAnyEvent || e.event == event)) ++n;
    return n;
}

struct Submitted {
    int main_type = 0;
    int sub_type = 0;
    int source = -1;
    int block = 0;
    bool sync = false;
    // Jog tasks only.
    int jog_direction = 0;
    int axis = -1;
    int jog_type = 0;
    double vel = 0.0;
    int jog_coordinate = -1;
    bool use_step = false;
    double step_joint = 0.0;
    double step_cart = 0.0;
};

// What the handler did outside its lines.
struct Outside {
    // Guards tasks only; the counters below are atomic and need no lock.
    std::mutex mu;
    std::vector<Submitted> tasks;
    std::atomic<int> halts{0};
    std::atomic<int> halt_status{0};
    std::atomic<int> flushes{0};

    // Returns a copy made under the lock, so the caller can walk it while a handler thread adds
    // more.
    std::vector<Submitted> submitted() {
        std::lock_guard<std::mutex> lock(mu);
        return tasks;
    }
};

inline SerialControlHandler::Options probeOptions(Outside& out, bool threads) {
    SerialControlHandler::Options o;
    o.start_threads = threads;
    o.timing.power_pass = std::chrono::milliseconds(10);
    o.timing.pendant_pass = std::chrono::milliseconds(10);
    o.timing.pendant_disabled_pass = std::chrono::milliseconds(5);
    o.timing.task_poll = std::chrono::milliseconds(5);
    o.timing.version_query_delay = std::chrono::milliseconds(0);
    o.timing.settle_wait = std::chrono::milliseconds(30);
    o.timing.ack_wait = std::chrono::milliseconds(40);
    o.timing.resync_pause = std::chrono::microseconds(0);
    // Copies the fields at the moment of submission, so later changes to the task do not show.
    // Every task is answered with 0.
    o.actions.submit = [&out](std::shared_ptr<Task> task, Task::SourceFrom source) {
        Submitted s;
        s.main_type = task->getMainTaskType();
        s.sub_type = task->getSubtaskType();
        s.source = source;
        s.block = task->block.load();
        s.sync = task->needSync();
        // For any other task the cast gives null and the jog fields keep their defaults, such as
        // axis -1.
        if (auto jog = std::dynamic_pointer_cast<MoveJogTask>(task)) {
            s.jog_direction = jog->jog_direction;
            s.axis = jog->axis_num;
            s.jog_type = jog->jog_type;
            s.vel = jog->vel;
            s.jog_coordinate = jog->jog_coordinate;
            s.use_step = jog->use_step;
            s.step_joint = jog->step_jointValue;
            s.step_cart = jog->step_cartvalue;
        }
        std::lock_guard<std::mutex> lock(out.mu);
        out.tasks.push_back(s);
        return 0;
    };
    o.actions.flush = [&out] { ++out.flushes; };
    // Counts the call, then returns whatever the test has stored in halt_status, 0 by default.
    o.actions.halt = [&out] {
        ++out.halts;
        return out.halt_status.load();
    };
    return o;
}

// Passes driven by the test.
class HandlerProbe : public SerialControlHandler {
public:
    using SerialControlHandler::droppedPowerFrames;
    using SerialControlHandler::linkFaultReported;
    using SerialControlHandler::openPendantLink;
    using SerialControlHandler::openPowerLink;
    using SerialControlHandler::pendantPass;
    using SerialControlHandler::powerPass;
    using SerialControlHandler::resendCount;
    using SerialControlHandler::runTask;
    using SerialControlHandler::shutdownAcknowledged;

    // The base is built before the member outside is bound, so probeOptions() must be given the
    // parameter out and not the member.
    HandlerProbe(const std::string& power_port, const std::string& pendant_port, Outside& out, bool threads = false)
        : SerialControlHandler(power_port, pendant_port, probeOptions(out, threads)), outside(out) {}

    std::vector<Submitted> submitted() { return outside.submitted(); }

    Outside& outside;
};

}  // namespace rc::control::serialtest
