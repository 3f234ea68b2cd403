#include "control/task/TaskControlTask.h"

#include "control/base/GlobalValue.h"
#include "control/filesystem/EventManagement.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/ProgramEventLinks.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveJogTasks.h"

namespace rc {
namespace control {

std::mutex ResumeTask::mu;

namespace {

TaskDispatcher::ActiveList activeCopy(void* dispatcher) {
    if (dispatcher == nullptr) return {};
    return static_cast<TaskDispatcher*>(dispatcher)->getActiveListCopy();
}

// Sends cmd to every task matching an entry of filters (in entry order, one
// not-yet-ended task per entry and call); true when no matching task is left
// running.
template <typename List, typename Match>
bool commandMatching(const List& tasks, const std::vector<TaskFilter>& filters, TaskStateCommand cmd,
                     Match match) {
    bool done = true;
    for (const TaskFilter& f : filters) {
        for (const auto& t : tasks) {
            if (!match(f, *t)) continue;
            t->setTaskStateCommand(cmd);
            if (!t->isEnded()) {
                done = false;
                break;
            }
        }
    }
    return done;
}

}  // namespace

bool isMotionLikeTask(Task& task) {
    const int m = task.getMainTaskType();
    const int s = task.getSubtaskType();
    return inFamily(m, TaskFamily::kMotion) || inFamily(m, TaskFamily::kProgram) ||
           kConveyorKind.is(m, s) || kQueueConveyorKind.is(m, s);
}

namespace {

// The program state once a stop has ended, or a pause has paused, the tasks
// listed up to its bound; true when a motion-like task listed past the bound
// runs on. What runs on keeps its own state, not the "stopping" or
// "pausing" that the control task's admission wrote, which would refuse the
// stop and the pause of what runs on: a program run's (paused or running),
// else a task's outside a program. Without it the state is `settled`.
// The live list is read under the dispatcher's lock, which the admission
// holds while it checks and writes the state: a move admitted after the
// stop took its copy of the list (a controller's own stop leaves the state
// 0, so one may be) is seen running, and its state is not overwritten with
// `settled`. A task that ends meanwhile leaves the state to the
// dispatcher's manager, which writes it under the same locks as it takes
// the task off the list.
bool writeProgramStateAfter(void* dispatcher, std::uint64_t listedUpTo, int settled) {
    static TaskDispatcher::ActiveList none;
    auto* d = static_cast<TaskDispatcher*>(dispatcher);
    std::unique_lock<std::recursive_mutex> listLock;
    if (d != nullptr) listLock = std::unique_lock<std::recursive_mutex>(d->getMutex());
    const TaskDispatcher::ActiveList& tasks = d != nullptr ? d->getActiveList() : none;
    std::lock_guard<std::mutex> lk(ResumeTask::mu);
    bool laterRunning = false;
    const Task* programRun = nullptr;
    for (const auto& t : tasks) {
        if (!isMotionLikeTask(*t) || t->isEnded()) continue;
        if (t->listedAs.load() > listedUpTo) laterRunning = true;
        if (kProgramRunKind.is(t->getMainTaskType(), t->getSubtaskType())) programRun = t.get();
    }
    int state = settled;
    if (laterRunning && programRun == nullptr) {
        state = ProgramValues::kProgramTaskRunning;
    } else if (laterRunning) {
        state = programRun->getTaskState() == Task::Paused ? ProgramValues::kProgramPaused
                                                           : ProgramValues::kProgramRunning;
    }
    GlobalValue::s_state_program.store(state);
    return laterRunning;
}

}  // namespace

void StopTask::run(void* dispatcher) {
    const auto tasks = activeCopy(dispatcher);
    // Read from the copy before any command is sent: a task listed after an
    // event's stop, by someone who saw the event's task end, is never in a
    // copy in which that task still runs.
    bool eventTaskRunning = false;
    for (const auto& t : tasks)
        if (t->listedAs.load() <= listedUpTo && isMotionLikeTask(*t) && !t->isEnded()) eventTaskRunning = true;
    bool allEnded = true;
    bool laterRunning = false;
    for (const auto& t : tasks) {
        if (!eventTaskRunning && t->listedAs.load() > listedUpTo) {
            if (isMotionLikeTask(*t) && !t->isEnded()) laterRunning = true;
            continue;
        }
        if (!reason.empty() && !t->isEnded()) t->stoppedByRecord(reason);
        // Given before the command, so that no move ends on it without it.
        if (moveReason != nullptr && inFamily(t->getMainTaskType(), TaskFamily::kMotion) && !t->isEnded())
            t->setFixedErrorCode(moveReason);
        t->setTaskStateCommand(TSC_Stop);
        if (isMotionLikeTask(*t) && !t->isEnded()) allEnded = false;
    }
    // A program listed after the bound runs on: its step mode and program
    // state are its own.
    if (!laterRunning) {
        ProgramRunState::stepRunMode.store(0);
        ProgramRunState::stepRun.store(false);
    }
    if (allEnded) {
        setToEnd(Finished);
        writeProgramStateAfter(dispatcher, listedUpTo, ProgramValues::kProgramStopped);
    }
}

void PauseTask::run(void* dispatcher) {
    const auto tasks = activeCopy(dispatcher);
    bool allPaused = true;
    for (const auto& t : tasks) {
        if (t->listedAs.load() > listedUpTo) continue;
        t->setTaskStateCommand(TSC_Pause);
        if (isMotionLikeTask(*t) && t->getTaskState() != Paused) allPaused = false;
    }
    if (!allPaused) return;
    if (leavesProgramState) {
        setToEnd(Finished);
        return;
    }
    const bool laterRunning = writeProgramStateAfter(dispatcher, listedUpTo, ProgramValues::kProgramPaused);
    setToEnd(Finished);
    // What was listed after the bound runs on: the hook is for a paused arm.
    if (laterRunning || hookFired) return;
    hookFired = true;
    ProgramEventLinks::popHookEvent("after_paused");
}

void ResumeTask::run(void* dispatcher) {
    if (TaskDispatcher::currentAdmissionInputs().collision) {
        const std::string message = Globalization::T("Task resume fail");
        const std::string detail = Globalization::T("Please remove the current collision state");
        setErrorCode(
            RCError(0, 0, 10, message.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false).reason());
        setToEnd(Error);
        return;
    }
    if (std::string why; ProgramEventLinks::popHookEvent("before_resume", &why) != 0) {
        setErrorCode(why);
        setToEnd(Error);
        return;
    }
    const auto tasks = activeCopy(dispatcher);
    std::lock_guard<std::mutex> lk(mu);
    for (const auto& t : tasks) t->setTaskStateCommand(TSC_Resume);
    const bool programPresent =
        dispatcher != nullptr && static_cast<TaskDispatcher*>(dispatcher)->isProgramTaskPresent();
    if (programPresent) {
        EventManagement::getInstance()->resumeProgram();
    } else {
        GlobalValue::s_state_program.store(ProgramValues::kProgramTaskRunning);
    }
    setToEnd(Finished);
}

void SomeOneStopTask::run(void* dispatcher) {
    const auto tasks = activeCopy(dispatcher);
    if (filters.empty()) {
        setToEnd(Finished);
        return;
    }
    const bool done = commandMatching(tasks, filters, TSC_Stop, [](const TaskFilter& f, Task& t) {
        return (f.source < 0 || t.source.load() == f.source) && (f.mainType < 0 || t.getMainTaskType() == f.mainType) &&
               (f.subType < 0 || t.getSubtaskType() == f.subType);
    });
    if (done) setToEnd(Finished);
}

namespace {
template <typename Pred>
bool stopAll(void* dispatcher, Pred pred) {
    const auto tasks = activeCopy(dispatcher);
    bool allEnded = true;
    for (const auto& t : tasks) {
        if (!pred(*t)) continue;
        t->setTaskStateCommand(TSC_Stop);
        if (!t->isEnded()) allEnded = false;
    }
    return allEnded;
}
}  // namespace

void JogStopTask::run(void* dispatcher) {
    if (stopAll(dispatcher, [](Task& t) { return MoveJogTask::kKind.is(t.getMainTaskType(), t.getSubtaskType()); })) {
        setToEnd(Finished);
    }
}

void StopManualMoveTask::run(void* dispatcher) {
    if (stopAll(dispatcher, [](Task& t) {
            return inFamily(t.getMainTaskType(), TaskFamily::kMotion) && t.source.load() != Task::Program;
        })) {
        setToEnd(Finished);
    }
}

void SomeOneAbortTask::run(void* dispatcher) {
    if (snapshotPending) {
        // This task is listed too: holding itself would keep it, and every
        // task it took, alive after it has ended.
        for (const auto& t : activeCopy(dispatcher))
            if (t.get() != this) snapshot.push_back(t);
        snapshotPending = false;
    }
    if (snapshot.empty() || filters.empty()) {
        setToEnd(Finished);
        return;
    }
    bool done = true;
    for (const TaskFilter& f : filters) {
        for (const auto& t : snapshot) {
            const int sub = t->getSubtaskType();
            const bool match = (f.mainType < 0 || t->getMainTaskType() == f.mainType) &&
                               (f.subType <= 0 || sub == f.subType) &&
                               (f.source < 0 || t->source.load() == f.source);
            if (!match) continue;
            // The brake test and the two tracking moves are never aborted;
            // other families' kinds of the same numbers are.
            const bool spared = inFamily(t->getMainTaskType(), TaskFamily::kMotion) &&
                                (sub == MotionKind::kBrakeTest || sub == MotionKind::kMoveTrackCart ||
                                 sub == MotionKind::kMoveTrackJoint);
            if (spared) continue;
            t->setTaskStateCommand(TSC_Abort);
            if (!t->isEnded()) {
                done = false;
                break;
            }
        }
    }
    if (done) setToEnd(Finished);
}

}  // namespace control
}  // namespace rc
