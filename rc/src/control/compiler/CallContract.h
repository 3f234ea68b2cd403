#pragma once
// The call contract of the system script functions, as helpers: the
// start-line rule, argument checks, raising errors, and handing tasks over
// (pending slot, direct call) with the host's source id; and the owners'
// side, submitting the task a script function left in the pending slot.
//
// Script-function helpers run on the calling state's thread with the
// interpreter mutex held. A raise never returns (see ErrMsg).
#include <functional>
#include <memory>

#include "control/task/Task.h"

struct lua_State;
struct lua_Debug;

namespace rc {
namespace compiler {

struct rsi_media;

// What an owner's line hook did at one hook event.
struct PendingSubmission {
    // The task taken from the slot and submitted; empty when there was none
    // (or the event was no return event).
    std::shared_ptr<rc::control::Task> task;
    // RobotService::call's result: 0 admitted (non-blocking), the end state
    // for a blocking task, or the refusal's end state (8 the task's own check,
    // 7 the dispatcher).
    int callResult = 0;
    // The task ended at submission, refused: its id still answers its end
    // state to get_noneblock_taskstate, and the owner should stop the
    // program with the task's error record.
    bool refused = false;
    // A blocking task (block 2) was waited for and the wait ended because
    // the host was stopped or the owner's condition said so, before the task
    // ended or reached its blend window.
    bool waitCut = false;

    bool submitted() const { return task != nullptr; }
};

// How the owner waits for a task whose block field is not 0.
struct SubmitWait {
    long pollNanos = 100000;  // 100 us
    // Asked between polls; false ends the wait (the program owner watches
    // its own task's state command here). Empty: wait on.
    std::function<bool()> keepWaiting;
};

class CallContract {
public:
    CallContract() = delete;

    // ---- script functions ----
    // The start-line rule: true when the function must return at once with
    // no results (main state, start-line marker set).
    static bool skipForStartLine(lua_State* state);
    // Raises the translated "Too few parameters" with `number` when the
    // state holds fewer than `needed` arguments.
    static void checkArgCount(lua_State* state, int needed, int number);
    // Raises the translated `english` text with the context's current line.
    [[noreturn]] static void raise(lua_State* state, int number, const char* english);
    [[noreturn]] static void raiseParameterMismatch(lua_State* state, int number);
    // Pending slot: stores the task (replacing what the slot held); the
    // owner's line hook submits it at the next return event. Returns its id.
    static unsigned leaveTask(lua_State* state, std::shared_ptr<rc::control::Task> task);
    // Direct call with the host's source id, device -1, index -1, with the
    // block field given; returns RobotService::call's result (for block 1
    // after the task ended, with the interpreter mutex still held).
    static int callTask(lua_State* state, const std::shared_ptr<rc::control::Task>& task,
                        rc::control::Task::BlockType block);

    // ---- owners' line hooks ----
    // On a return event, takes the task from the context's pending slot and
    // submits it with the host's source id, device -1, index -1; for a task
    // whose block field is 2 waits (polls on the process clock) until it
    // ended or reached state 5, the host's stop flag is set, or
    // wait.keepWaiting says no. Any other event: nothing. Call from the
    // owner's line hook (the interpreter mutex is free there).
    static PendingSubmission submitPending(lua_State* state, lua_Debug* ar, rsi_media* media,
                                           const SubmitWait& wait = SubmitWait());
};

}  // namespace compiler
}  // namespace rc
