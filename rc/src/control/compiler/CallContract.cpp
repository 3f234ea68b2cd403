/*
 * Carries a task from a script function to RobotService by one of two routes. callTask submits at
 * once, while leaveTask parks the task in the state's rsi_media, where submitPending picks it up
 * at the next return event. Both submit with the source id of the state's host, and the task's
 * block field decides how the result is read and whether submitPending waits.
 */
#include "control/compiler/CallContract.h"

#include <lua.hpp>

#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/Globalization.h"
#include "control/task/RobotService.h"
#include "rtt/Clock.h"

namespace rc {
namespace compiler {

using rc::control::RobotService;
using rc::control::Task;

namespace {
// The end states with which RobotService::call refuses a task at submission.
bool isRefusal(int state) { return state == Task::Illegal || state == Task::ParameterMismatch; }
}  // namespace

bool CallContract::skipForStartLine(lua_State* state) {
    const rsi_media* media = GlobalC::getMedia(state);
    return media->main_state != 0 && !media->start_line_code.empty();
}

// Counts the whole Lua stack, so call it before pushing anything. With needed 2, one argument
// raises and three pass.
void CallContract::checkArgCount(lua_State* state, int needed, int number) {
    if (lua_gettop(state) < needed) raise(state, number, "Too few parameters");
}

void CallContract::raise(lua_State* state, int number, const char* english) {
    const std::string text = rc::control::Globalization::T(english);
    ErrMsg::setErrMsgAndThrow(state, number, text.c_str(), GlobalC::getLine(state));
}

void CallContract::raiseParameterMismatch(lua_State* state, int number) { raise(state, number, "Parameter mismatch"); }

unsigned CallContract::leaveTask(lua_State* state, std::shared_ptr<Task> task) {
    // The id is read before the move empties the pointer. A null task yields 0 and clears the
    // slot.
    const unsigned id = task ? task->getId() : 0;
    GlobalC::getMedia(state)->task = std::move(task);
    return id;
}

int CallContract::callTask(lua_State* state, const std::shared_ptr<Task>& task, Task::BlockType block) {
    task->block.store(block);
    const auto source = static_cast<Task::SourceFrom>(GlobalC::getHelp(state)->getSourceFrom());
    return RobotService::call(task, source, -1, -1);
}

PendingSubmission CallContract::submitPending(lua_State* state, lua_Debug* ar, rsi_media* media,
                                              const SubmitWait& wait) {
    PendingSubmission out;
    if (ar->event != LUA_HOOKRET || !media->task) return out;
    // The slot is emptied before submission, so a later return event cannot submit the same task
    // twice.
    out.task = std::move(media->task);
    media->task.reset();
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    const auto source = static_cast<Task::SourceFrom>(help->getSourceFrom());
    out.callResult = RobotService::call(out.task, source, -1, -1);
    const Task::BlockType block = out.task->block.load();
    if (block == Task::NonBlock || block == Task::SelfFollowed) {
        // Refused at submission: RobotService::call answered its end state.
        out.refused = out.callResult != 0 && out.task->isEnded() && isRefusal(out.callResult);
    } else {
        // A blocking call also returns the end state of a task that ran, so the task's own state
        // must be a refusal too.
        out.refused = isRefusal(out.callResult) && out.task->isEnded() && isRefusal(out.task->getTaskState());
    }
    if (block != Task::SelfFollowed || out.refused) return out;
    // A task that has already ended or reached Interrupt skips the loop, leaving waitCut false
    // even if the host is stopping.
    while (!out.task->isEnded() && out.task->getTaskState() != Task::Interrupt) {
        // An empty keepWaiting is tested first, since calling it would throw.
        if (help->iscrash() || (wait.keepWaiting && !wait.keepWaiting())) {
            out.waitCut = true;
            break;
        }
        RTT::os::Clock::sleepFor(static_cast<RTT::os::Nanos>(wait.pollNanos));
    }
    return out;
}

}  // namespace compiler
}  // namespace rc
