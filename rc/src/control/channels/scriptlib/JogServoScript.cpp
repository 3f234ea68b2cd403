#include "control/channels/scriptlib/JogServoScript.h"

#include <memory>
#include <optional>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/channels/scriptlib/JogServoArgs.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/ServoMoveTask.h"

namespace rc::control {

namespace {

using compiler::CallContract;

enum class Caller { MainOnly, AnyThread };

// The frame of these functions: start-line rule, the thread rule, the task
// first, the arguments, the pending slot and the id. A refused call drops
// its task before the error unwinds.
template <class TaskClass>
int taskFunction(lua_State* state, Caller caller, void (*read)(ScriptArgs&, const MoveScriptEnv&, TaskClass&)) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (caller == Caller::MainOnly && !compiler::GlobalC::getHelp(state)->isMainState(state))
        failCall(state, CallFault::kMoveMustInMain);
    std::shared_ptr<TaskClass> task = readOrRefuse(state, [state, read](LuaArgs& args) {
        auto built = std::make_shared<TaskClass>();
        read(args, moveScriptEnv(state), *built);
        return built;
    });
    const unsigned id = CallContract::leaveTask(state, std::move(task));
    lua_pushnumber(state, static_cast<lua_Number>(id));
    return 1;
}

}  // namespace

int rob_move_speedj(lua_State* state) { return taskFunction<MoveSpeedTask>(state, Caller::MainOnly, readSpeedj); }
int rob_move_speedl(lua_State* state) { return taskFunction<MoveSpeedTask>(state, Caller::MainOnly, readSpeedl); }
int rob_move_jog(lua_State* state) { return taskFunction<MoveJogTask>(state, Caller::AnyThread, readMoveJog); }
int rob_servoj(lua_State* state) { return taskFunction<ServoMoveTask>(state, Caller::MainOnly, readServoj); }
int rob_servoj_pose(lua_State* state) {
    return taskFunction<ServoMoveTask>(state, Caller::MainOnly, readServojPose);
}
int rob_servo_tcp(lua_State* state) { return taskFunction<ServoMoveTask>(state, Caller::MainOnly, readServoTcp); }
int rob_servol(lua_State* state) { return taskFunction<ServoMoveTask>(state, Caller::MainOnly, readServol); }

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerJogServoScript() {
    // Jog, speed and servo.
    SysFunRegistry::add({
        {"speedj", rob_move_speedj},
        {"speedl", rob_move_speedl},
        {"move_jog", rob_move_jog},
        {"servoj", rob_servoj},
        {"servoj_pose", rob_servoj_pose},
        {"servo_tcp", rob_servo_tcp},
        {"servol", rob_servol},
    });
}

}  // namespace rc::control
