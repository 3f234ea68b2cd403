#pragma once
// What the program run reaches in folders listed after this one, filled by
// the start-up (as CycleLinks is for the cycles): the "property" and
// "component" libraries. (The system script functions come from the host's
// registry, which those folders fill; the block-program translator sits
// below, in script/; the hook scripts are this folder's own.)
//
// Every slot is a plain function pointer read atomically: empty means
// "not available", and each user states what it does then. The start-up
// sets them once before the first program runs; tests set their own.
#include <atomic>

struct lua_State;

namespace rc::control {

struct ProgramHostLinks {
    using StateFun = void (*)(lua_State*);

    // The pre-open callback of program hosts; empty: no libraries added.
    static std::atomic<StateFun> s_pre_open;
};

}  // namespace rc::control
