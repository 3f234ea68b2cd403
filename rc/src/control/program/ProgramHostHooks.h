#pragma once
// What the program run reaches in folders listed after this one, filled by
// the start-up (as CycleHooks is for the cycles): the "property" and
// "component" libraries and the hook scripts of the program events. (The
// system script functions come from the host's registry, which those
// folders fill; the block-program translator sits below, in script/.)
//
// Every slot is a plain function pointer read atomically: empty means
// "not available", and each user states what it does then. The start-up
// sets them once before the first program runs; tests set their own.
#include <atomic>

struct lua_State;

namespace rc::control {

struct ProgramHostHooks {
    using StateFun = void (*)(lua_State*);
    // Runs every hook script registered for the type ("before_run_prog",
    // "after_stopped"); -1 when one reports failure, else 0.
    using HookEventFun = int (*)(const char* type);

    // The pre-open callback of program hosts; empty: no libraries added.
    static std::atomic<StateFun> s_pre_open;
    // Empty: there are no hook scripts, which is all of them succeeding.
    static std::atomic<HookEventFun> s_pop_hook_event;

    // The hook scripts of `type` through the slot (0 when it is empty).
    static int popHookEvent(const char* type);
};

}  // namespace rc::control
