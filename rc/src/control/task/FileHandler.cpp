/*
 * Runs the file tasks one at a time on a thread of its own: take a task, run it, drop the
 * reference, pause 10 ms.
 */
#include "control/task/FileHandler.h"

#include <chrono>

#include "control/task/catalogue/TaskCatalogue.h"
#include "rtt/Clock.h"

namespace rc {
namespace control {

FileHandler::FileHandler() {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kFile)) registerType(kind.main(), kind.sub);
    registerDevice(-1);
    registerSourceFrom(-1);
    // Started last, so the thread finds every registration above in place.
    thread_ = std::thread([this] { runThread(); });
}

// Stopped here, while current_ still exists, because the thread uses it.
FileHandler::~FileHandler() { stopThread(); }

void FileHandler::runThread() {
    while (!stop_.load(std::memory_order_acquire)) {
        if (!takeTask(current_)) {
            waitForTask(kIdleWait);
            continue;
        }
        detail::runWorkerTask(*current_);
        current_.reset();
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(10));
    }
}

}  // namespace control
}  // namespace rc
