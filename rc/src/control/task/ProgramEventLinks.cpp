/*
 * Passes a hook-script request to the function in the slot; the slot is read once, so the null
 * check and the call see the same pointer.
 */
#include "control/task/ProgramEventLinks.h"

#include "control/task/TaskLog.h"

namespace rc::control {

std::atomic<ProgramEventLinks::HookEventFun> ProgramEventLinks::s_pop_hook_event{nullptr};

int ProgramEventLinks::popHookEvent(const char* type, std::string* why) {
    const HookEventFun fun = s_pop_hook_event.load();
    if (fun == nullptr) {
        tasklog::debug("hook scripts of \"{}\": no hook-script manager is wired", type);
        return 0;
    }
    return fun(type, why);
}

}  // namespace rc::control
