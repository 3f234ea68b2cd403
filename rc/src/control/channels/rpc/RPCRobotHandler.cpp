// The handler core: the common task call, the non-blocking task lookup, the
// heartbeat and its watchdog, the trigger conversion.
#include "control/channels/rpc/RPCRobotHandler.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "control/model/StatusPublication.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskRefusal.h"

namespace rc::rpc {

using rc::control::RobotService;
using rc::control::Task;

namespace {

// An interface trigger's members into the controller's: the kind widens
// with its sign, the output number is the byte's unsigned value (0 to 255),
// so that the register outputs above 127 can be a trigger's target; the
// value is 1.0 for true.
template <class Fields>
void convertTrigger(rc::control::SingleOp& out, const Fields& f) {
    out.type = static_cast<std::int32_t>(f.kind);
    // The step through uint8_t keeps the sign from spreading: output 200 arrives as -56 and
    // becomes 200 again, where a direct cast to 32 bits would give 4294967240.
    out.io = static_cast<std::uint32_t>(static_cast<std::uint8_t>(f.io));
    out.value = f.value ? 1.0 : 0.0;
    out.time = f.time;
    out.dist = f.dist;
    out.event = f.event;
}

// Filled by position from braces. kind and io have the same type, so swapping them here would
// still compile and send the kind as the output number.
struct TriggerFields {
    std::int8_t kind;
    std::int8_t io;
    bool value;
    double time;
    double dist;
    // Bound to the string inside the interface record, so an object of this type must not outlive
    // that record.
    const std::string& event;
};

}  // namespace

void convert_data(rc::control::Op& out, const Op& in) {
    convertTrigger(out.start_op, TriggerFields{in.time_or_dist_1, in.trig_io_1, in.trig_value_1, in.trig_time_1,
                                               in.trig_dist_1, in.trig_event_1});
    convertTrigger(out.finish_op, TriggerFields{in.time_or_dist_2, in.trig_io_2, in.trig_value_2, in.trig_time_2,
                                                in.trig_dist_2, in.trig_event_2});
    // The pause trigger is optional member by member.
    rc::control::SingleOp& pause = out.pause_op;
    if (in.__isset.time_or_dist_3) pause.type = static_cast<std::int32_t>(in.time_or_dist_3);
    if (in.__isset.trig_io_3) pause.io = static_cast<std::uint32_t>(static_cast<std::uint8_t>(in.trig_io_3));
    if (in.__isset.trig_value_3) pause.value = in.trig_value_3 ? 1.0 : 0.0;
    if (in.__isset.trig_time_3) pause.time = in.trig_time_3;
    if (in.__isset.trig_dist_3) pause.dist = in.trig_dist_3;
    if (in.__isset.trig_event_3) pause.event = in.trig_event_3;
}

PRCRobotHandler::PRCRobotHandler()
    : logger_(spdlog::get("global_logger")) {
    // Started in the body, when the members the thread uses are already constructed.
    watchdog_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "rpc_watchdog");
        thread_fun();
    });
}

PRCRobotHandler::~PRCRobotHandler() {
    {
        // The watchdog holds this mutex from testing the flag until it sleeps. Without the lock
        // here the notification could fall into that gap, and the join would last a whole poll
        // interval.
        std::lock_guard<std::mutex> lock(sleepMu_);
        stop_.store(true);
    }
    sleepCv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    logger_.reset();
}

int32_t refusedParameters(const char* operation, const std::string& reason) {
    rc::control::TaskRefusal::refuseCommand(operation, reason);
    rc::control::StatusPublication::awaitCurrent();
    return Task::ParameterMismatch;
}

int32_t refusedBecause(const char* operation, const char* format, ...) {
    char reason[256];
    va_list args;
    va_start(args, format);
    // A reason longer than 255 characters is cut; the last byte is the terminator.
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return refusedParameters(operation, reason);
}

int callAndExtractTaskRet(const std::shared_ptr<Task>& task, bool block) {
    // Set before the task is handed over. A false argument leaves the task's own setting as it
    // was.
    if (block) task->block.store(Task::Block);
    RobotService::call(task, Task::Rpc, -1, -1);
    return block ? static_cast<int>(task->getTaskState()) : static_cast<int>(task->getId());
}

int PRCRobotHandler::pollIntervalMs() const {
    std::lock_guard<std::mutex> lock(intervalMu_);
    return pollIntervalMs_;
}

int32_t PRCRobotHandler::get_noneblock_taskstate(const int32_t id) {
    const std::shared_ptr<rc::control::TaskDispatcher> dispatcher = RobotService::getDispatcher();
    if (!dispatcher) return Task::Idle;
    // The cast undoes the signed answer: an id sent as -1 is looked up as 4294967295.
    const std::shared_ptr<Task> task = dispatcher->getNoneBlockTask(static_cast<std::uint32_t>(id));
    return task ? static_cast<int32_t>(task->getTaskState()) : static_cast<int32_t>(Task::Idle);
}

void PRCRobotHandler::rpc_heartbeat(const int32_t time) {
    beat_.store(1);
    if (time > 0) {
        std::lock_guard<std::mutex> lock(intervalMu_);
        pollIntervalMs_ = time;
    }
}

// The heartbeat is a peer's wall-clock rhythm, so the watchdog sleeps on the
// wall clock, not on the controller's (possibly simulated) one.
void PRCRobotHandler::thread_fun() {
    int silent = 0;
    bool armed = false;
    while (!stop_.load()) {
        // Reading and clearing in one step loses no beat that arrives in between. Several beats
        // within one poll count as one.
        if (beat_.exchange(0) > 0) {
            silent = 0;
            armed = true;
        } else {
            ++silent;
            // The poll that consumes a beat sets the count to 0, so at 1000 ms the stop comes 3 to
            // 4 seconds after the last beat.
            if (silent >= kSilentPollsToStop && armed) {
                if (logger_) logger_->warn("RPC heartbeat lost: stopping the robot");
                stop(false);
                // Disarmed until the next beat, so one loss gives one stop and not another every
                // three polls.
                armed = false;
                silent = 0;
            } else if (silent >= kSilentPollWrap) {
                // Reached only while disarmed; it keeps the count from overflowing on a controller
                // that gets no heartbeats.
                silent = 0;
            }
        }
        // Read before sleepMu_ is taken, so the two mutexes are never held together.
        const int interval = pollIntervalMs();
        std::unique_lock<std::mutex> lock(sleepMu_);
        sleepCv_.wait_for(lock, std::chrono::milliseconds(interval), [this] { return stop_.load(); });
    }
}

}  // namespace rc::rpc
