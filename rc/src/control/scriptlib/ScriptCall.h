#pragma once
// What the script functions of this folder share on the Lua side: raising a
// ScriptFault as the script error of the calling state, and giving up the
// interpreter mutex of the calling state's host for a wait.
//
// Threading: the calling state's thread, with the interpreter mutex held
// (InterpreterRelease gives it up for its own lifetime only).
#include <lua.hpp>

#include "control/scriptlib/ScriptFault.h"

namespace rc::compiler {
class RobotCompilerHelp;
}  // namespace rc::compiler

namespace rc::control {

// Raises the fault on the line of the call: translated unless the fault's
// text is one kept untranslated. Never returns.
[[noreturn]] void raiseScriptFault(lua_State* state, const ScriptFault& fault);

// Releases the host's interpreter mutex on construction and takes it back on
// destruction, so that the host's other states and the owner's hook run
// while this state waits.
class InterpreterRelease {
public:
    explicit InterpreterRelease(lua_State* state);
    ~InterpreterRelease();
    InterpreterRelease(const InterpreterRelease&) = delete;
    InterpreterRelease& operator=(const InterpreterRelease&) = delete;

private:
    compiler::RobotCompilerHelp* help_;
};

}  // namespace rc::control
