#pragma once
// What the script functions of this folder share on the Lua side: the two
// ways a call ends in a script error of the calling state (a refusal of its
// arguments through readOrRefuse, a run-time fault through failCall), and
// giving up the interpreter mutex of the calling state's host for a wait.
//
// Threading: the calling state's thread, with the interpreter mutex held
// (InterpreterRelease gives it up for its own lifetime only).
#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

namespace script_call_detail {
// Raises the fault on the line of the call: translated unless the fault's
// text is one kept untranslated. Never returns. The one raise behind
// readOrRefuse and failCall; script functions go through those.
[[noreturn]] void raise(lua_State* state, const ScriptFault& fault);
}  // namespace script_call_detail

// What ends a call at run time, its arguments taken: the state the call
// meets (a script thread, the variable store, a program file, a calculation
// or motion that fails, a component service, the program's own error), not
// a value it was given. Each kind raises the error number and text
// programs and their readers know (the table in ScriptCall.cpp); the kinds
// marked "detail" complete their text with failCall's detail.
enum class CallFault {
    kMoveMustInMain,            // a move or reach check from a script thread
    kKinematicsFailed,          // the calculation task did not finish
    kMotionWaitTimeout,         // the force-control set-up's wait for the motion's end
    kProgramLoopCall,           // the program file is already on the state's chain of calls
    kProgramParseFailed,        // the block program gave no translation
    kProgramRefused,            // detail: why the translator refused the block program
    kProgramNotFound,           // detail: the name (a name outside the program folder)
    kProgramFailed,             // detail: the interpreter's message for the file
    kUndefinedVariable,         // get_value: no such variable (translated)
    kUndefinedVariableToWrite,  // set_value: no such variable, or the store refused (as it stands)
    kComponentOpenFailed,
    kComponentCallFailed,       // detail: the service's or the link's message
    kComponentReplyWithoutMap,
    kProgramThrow,              // detail: throw_error's text
    kBaseNotFound,              // get_base: the work-cell has no base frame
};

// Ends the call with the fault of that kind on the line of the call. Never
// returns; what the caller's frame holds is released as the error unwinds.
[[noreturn]] void failCall(lua_State* state, CallFault kind, const std::string& detail = std::string());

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
        if (fault) script_call_detail::raise(state, *fault);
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
        if (fault) script_call_detail::raise(state, *fault);
        return std::move(*result);
    }
}

// Refuses the call with "Too few parameters" and `number` when it has fewer
// than `needed` arguments (script_args::require through readOrRefuse).
void requireArgs(lua_State* state, int needed, int number);

// The steps of a walk over a script's table that legitimately runs as long
// as the table claims (its length is the script's, and raises no hook event
// inside the call): every LuaPattern::kStopCheckSteps steps it asks the
// host's stop check, which ends the call by raising when the host is to stop.
class StopCheckedWalk {
public:
    explicit StopCheckedWalk(lua_State* state) : state_(state) {}
    void step();

private:
    lua_State* state_;
    unsigned count_ = 0;
};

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
