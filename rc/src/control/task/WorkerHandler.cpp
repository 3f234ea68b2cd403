#include "control/task/WorkerHandler.h"

#include <chrono>

#include "rtt/Clock.h"

namespace rc {
namespace control {

WorkerHandler::~WorkerHandler() { stopThread(); }

void WorkerHandler::stopThread() {
    stop_.store(true, std::memory_order_release);
    wakeHandler();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerHandler::runQueuedTasks() {
    while (!stop_.load(std::memory_order_acquire)) {
        std::shared_ptr<Task> task;
        if (!takeTask(task)) {
            waitForTask(kIdleWait);
            continue;
        }
        detail::runWorkerTask(*task);
        // The reference is dropped only after the pause.
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(1));
    }
}

}  // namespace control
}  // namespace rc

#include <exception>

#include "control/base/RCError.h"
#include "control/task/TaskLog.h"

namespace rc {
namespace control {
namespace detail {

void runWorkerTask(Task& task) {
    try {
        task.run(nullptr);
        return;
    } catch (const std::exception& e) {
        tasklog::warn("task {} failed: {}", tasklog::describeLine(task), e.what());
        if (!task.isEnded()) task.setErrorCode(reasonOf(e));
    } catch (...) {
        tasklog::warn("task {} failed", tasklog::describeLine(task));
        // Nothing to read a reason from, yet its caller still gets one.
        if (!task.isEnded()) task.setErrorCode(kUnknownFailure);
    }
    if (!task.isEnded()) task.setToEnd(Task::Error);
}

}  // namespace detail
}  // namespace control
}  // namespace rc
