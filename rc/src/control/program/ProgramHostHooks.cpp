/*
 * Holds the start-up's callback slots and calls the hook-event one when filled.
 */
#include "control/program/ProgramHostHooks.h"

#include "control/task/TaskLog.h"

namespace rc::control {

std::atomic<ProgramHostHooks::StateFun> ProgramHostHooks::s_pre_open{nullptr};
std::atomic<ProgramHostHooks::HookEventFun> ProgramHostHooks::s_pop_hook_event{nullptr};

int ProgramHostHooks::popHookEvent(const char* type) {
    const HookEventFun fun = s_pop_hook_event.load();
    // Loaded once, so the pointer tested is the one called even if the slot changes meanwhile.
    if (fun == nullptr) {
        static std::atomic<bool> said{false};
        tasklog::notAvailableOnce(said, "hook scripts of the program events");
        return 0;
    }
    return fun(type);
}

}  // namespace rc::control
