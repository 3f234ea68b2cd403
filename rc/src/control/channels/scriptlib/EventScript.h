#pragma once
// The programs' side of the event queues: pop_event(name) returns the
// oldest event name of the named queue ("PAUSED", "STOPPED", "RESUME"), or
// "" when it holds none or no queue has that name. While the main state
// runs forward to its start line it returns nothing and takes nothing.
//
// Threading: the calling state's thread, with the interpreter mutex held;
// the queue's own lock is taken briefly (the manager's is released first).
#include <lua.hpp>

namespace rc::control {

int pop_event(lua_State* state);

// Adds this file's functions to the system function registry.
void registerEventScript();

}  // namespace rc::control
