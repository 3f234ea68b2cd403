/*
 * Turns a script's move call into one motion task and hands it to the calling Lua state. A move
 * function pairs a task type with a MoveArgs reader, and the shared frame tests the state, builds
 * the task and returns its id. The reader works from an environment gathered from the controller's
 * current values. One of them, the speed ratio, is shared: set_script_speed_ratio stores it and
 * later environments load it.
 */
#include "control/channels/scriptlib/MotionScript.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/MoveFrame.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/program/ScriptSpeedRatio.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;


}  // namespace

int runMoveFrame(lua_State* state, MainStateRule rule, const std::function<std::shared_ptr<Task>()>& build) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (rule == MainStateRule::MainOnly && !compiler::GlobalC::getHelp(state)->isMainState(state))
        failCall(state, CallFault::kMoveMustInMain);
    // A refusal is raised once the reader's objects and the half-built task
    // are gone.
    std::shared_ptr<Task> task = readOrRefuse(state, [&build](LuaArgs&) { return build(); });
    // The id has to come from leaveTask, because the move leaves this pointer empty.
    const unsigned id = CallContract::leaveTask(state, std::move(task));
    lua_pushnumber(state, static_cast<lua_Number>(id));
    return 1;
}

MoveScriptEnv moveScriptEnv(lua_State* state) {
    MoveScriptEnv env;
    env.speedRatio = script_radio.load();
    env.jointCount = GlobalValue::s_joint_count.load();
    env.realtimeThread = compiler::GlobalC::getMedia(state)->rt_thread;
    // Captures nothing and asks for the workcell at each lookup, unlike the speed ratio and joint
    // count, which are fixed above. The local pointer keeps that cell alive until the search
    // returns.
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

int rob_movej(lua_State* state) { return moveFunction<MovejTask>(state, readMovej); }
int rob_movej2(lua_State* state) { return moveFunction<Movej2Task>(state, readMovej2); }
int rob_movej_pose(lua_State* state) { return moveFunction<MovejPoseTask>(state, readMovejPose); }
int rob_movej_pose2(lua_State* state) { return moveFunction<MovejPose2Task>(state, readMovejPose2); }
int rob_movel(lua_State* state) { return moveFunction<MovelTask>(state, readMovel); }
// Arcs and circles share a task type; their readers set the circle flag differently, and only the
// arc reader takes a trailing arcRad number.
int rob_movec(lua_State* state) { return moveFunction<MoveArcTask>(state, readMovec); }
int rob_move_circle(lua_State* state) { return moveFunction<MoveArcTask>(state, readMoveCircle); }

int set_script_speed_ratio(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Tests the type itself, so a numeric string such as "0.5" raises a script error although
    // lua_tonumber would convert it.
    luaL_checktype(state, 1, LUA_TNUMBER);
    script_radio.store(lua_tonumber(state, 1));
    return 0;
}

namespace {

// Element i of the table on top, as a number (0 when it is none); an
// integer field takes it truncated toward zero, 0 when it does not fit.
double numberElement(lua_State* state, int table, lua_Integer i) {
    // The raw read runs no metamethods. The index must be absolute, since the push moves the top
    // of the stack.
    lua_rawgeti(state, table, i);
    const double v = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return v;
}

template <class Int>
Int truncated(double v) {
    // NaN must go first: it compares false with both limits below and would reach the cast.
    if (!std::isfinite(v)) return 0;
    // Truncating before the range test lets fractions at the edge fit: for uint32, -0.7 gives 0
    // and 4294967295.5 gives 4294967295, while -1 is out of range and gives 0.
    const double t = std::trunc(v);
    if (t < static_cast<double>(std::numeric_limits<Int>::min()) ||
        t > static_cast<double>(std::numeric_limits<Int>::max()))
        return 0;
    return static_cast<Int>(t);
}

}  // namespace

void generalSingleOp(lua_State* state, SingleOp& op) {
    constexpr std::int64_t kLastBooleanIo = 200;
    const int table = lua_gettop(state);
    op.type = truncated<std::int32_t>(numberElement(state, table, 1));
    // Kept in 64 bits so that the choice of value type sees the number before it is narrowed: -1
    // stores I/O 0 but still takes its value as a number.
    const std::int64_t io = truncated<std::int64_t>(numberElement(state, table, 2));
    op.io = static_cast<std::uint32_t>(truncated<std::uint32_t>(static_cast<double>(io)));
    if (io >= 0 && io <= kLastBooleanIo) {
        lua_rawgeti(state, table, 3);
        // Lua counts only nil and false as false, so a numeric 0 here gives 1.0 and a missing
        // element 0.0.
        op.value = lua_toboolean(state, -1) != 0 ? 1.0 : 0.0;
        lua_pop(state, 1);
    } else {
        op.value = numberElement(state, table, 3);
    }
    op.time = numberElement(state, table, 4);
    op.dist = numberElement(state, table, 5);
    lua_rawgeti(state, table, 6);
    const int kind = lua_type(state, -1);
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        std::size_t length = 0;
        // A number is converted in its stack slot, leaving the table's element alone. The text is
        // copied before the pop, while the slot still keeps it alive.
        const char* text = lua_tolstring(state, -1, &length);
        op.event.assign(text, length);
    } else {
        // The caller's op may still hold an earlier event name.
        op.event.clear();
    }
    lua_pop(state, 1);
}

int is_moving(lua_State* state) {
    lua_pushboolean(state, relaxedLoad(statusFlag(GlobalValue::s_data_robot, StatusField::Moving)) ? 1 : 0);
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerJointMoveScript() {
    // Joint moves and the motion frame.
    SysFunRegistry::add({
        {"movej", rob_movej},
        {"set_script_speed_ratio", set_script_speed_ratio},
        {"is_moving", is_moving},
        {"movej2", rob_movej2},
        {"movej_pose", rob_movej_pose},
        {"movej_pose2", rob_movej_pose2},
    });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerLineMoveScript() {
    // Linear and circular moves.
    SysFunRegistry::add({
        {"movel", rob_movel},
        {"movec", rob_movec},
        {"move_circle", rob_move_circle},
    });
}

}  // namespace rc::control
