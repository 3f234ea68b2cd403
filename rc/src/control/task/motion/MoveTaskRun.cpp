/*
 * Advances one planned move by one slow-cycle step and decides when and how it ends. step() picks
 * one of three branches: safetyBranch while a stop is active, normalBranch to hand the move to the
 * controller and follow it, recoveryBranch to bring the arm back to its path after an
 * interruption. The branches work together across cycles through
 * GlobalValue::s_move_recovery_finish: false sends a later step to recovery, true to the normal
 * branch. Stops are asked for through the task's state command, and the outcome is read back from
 * the task's state.
 */
#include "control/task/motion/MoveTaskRun.h"

#include <atomic>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveTaskLinks.h"

namespace rc::control {

namespace {

constexpr int kTaskStepChannel = 0;

// The checkpoint `c` moved onto the variant's own base.
void checkpoint(const MoveTaskRun::Variant& v, MoveTaskRun::Checkpoint c) {
    // Keeps the offset from kEntry and swaps the base: a checkpoint 5 above kEntry is pushed as
    // 0x3000805 for a base of 0x3000800.
    CrashSignal::pushInt(kTaskStepChannel, v.checkpointBase + (c - MoveTaskRun::kEntry));
}

bool isEndState(Task::StateTask s) { return s == Task::Finished || s == Task::Aborted || s == Task::Error; }

bool isStopOrAbort(TaskStateCommand c) { return c == TSC_Stop || c == TSC_Abort; }

// Tracking functions switched on by their tasks; read once per use.
bool forceControlActive() { return GlobalValue::s_data_robot.forceControlActive; }
bool conveyorTrackingActive() { return GlobalValue::s_data_robot.conveyorTrackingActive; }
bool queueConveyorTrackingActive() { return GlobalValue::s_data_robot.queueConveyorTrackingActive; }

using tasklog::notAvailableOnce;

std::atomic<bool> s_said_move_control{false};
std::atomic<bool> s_said_force_control{false};
std::atomic<bool> s_said_coord_control{false};
std::atomic<bool> s_said_coord_q_control{false};

// A missing tracking controller never asks the move to stop.
bool waitCondition(MoveWaitCondition* condition, std::atomic<bool>& said, const char* what) {
    if (condition == nullptr) {
        notAvailableOnce(said, what);
        return false;
    }
    return condition->checkWaitCondition();
}

// A null condition is not reported here, because waitCondition has just done so for the same
// pointer.
bool conveyorOverLimit(MoveWaitCondition* condition) {
    return condition != nullptr && condition->checkConveyorOverLimit();
}

// Without the controller nothing can execute the move: it ends as an error,
// never as a success.
void endWithoutController(Task& task) {
    MoveTaskRun::endAsUnavailable(task, s_said_move_control, "MoveControlNew (motion command controller)",
                                  "Motion command controller not available");
}

void requestStop1() {
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_stop1_finish = false;
}

void protectiveStop(Task& task, MoveTaskController* mc) {
    // Safety stop 2 does not end the move but turns its command into Pause, overwriting even a
    // Resume; a Stop or Abort already given is kept.
    if (GlobalValue::s_safety_stop2 && !isStopOrAbort(task.getTaskStateCommand())) {
        if (mc != nullptr) mc->switchProtectiveStop(true);
        task.setTaskStateCommand(TSC_Pause);
    }
}

// The end a move's state `s` gives: a move the controller's own stop cut
// short is no success, whatever the planner reports.
Task::StateTask endStateOf(const Task& task, Task::StateTask s) {
    // Example: a jog with TSC_Stop and kJogStoppedByProtectiveStop that the planner reports as
    // Finished ends as Stopped; Aborted and Error pass through unchanged.
    return s == Task::Finished && MoveTaskRun::cutShort(task) ? Task::Stopped : s;
}

void endOnEndState(Task& task) {
    const Task::StateTask s = task.getTaskState();
    if (isEndState(s)) task.setToEnd(endStateOf(task, s));
}

const char* stopReason(MoveTaskRun::Checkpoint which) {
    switch (which) {
        case MoveTaskRun::kSafetyStop0:
            return "Safety stop 0 is active";
        case MoveTaskRun::kSafetyStop1:
            return "Safety stop 1 is active";
        default:
            return "The zero-force stop is active";
    }
}

void safetyBranch(const MoveTaskRun::Variant& v, Task& task, MoveTaskController* mc, MoveTaskRun::Checkpoint which) {
    checkpoint(v, which);
    GlobalValue::s_moving_with_force_control = false;
    const TaskStateCommand cmd = task.getTaskStateCommand();
    // Only a program's move can wait for the stop to clear; with force control or conveyor
    // tracking on, or a Stop or Abort pending, the move ends as an error.
    const bool pausable = !forceControlActive() && !conveyorTrackingActive() && !queueConveyorTrackingActive() &&
                          task.source.load() == Task::Program && !isStopOrAbort(cmd);
    if (pausable) {
        // The task is not ended, so it comes back here in each cycle of the stop; once the stop
        // clears, the false flag leads step() to recoveryBranch.
        GlobalValue::s_move_recovery_finish = false;
        task.setTaskState(Task::Paused);
        checkpoint(v, MoveTaskRun::kStepEnd);
        return;
    }
    // A stopped or aborted move needs no way back to its path; a flag left false would send the
    // next move into recoveryBranch.
    if (isStopOrAbort(cmd)) GlobalValue::s_move_recovery_finish = true;
    task.setFixedErrorCode(stopReason(which));
    task.setToEnd(Task::Error);
    if (mc != nullptr) {
        mc->reset();
    } else {
        notAvailableOnce(s_said_move_control, "MoveControlNew (motion command controller)");
    }
    checkpoint(v, MoveTaskRun::kStepEnd);
}

void normalBranch(const MoveTaskRun::Variant& v, Task& task, const std::shared_ptr<Task>& self,
                  MoveTaskController* mc) {
    checkpoint(v, MoveTaskRun::kNormalBeforeHandOver);
    GlobalValue::s_moving_with_force_control = true;
    protectiveStop(task, mc);
    if (!isEndState(task.getTaskState())) {
        if (mc == nullptr) {
            endWithoutController(task);
            checkpoint(v, MoveTaskRun::kStepEnd);
            return;
        }
        // Called in each normal step, as init recognises a move it already holds. On refusal the
        // task is not ended here: the stop raised below takes the next step to safetyBranch, where
        // the Stop command rules out a pause and the task ends as Error.
        if (mc->init(self) != 0) {
            task.setFixedErrorCode(MoveTaskRun::kRefusedByController);
            task.setTaskStateCommand(TSC_Stop);
            GlobalValue::s_moving_with_force_control = false;
            requestStop1();
            return;
        }
    }
    checkpoint(v, MoveTaskRun::kNormalAfterHandOver);

    // These checks come before moveTaskStateListen, so a Stop set here reaches the planner in the
    // same cycle. The active flag is tested first, so a missing controller is reported only while
    // its function is on.
    if (forceControlActive() &&
        waitCondition(MoveTaskLinks::forceControl(), s_said_force_control, "ForceControl (force control wait condition)")) {
        task.setTaskStateCommand(TSC_Stop);
    }
    if (conveyorTrackingActive() &&
        waitCondition(MoveTaskLinks::coordControl(), s_said_coord_control,
                      "CoordinateControl (conveyor tracking wait condition)")) {
        task.setTaskStateCommand(TSC_Stop);
    }
    if (queueConveyorTrackingActive()) {
        MoveWaitCondition* q = MoveTaskLinks::coordQControl();
        if (waitCondition(q, s_said_coord_q_control, "CoordinateQControl (queue conveyor wait condition)")) {
            task.setTaskStateCommand(TSC_Stop);
        }
        // The flag is read again, so tracking that went off during the wait check no longer stops
        // the move for its limit.
        if (queueConveyorTrackingActive() && conveyorOverLimit(q)) task.setTaskStateCommand(TSC_Stop);
    }

    if (!isEndState(task.getTaskState()) && !task.isEnded() && mc != nullptr) {
        // The listener writes through a bool reference; when the move has paused it comes back
        // false, and the next step without a stop goes to recoveryBranch.
        bool recoveryFinish = GlobalValue::s_move_recovery_finish;
        mc->moveTaskStateListen(self, recoveryFinish);
        GlobalValue::s_move_recovery_finish = recoveryFinish;
    }
    const Task::StateTask s = task.getTaskState();
    if (isEndState(s)) {
        task.setToEnd(endStateOf(task, s));
    } else if (s == Task::Paused) {
        GlobalValue::s_moving_with_force_control = false;
    }
    if (task.isEnded()) GlobalValue::s_moving_with_force_control = false;
    checkpoint(v, MoveTaskRun::kStepEnd);
}

void recoveryBranch(const MoveTaskRun::Variant& v, Task& task, const std::shared_ptr<Task>& self,
                    MoveTaskController* mc) {
    checkpoint(v, MoveTaskRun::kRecoveryBeforeStart);
    GlobalValue::s_moving_with_force_control = task.getTaskStateCommand() == TSC_Resume;
    protectiveStop(task, mc);
    // With recoveryInitAlways the controller is asked in each recovery step, even when the task's
    // state is already an end state; without it such a task skips the request.
    if (v.recoveryInitAlways || !isEndState(task.getTaskState())) {
        if (mc == nullptr) {
            endWithoutController(task);
        } else if (mc->moveRecoveryInit(self) != 0) {
            // Unlike a refusal in normalBranch, this one ends the task at once, and the block
            // below then closes the recovery.
            requestStop1();
            task.setFixedErrorCode(MoveTaskRun::kRefusedByController);
            task.setToEnd(Task::Error);
        }
    }
    checkpoint(v, MoveTaskRun::kRecoveryAfterStart);
    if (task.isEnded()) {
        GlobalValue::s_move_recovery_finish = true;
    } else if (!isEndState(task.getTaskState())) {
        bool recoveryFinish = GlobalValue::s_move_recovery_finish;
        // No null check is needed: without a controller, endWithoutController has already ended
        // the task and the branch above was taken.
        mc->moveRecoveryStateListen(self, recoveryFinish);
        GlobalValue::s_move_recovery_finish = recoveryFinish;
    }
    endOnEndState(task);
    checkpoint(v, MoveTaskRun::kStepEnd);
}

}  // namespace

// cutShort compares addresses, not characters, so a stop reason counts only when the task was
// given this very array.
const char MoveTaskRun::kStoppedAtZoneEntry[] = "Stopped at the entry of an interference zone: see the error list";
const char MoveTaskRun::kStoppedByErrorRecord[] = "Stopped by the stop reaction of an error record: see the error list";
const char MoveTaskRun::kJogStoppedByProtectiveStop[] =
    "Jog stopped by the protective stop (the error list names one that a safety limit or plane, an external "
    "axis limit, a collision or the enabling switch gave)";

const char MoveTaskRun::kServoStoppedByProtectiveStop[] =
    "Servo move stopped by the protective stop (the error list names one that a safety limit or plane, an "
    "external axis limit, a collision or the enabling switch gave)";

bool MoveTaskRun::cutShort(const Task& task) {
    const TaskStateCommand cmd = task.getTaskStateCommand();
    const char* why = task.getFixedErrorCode();
    // An abort after the controller's stop finds the move already on its way
    // to rest short of its target: the first stop says how it ends.
    if (why == kServoStoppedByProtectiveStop) return cmd == TSC_Stop || cmd == TSC_Pause || cmd == TSC_Abort;
    if (why == kStoppedAtZoneEntry || why == kStoppedByErrorRecord) return cmd == TSC_Stop || cmd == TSC_Abort;
    // For a jog only Stop counts: with TSC_Abort the result is false, while the servo reason
    // accepts Stop, Pause and Abort.
    return cmd == TSC_Stop && why == kJogStoppedByProtectiveStop;
}

// The texts stay untranslated: the translation table allocates, and this runs
// in the cycle.
void MoveTaskRun::endAsUnavailable(Task& task, std::atomic<bool>& said, const char* what, const char* detail) {
    notAvailableOnce(said, what);
    RCError(0, kErrorCategory, kUnavailableNumber, "Move task aborted", detail, RCError::NONE, true, false, "", 0,
            false);
    GlobalValue::s_moving_with_force_control = false;
    task.setFixedErrorCode(detail);
    task.setToEnd(Task::Error);
}

const char* MoveTaskRun::haltingStopReason() {
    // Same precedence as step(). The zero-force text is the fallback and its flag is not tested,
    // so the answer means something only while one of the three stops is active.
    if (GlobalValue::s_safety_stop0) return stopReason(kSafetyStop0);
    if (GlobalValue::s_safety_stop1) return stopReason(kSafetyStop1);
    return stopReason(kSafetyZeroForceStop);
}

void MoveTaskRun::step(Task& task, const std::shared_ptr<Task>& self) { step(task, self, kCommonRun); }

void MoveTaskRun::step(Task& task, const std::shared_ptr<Task>& self, const Variant& v) {
    checkpoint(v, kEntry);
    if (task.isEnded()) {
        GlobalValue::s_moving_with_force_control = false;
        return;
    }
    MoveTaskController* mc = MoveTaskLinks::moveControl();
    // The order is the priority: with stops 0 and 1 both set, the task gets the text of stop 0.
    if (GlobalValue::s_safety_stop0) {
        safetyBranch(v, task, mc, kSafetyStop0);
    } else if (GlobalValue::s_safety_stop1) {
        safetyBranch(v, task, mc, kSafetyStop1);
    } else if (GlobalValue::s_safety_zfstop) {
        safetyBranch(v, task, mc, kSafetyZeroForceStop);
    } else if (GlobalValue::s_move_recovery_finish) {
        normalBranch(v, task, self, mc);
    } else {
        recoveryBranch(v, task, self, mc);
    }
}

}  // namespace rc::control
