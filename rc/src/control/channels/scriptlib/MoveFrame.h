#pragma once
// The frame of the move script functions whose arguments one MoveArgs
// reader takes: runMoveFrame (start-line rule, main state only, the task
// into the pending slot and its id as the result) around a build that
// makes the task and reads the call into it. A refusal drops the task and
// raises the reader's fault.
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
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"

namespace rc::control {

using MoveReader = MoveCall (*)(ScriptArgs&, const MoveScriptEnv&);

template <class MoveTask>
int moveFunction(lua_State* state, MoveReader read) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state, read]() -> std::shared_ptr<Task> {
        auto task = std::make_shared<MoveTask>();
        LuaArgs args(state);
        MoveCall call = read(args, moveScriptEnv(state));
        task->getData() = std::move(call.data);
        task->block = call.block;
        return task;
    });
}

}  // namespace rc::control
