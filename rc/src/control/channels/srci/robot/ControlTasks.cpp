#include "control/channels/srci/robot/ControlTasks.h"

#include <cstddef>

#include "control/base/values/RobotStates.h"
#include "control/channels/srci/robot/MoveTracking.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/power/CombinedPowerTasks.h"

namespace srci::robot {
namespace {

using rc::control::Task;
using rc::control::TaskKind;
using rc::control::JogStopTask;
using rc::control::MoveJogTask;
using rc::control::PowerOffAndDisableTask;
using rc::control::PowerOnAndEnableTask;
using rc::control::ResumeTask;
using rc::control::StopTask;

constexpr int kProgramStopped = 0;
constexpr int kSafetyStop2 = 7;

bool usesStep(const Task& t) {
    const auto* jog = dynamic_cast<const rc::control::MoveJogTask*>(&t);
    return jog != nullptr && jog->use_step;
}

enum class Step : std::uint8_t { Keep, Remove, StopWalk };

bool is(const Task& t, TaskKind kind) {
    auto& task = const_cast<Task&>(t);
    return kind.is(task.getMainTaskType(), task.getSubtaskType());
}

void setPower(PowerRecord& power, std::uint8_t state, const std::string* text = nullptr) {
    power.power.state = state;
    if (text != nullptr) power.power.errorText = *text;
}

bool isPowerTask(const Task& t) { return is(t, PowerOnAndEnableTask::kKind) || is(t, PowerOffAndDisableTask::kKind); }

// `superseded`: a power request was queued behind this one, and set the
// state its own request reads then.
Step powerTask(const Task& t, bool enable, bool superseded, const ControlInputs& in, PowerRecord& power,
               ControlWalk& walk) {
    const int st = t.getTaskState();
    // A power task the controller refused (7, 8) has ended as well and
    // failed like one that ran into an error; kept, it would hold the
    // power state for good.
    if (st == Task::Error || (t.isEnded() && st != Task::Finished)) {
        const std::string taskError = t.getErrorCode();
        setPower(power, api::PowerState::Error, &endedErrorText(in.lastError, taskError));
        power.errorUnread = true;
        return Step::Remove;
    }
    if (st == Task::Finished) {
        // A power-off that ends once an enable has been asked is no answer
        // to it: the enable's Enabling stands (a poll right after the
        // enable read Disabled for a cycle).
        if (!superseded) setPower(power, enable ? api::PowerState::Enabled : api::PowerState::Disabled);
        return Step::Remove;
    }
    if (st == Task::Running) setPower(power, enable ? api::PowerState::Enabling : api::PowerState::Disabling);
    // Moves wait while the arm is being disabled.
    if (!enable) walk.allowStart = false;
    return Step::Keep;
}

Step jogTask(ControlEntry& e, const ControlInputs& in, PowerRecord& power, JogFlags& jog, ControlWalk& walk) {
    const int st = e.task->getTaskState();
    if (st == Task::Idle && !in.inMotion && in.robotState == rc::control::robot_state::kEnable &&
        in.programState == kProgramStopped && !e.started) {
        jog.motionError = {};
        e.started = true;
        walk.submit = e.task;
        power.motionSeen = 1;
        return Step::Keep;
    }
    if (st == Task::Error || st == Task::Illegal || st == Task::ParameterMismatch ||
        (e.started && !in.lastError.empty() && in.safetyState != kSafetyStop2)) {
        jog.inError = true;
        jog.distanceReached = false;
        const std::string taskError = e.task->getErrorCode();
        const std::string& text = endedErrorText(in.lastError, taskError);
        jog.motionError.code = jogErrorCode(text, in.collision);
        jog.motionError.errorText = text;
        power.motionSeen = 2;
        return Step::Remove;
    }
    jog.inError = false;
    if (st == Task::Finished) {
        // A stepped jog that ran its step, not one the PLC stopped.
        jog.distanceReached = usesStep(*e.task) && e.task->getTaskStateCommand() != rc::control::TSC_Stop;
        jog.motionError = {};
        return Step::Remove;
    }
    jog.distanceReached = false;
    return Step::Keep;
}

Step visit(ControlEntry& e, bool superseded, const ControlInputs& in, PowerRecord& power, JogFlags& jog,
           ControlWalk& walk) {
    const Task& t = *e.task;
    const int st = t.getTaskState();
    // A jog stop holds the walk until it has ended; one the controller
    // refused has ended too and would otherwise hold it for good.
    if (is(t, JogStopTask::kKind)) return (st == Task::Finished || t.isEnded()) ? Step::Remove : Step::StopWalk;
    if (is(t, PowerOnAndEnableTask::kKind)) return powerTask(t, true, superseded, in, power, walk);
    if (is(t, PowerOffAndDisableTask::kKind)) return powerTask(t, false, superseded, in, power, walk);
    if (is(t, ResumeTask::kKind)) return (st == Task::Finished || st == Task::Error) ? Step::Remove : Step::Keep;
    if (is(t, StopTask::kKind)) {
        if (t.isEnded()) return Step::Remove;
        walk.allowStart = false;
        return Step::Keep;
    }
    if (is(t, MoveJogTask::kKind)) return jogTask(e, in, power, jog, walk);
    // Any other task is dropped once it has ended, whatever its end: a
    // failed pause that stayed would be walked for the manager's life.
    return t.isEnded() ? Step::Remove : Step::Keep;
}

}  // namespace

ControlWalk walkControlTasks(std::vector<ControlEntry>& queue, const ControlInputs& in, PowerRecord& power,
                             JogFlags& jog) {
    ControlWalk walk;
    // The power requests the walk has still to reach: one with another
    // queued behind it is superseded (the later one's state stands).
    std::size_t powerBehind = 0;
    for (const ControlEntry& e : queue) powerBehind += isPowerTask(*e.task) ? 1 : 0;
    for (auto it = queue.begin(); it != queue.end();) {
        const bool isPower = isPowerTask(*it->task);
        if (isPower) --powerBehind;
        const Step step = visit(*it, isPower && powerBehind > 0, in, power, jog, walk);
        if (step == Step::StopWalk) break;
        it = step == Step::Remove ? queue.erase(it) : it + 1;
    }
    return walk;
}

void dropWaitingJogs(std::vector<ControlEntry>& queue) {
    for (auto it = queue.begin(); it != queue.end();) {
        it = (!it->started && is(*it->task, MoveJogTask::kKind)) ? queue.erase(it) : it + 1;
    }
}

}  // namespace srci::robot
