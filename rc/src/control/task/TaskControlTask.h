#pragma once
// Stop, pause, resume and abort: tasks of main type 3 that act on the other
// tasks of the dispatcher's active list by setting their state commands.
// They run only on the task-control handler's thread, which passes the
// dispatcher to run() and runs a pending control task again every cycle.
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/task/Task.h"

namespace rc {
namespace control {

class TaskDispatcher;

// One filter entry of someOneStop and someOneAbort; a negative value matches
// anything (someOneAbort also takes a sub type of 0 as any).
struct TaskFilter {
    int32_t subType = -1;
    int32_t mainType = -1;
    int32_t source = -1;
};

// Motion-like tasks are what stop and pause wait for: every move, every
// program task, the conveyor and the queue conveyor.
bool isMotionLikeTask(Task& task);

class StopTask : public TaskCopy<StopTask, TaskHelp<wireOf(TaskFamily::kTaskControl), TaskControlKind::kStop>> {
public:
    std::string getDescribe() override { return "StopTask"; }
    void run(void* dispatcher) override;

    // A stop asked for by an event is for what ran at the event: a task
    // listed past this place in GlobalValue::s_tasks_listed is stopped only
    // while one listed up to it still runs (it may be that one's own move),
    // not once they have all ended, however long the stop stays listed.
    std::uint64_t listedUpTo = std::numeric_limits<std::uint64_t>::max();
    // The reason of the record whose reaction this stop is ("" for a stop
    // someone asked for): each task it stops hears it (Task::stoppedByRecord).
    std::string reason;
    // For a stop that cuts moves short of their targets on the controller's
    // own account, which their callers must hear: each move it stops takes
    // this as its fixed reason (a text of static storage, see
    // Task::setFixedErrorCode), one of MoveTaskRun's texts for such stops,
    // by which a move stopped with it ends Stopped, not Finished
    // (MoveTaskRun::cutShort). Null for an operator's stop.
    const char* moveReason = nullptr;
};

class PauseTask : public TaskCopy<PauseTask, TaskHelp<wireOf(TaskFamily::kTaskControl), TaskControlKind::kPause>> {
public:
    std::string getDescribe() override { return "PauseTask"; }
    void run(void* dispatcher) override;

    bool hookFired = false;
    // Only the tasks listed up to this place in GlobalValue::s_tasks_listed
    // are paused (all of them by default): a pause meant for what ran at an
    // event leaves a task listed after the event running, and the program
    // state to it, as a bound stop does.
    std::uint64_t listedUpTo = std::numeric_limits<std::uint64_t>::max();
    // The controller's own pause (an error record's pause reaction), admitted
    // with no program running too: a tele-robotics stream and force-control
    // mode move the arm without writing the program state. An operator's
    // pause leaves it false.
    bool controllersOwn = false;
    // Set by the admission where no program held the state: the pause then
    // leaves the state, and the hook of a paused program, alone, since no
    // program is there to resume.
    bool leavesProgramState = false;
};

class ResumeTask : public TaskCopy<ResumeTask, TaskHelp<wireOf(TaskFamily::kTaskControl), TaskControlKind::kResume>> {
public:
    std::string getDescribe() override { return "ResumeTask"; }
    void run(void* dispatcher) override;

    // The program-state lock: the resume, the end of a stop and of a pause,
    // the task-control handler's upkeep and the dispatcher's manager write
    // the program state under it. Taken after the dispatcher's lock where
    // both are held (the admission writes the state under that one alone).
    static std::mutex mu;
};

class SomeOneStopTask
    : public TaskCopy<SomeOneStopTask, TaskHelp<wireOf(TaskFamily::kTaskControl), TaskControlKind::kSomeOneStop>> {
public:
    std::string getDescribe() override { return "SomeOneStopTask"; }
    void run(void* dispatcher) override;

    std::vector<TaskFilter> filters;
};

class JogStopTask : public TaskCopy<JogStopTask, TaskHelp<wireOf(TaskFamily::kTaskControl), 5>> {
public:
    std::string getDescribe() override { return "JogStopTask"; }
    void run(void* dispatcher) override;
};

class StopManualMoveTask : public TaskCopy<StopManualMoveTask, TaskHelp<wireOf(TaskFamily::kTaskControl), 6>> {
public:
    std::string getDescribe() override { return "StopManualMoveTask"; }
    void run(void* dispatcher) override;
};

class SomeOneAbortTask : public TaskCopy<SomeOneAbortTask, TaskHelp<wireOf(TaskFamily::kTaskControl), 7>> {
public:
    std::string getDescribe() override { return "SomeOneAbortTask"; }
    void run(void* dispatcher) override;

    std::vector<TaskFilter> filters;
    bool snapshotPending = true;
    std::list<std::shared_ptr<Task>> snapshot;
};

}  // namespace control
}  // namespace rc
