#pragma once
// The frame every move script function shares, for the files that define
// move functions: start-line rule, main state only, the task built before
// any argument is read (a refused call has used a task id), the arguments
// through a MoveArgs reader, then the task into the pending slot and its id
// as the result. A refusal drops the task and raises the reader's fault.
//
// Threading: the calling state's thread with the interpreter mutex held;
// nothing here waits.
#include <lua.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/scriptlib/LuaArgs.h"
#include "control/scriptlib/MoveArgs.h"
#include "control/scriptlib/ScriptCall.h"

namespace rc::control {

// What a move call depends on besides its arguments: the script speed ratio,
// the joint count, the calling state's real-time flag and the cell's names.
MoveScriptEnv moveScriptEnv(lua_State* state);

using MoveReader = MoveCall (*)(ScriptArgs&, const MoveScriptEnv&);

template <class MoveTask>
int moveFunction(lua_State* state, MoveReader read) {
    using compiler::CallContract;
    if (CallContract::skipForStartLine(state)) return 0;
    if (!compiler::GlobalC::getHelp(state)->isMainState(state))
        raiseScriptFault(state, ScriptFault(0, script_text::kMoveMustInMain));
    auto task = std::make_shared<MoveTask>();
    std::optional<ScriptFault> fault;
    {
        LuaArgs args(state);
        const MoveScriptEnv env = moveScriptEnv(state);
        try {
            MoveCall call = read(args, env);
            task->getData() = std::move(call.data);
            task->block = call.block;
        } catch (const ScriptFault& f) {
            fault = f;
        }
    }
    if (fault) {
        task.reset();
        raiseScriptFault(state, *fault);
    }
    const unsigned id = CallContract::leaveTask(state, std::move(task));
    lua_pushnumber(state, static_cast<lua_Number>(id));
    return 1;
}

}  // namespace rc::control
