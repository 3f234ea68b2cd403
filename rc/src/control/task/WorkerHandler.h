#pragma once
// Shared part of the worker handlers: one thread that takes tasks from the
// queue and runs each to completion with a null context.
#include <atomic>
#include <memory>
#include <thread>

#include "control/task/BaseHandler.h"

namespace rc {
namespace control {

class WorkerHandler : public BaseHandler {
protected:
    WorkerHandler() = default;
    ~WorkerHandler() override;

    // Stops the thread; derived destructors call it first, so that no task
    // runs while the derived part is gone.
    void stopThread();
    // The thread loop of the handlers started by start(): takes the queued
    // tasks one after another and runs each to completion, pausing 1 ms after
    // each task, until the stop flag is set. With the queue empty it sleeps
    // until a task is queued.
    void runQueuedTasks();

    // The longest sleep of an idle handler thread between two looks at its
    // queue and stop flag; a queued task or a stop wakes it at once.
    static constexpr RTT::os::Nanos kIdleWait = RTT::os::kNanosPerSecond;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace control
}  // namespace rc

namespace rc {
namespace control {
namespace detail {
// Runs a worker task with a null context. A task that throws is ended with
// state 6 (if it has not ended itself), so that its submitter is not left
// waiting and the handler thread survives; its reason is the exception's, or
// kUnknownFailure for one that carries none.
inline constexpr const char* kUnknownFailure = "unexpected failure";
void runWorkerTask(Task& task);
}  // namespace detail
}  // namespace control
}  // namespace rc
