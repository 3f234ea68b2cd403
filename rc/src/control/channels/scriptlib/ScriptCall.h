#pragma once
// What the script functions of this folder share on the Lua side: raising a
// ScriptFault as the script error of the calling state, and giving up the
// interpreter mutex of the calling state's host for a wait.
//
// Threading: the calling state's thread, with the interpreter mutex held
// (InterpreterRelease gives it up for its own lifetime only).
#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::compiler {
class RobotCompilerHelp;
}  // namespace rc::compiler

namespace rc::control {

class Workcell;

// The current project's work cell; none before the documents are loaded.
std::shared_ptr<Workcell> currentWorkcell();

// A number as an int32 field takes it: truncated toward zero, 0 when it is
// not finite or does not fit.
std::int32_t truncatedInt(double v);

// Raises the fault on the line of the call: translated unless the fault's
// text is one kept untranslated. Never returns.
[[noreturn]] void raiseScriptFault(lua_State* state, const ScriptFault& fault);
// The same for a fault of this number and translated English text.
[[noreturn]] inline void raiseScriptFault(lua_State* state, int number, const char* english) {
    raiseScriptFault(state, ScriptFault(number, english));
}

// Reads the call's arguments with `read` (given the call's arguments as
// `Args`, LuaArgs or a reader built over it) and returns what it returns. A
// ScriptFault it throws (refuseCall) becomes the call's script error, raised
// once the reader and everything `read` made are gone: the raise unwinds
// past this frame without running destructors.
template <class Args = LuaArgs, class Read>
auto readOrRefuse(lua_State* state, Read&& read) {
    using Result = decltype(read(std::declval<Args&>()));
    std::optional<ScriptFault> fault;
    if constexpr (std::is_void_v<Result>) {
        {
            Args args(state);
            try {
                read(args);
            } catch (const ScriptFault& f) {
                fault = f;
            }
        }
        if (fault) raiseScriptFault(state, *fault);
    } else {
        std::optional<Result> result;
        {
            Args args(state);
            try {
                result.emplace(read(args));
            } catch (const ScriptFault& f) {
                fault = f;
            }
        }
        if (fault) raiseScriptFault(state, *fault);
        return std::move(*result);
    }
}

// Refuses the call with "Too few parameters" and `number` when it has fewer
// than `needed` arguments (script_args::require through readOrRefuse).
void requireArgs(lua_State* state, int needed, int number);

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
