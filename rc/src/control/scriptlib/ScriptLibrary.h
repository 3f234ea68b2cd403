#pragma once
// The system script functions of this folder, added once to the system
// function registry at start-up (before the first script host is built), so
// that every host's register callback defines them in its Lua state.
//
// Threading: start-up thread (the registry takes its own lock).
namespace rc::control {

void addScriptLibrary();

}  // namespace rc::control
