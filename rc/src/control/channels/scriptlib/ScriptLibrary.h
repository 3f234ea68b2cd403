#pragma once
// The system script functions of this folder, added once to the system
// function registry at start-up (before the first script host is built), so
// that every host's register callback defines them in its Lua state.
//
// It also makes registerPropertyLib the pre-open function of the robot
// programs' hosts (ProgramHostLinks): only they have the "property" and
// "component" libraries, the background, hook and interface scripts not.
//
// Threading: start-up thread (the registry takes its own lock).
struct lua_State;

namespace rc::control {

void addScriptLibrary();

// Opens the libraries "property" and "component" into a fresh state, each
// a loaded module and a global of its name (luaL_requiref). Runs before the
// standard libraries are opened.
void registerPropertyLib(lua_State* state);

}  // namespace rc::control
