#pragma once
// The hook scripts that the pause and resume tasks fire ("after_paused",
// "before_resume"), reached through one slot that the start-up fills with
// the hook-script manager (it lives in a folder listed after this one).
//
// The slot is a plain function pointer read atomically; empty means there
// are no hook scripts, which is all of them succeeding. The start-up sets it
// once before the dispatcher runs; tests set their own.
#include <atomic>
#include <string>

namespace rc::control {

struct ProgramEventLinks {
    // Runs every hook script of the type; -1 when one reports failure, `why`
    // (when not null) then saying why; else 0.
    using HookEventFun = int (*)(const char* type, std::string* why);

    static std::atomic<HookEventFun> s_pop_hook_event;

    // The hook scripts of `type` through the slot (0 when it is empty).
    static int popHookEvent(const char* type, std::string* why = nullptr);
};

}  // namespace rc::control
