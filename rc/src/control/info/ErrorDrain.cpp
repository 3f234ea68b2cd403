#include "control/info/ErrorDrain.h"

#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "control/task/TaskControlTask.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using MakeTask = std::shared_ptr<Task> (*)();

template <class T>
std::shared_ptr<Task> make() {
    return std::make_shared<T>();
}

// The reactions an error may ask for, one row per event.
struct Reaction {
    RCError::RcEvent event;
    MakeTask make;
};

constexpr Reaction kReactions[] = {
    {RCError::PAUSE, &make<PauseTask>},
    {RCError::STOP, &make<StopTask>},
    {RCError::DISABLE, &make<DisableTask>},
    {RCError::POWER_OFF, &make<PowerOffTask>},
};

}  // namespace

std::atomic<ErrorDrain::Tap> ErrorDrain::s_tap{nullptr};

std::int64_t ErrorReactions::now() { return RTT::os::Clock::now(); }

std::shared_ptr<Task> ErrorDrain::reactionTask(RCError::RcEvent event) {
    for (const Reaction& r : kReactions)
        if (r.event == event) return r.make();
    return nullptr;
}

void ErrorDrain::appendBounded(std::list<RCError>& history, const RCError& error) {
    while (!history.empty() && history.size() >= kHistoryLimit) history.pop_front();
    history.push_back(error);
}

bool ErrorDrain::drainOne(RCError& lastError, ErrorReactions& reactions) {
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    RCError error;
    if (!RCError::s_error_list.dequeue(error)) return false;
    if (Tap tap = s_tap.load()) tap(error);

    lastError = error;
    const bool refusal = TaskRefusal::isHeld(error);
    if (error.record) {
        for (std::list<RCError>* history :
             {&RCError::s_error_queue, &RCError::s_error_queue_rpc, &RCError::s_error_queue_srci}) {
            if (refusal)
                TaskRefusal::keepIn(*history, error);
            else
                appendBounded(*history, error);
        }
    }
    // A held record reaches the log and the cloud log on the one pace: a
    // peer refused call after call would otherwise send one cloud message
    // per call, and the count of the ones left out goes to both alike.
    TaskRefusal::LogTurn turn{true, 0};
    if (refusal) turn = TaskRefusal::logTurn(reactions.now(), error);
    if (turn.leftOut > 0) {
        const std::string count =
            std::to_string(turn.leftOut) + (TaskRefusal::isLinkRecord(error)
                                                ? " more link losses since the last one, not logged one by one"
                                                : " more refusals since the last refusal line, not logged one by one");
        if (std::shared_ptr<spdlog::logger> logger = spdlog::get("global_logger")) logger->warn("{}", count);
        reactions.cloudLog(count.c_str(), error.getErrType());
    }
    if (turn.write) error.notify();
    if (std::shared_ptr<Task> task = reactionTask(error.getRCErrorEvent())) {
        // Only the stop is bound to the tasks listed at the raise. A pause
        // (resumable) takes what runs when it is drained, and its bound has
        // no room for a move that a program listed before it lists after
        // it; a disable and a power off are for the arm, not for tasks.
        if (auto* stop = dynamic_cast<StopTask*>(task.get())) {
            stop->listedUpTo = error.listedUpTo;
            stop->reason = error.reason();
            // The moves it ends never reach their targets: their callers
            // hear that from the move's end, not only from the list.
            stop->moveReason = MoveTaskRun::kStoppedByErrorRecord;
        } else if (auto* pause = dynamic_cast<PauseTask*>(task.get())) {
            pause->controllersOwn = true;
        }
        reactions.submit(std::move(task));
    }

    if (turn.write) {
        // Three texts of at most 511 characters and the frame fit the buffer.
        char text[RCError::kNotifyBufferSize];
        error.compose(text, sizeof text);
        reactions.cloudLog(text, error.getErrType());
    }

    if (error.getTarFolder()) reactions.diagnosisDump();
    return true;
}

}  // namespace rc::control
