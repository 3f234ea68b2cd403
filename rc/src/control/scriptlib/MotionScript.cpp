#include "control/scriptlib/MotionScript.h"

#include <memory>
#include <optional>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/scriptlib/LuaArgs.h"
#include "control/scriptlib/MoveArgs.h"
#include "control/scriptlib/ScriptCall.h"
#include "control/scriptlib/ScriptSpeedRatio.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;

std::shared_ptr<Workcell> currentWorkcell() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs ? fs->getWorkcell() : nullptr;
}

// What a move call depends on besides its arguments.
MoveScriptEnv moveEnv(lua_State* state) {
    MoveScriptEnv env;
    env.speedRatio = script_radio.load();
    env.jointCount = GlobalValue::s_joint_count.load();
    env.realtimeThread = compiler::GlobalC::getMedia(state)->rt_thread;
    env.cell.tool = [](const std::string& name) -> std::shared_ptr<WorkcellTcp> {
        const std::shared_ptr<Workcell> cell = currentWorkcell();
        return cell ? cell->findCoordTcp(name) : nullptr;
    };
    env.cell.wobj = [](const std::string& name) -> std::shared_ptr<WorkcellUser> {
        const std::shared_ptr<Workcell> cell = currentWorkcell();
        return cell ? cell->findCoordUser(name) : nullptr;
    };
    return env;
}

using Reader = MoveCall (*)(ScriptArgs&, const MoveScriptEnv&);

// The frame every move function shares: start-line rule, main state only,
// the task first, the arguments, the pending slot and the id.
template <class MoveTask>
int moveFunction(lua_State* state, Reader read) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (!compiler::GlobalC::getHelp(state)->isMainState(state))
        raiseScriptFault(state, ScriptFault(0, script_text::kMoveMustInMain));
    auto task = std::make_shared<MoveTask>();
    std::optional<ScriptFault> fault;
    {
        LuaArgs args(state);
        const MoveScriptEnv env = moveEnv(state);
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

}  // namespace

int rob_movej(lua_State* state) { return moveFunction<MovejTask>(state, readMovej); }
int rob_movej2(lua_State* state) { return moveFunction<Movej2Task>(state, readMovej2); }
int rob_movej_pose(lua_State* state) { return moveFunction<MovejPoseTask>(state, readMovejPose); }
int rob_movej_pose2(lua_State* state) { return moveFunction<MovejPose2Task>(state, readMovejPose2); }
int rob_movel(lua_State* state) { return moveFunction<MovelTask>(state, readMovel); }
int rob_movec(lua_State* state) { return moveFunction<MoveArcTask>(state, readMovec); }
int rob_move_circle(lua_State* state) { return moveFunction<MoveArcTask>(state, readMoveCircle); }

int set_script_speed_ratio(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    luaL_checktype(state, 1, LUA_TNUMBER);
    script_radio.store(lua_tonumber(state, 1));
    return 0;
}

int is_moving(lua_State* state) {
    lua_pushboolean(state, relaxedLoad(GlobalValue::s_data_robot.moving) ? 1 : 0);
    return 1;
}

}  // namespace rc::control
