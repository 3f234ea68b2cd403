/*
 * One thread takes at most one control task per pass, adds it to a pending list and runs the whole
 * list in the order taken, handing each task the dispatcher. A task leaves the list once it
 * reports its end, or when a later stop ends it. Each pass then derives the program state from the
 * dispatcher's active tasks.
 */
#include "control/task/RCHandler.h"

#include <chrono>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/catalogue/TaskCatalogue.h"
#include "rtt/Clock.h"

namespace rc {
namespace control {

RCHandler::RCHandler() {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kTaskControl)) registerType(kind.main(), kind.sub);
    registerDevice(-1);
    registerSourceFrom(-1);
    pending_.reserve(kQueueCapacity);
    thread_ = std::thread([this] { runThread(); });
}

// Pending control tasks are released without being ended.
RCHandler::~RCHandler() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void RCHandler::runThread() {
    while (!stop_.load(std::memory_order_acquire)) {
        std::shared_ptr<Task> taken;
        // One task per pass: five queued together need five passes, about 100 ms, until the last
        // is taken.
        if (takeTask(taken)) {
            // A stop supersedes every control task still pending.
            if (taken->getSubtaskType() == TaskControlKind::kStop) {
                // These are marked Finished without another run; the stop itself then joins the
                // emptied list and runs in this same pass.
                for (const auto& t : pending_) t->setToEnd(Task::Finished);
                pending_.clear();
            }
            pending_.push_back(taken);
        }
        TaskDispatcher* d = getDispatcher();
        for (std::size_t i = 0; i < pending_.size();) {
            pending_[i]->run(d);
            if (pending_[i]->isEnded()) {
                // The next task slides into slot i, so i stays: when the second of three ends, the
                // third runs next at index 1.
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (d != nullptr) programStateUpkeep(*d);
        // The handler's pace is fixed: one pass each cycle, idle or not.
        RTT::os::Clock::sleepFor(std::chrono::microseconds(kCycleMicroseconds));
    }
}

void RCHandler::programStateUpkeep(TaskDispatcher& dispatcher) {
    std::lock_guard<std::recursive_mutex> lk(dispatcher.getMutex());
    bool liveProgram = false, liveOutsideMotion = false, liveHandTeach = false, liveTeach = false;
    Task* programRun = nullptr;
    for (const auto& t : dispatcher.getActiveList()) {
        const bool live = !t->isEnded();
        const bool fromProgram = t->source.load() == Task::Program;
        const int m = t->getMainTaskType();
        const int s = t->getSubtaskType();
        if (live && fromProgram) liveProgram = true;
        if (live && !fromProgram && inFamily(m, TaskFamily::kMotion)) liveOutsideMotion = true;
        if (live && !fromProgram && kSensorHandTeachKind.is(m, s)) liveHandTeach = true;
        if (live && !fromProgram && kHandGuidingKind.is(m, s)) liveTeach = true;
        // Noted even when already ended: while a run task is still listed, the state is not set
        // back to 0.
        if (kProgramRunKind.is(m, s)) programRun = t.get();
    }
    // Live motion or teaching from outside a program leaves the state as it stands.
    if (liveOutsideMotion || liveHandTeach || liveTeach) return;
    // Locked after the dispatcher's mutex; code that holds both must keep this order or risk a
    // deadlock.
    std::lock_guard<std::mutex> stateLock(ResumeTask::mu);
    if (!liveProgram && programRun == nullptr) {
        GlobalValue::s_state_program.store(0);
    } else if (programRun != nullptr && programRun->getTaskStateCommand() == TSC_Pause &&
               GlobalValue::s_state_program.load() != 4) {
        // A paused run shows 3, except that a state of 4 is kept.
        GlobalValue::s_state_program.store(3);
    }
}

}  // namespace control
}  // namespace rc
