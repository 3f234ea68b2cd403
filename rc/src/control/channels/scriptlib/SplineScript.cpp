/*
 * Builds one motion task per script call. Each function hands runMoveFrame a factory lambda and
 * returns its result unchanged; inside, LuaTableArgs reads the call's arguments, a reader turns
 * them into task data, and the finished task goes back as a shared_ptr<Task>.
 */
#include "control/channels/scriptlib/SplineScript.h"

#include <memory>

#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/SplineArgs.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

// The data is moved out of the MoveCall because call is a local that ends with the lambda; block
// is carried over separately, as it is a field of the task and not part of getData().
int rob_move_spline(lua_State* state) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state]() -> std::shared_ptr<Task> {
        auto task = std::make_shared<MoveSPLineTask>();
        LuaTableArgs args(state);
        MoveCall call = readSpline(args, moveScriptEnv(state));
        task->getData() = std::move(call.data);
        task->block = call.block;
        return task;
    });
}

// No make_shared here, unlike the two other moves: the SJointCall arrives with its task, and only
// the block is left to set.
int rob_move_sjoint(lua_State* state) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state]() -> std::shared_ptr<Task> {
        LuaTableArgs args(state);
        SJointCall call = readSJoint(args, moveScriptEnv(state));
        call.task->block = call.block;
        return call.task;
    });
}

// readMoveSpiral writes into the task through the reference, so the task must exist before the
// arguments are read; its return value is the block.
int rob_move_spiral(lua_State* state) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state]() -> std::shared_ptr<Task> {
        auto task = std::make_shared<MoveSpiralTask>();
        LuaTableArgs args(state);
        task->block = readMoveSpiral(args, moveScriptEnv(state), *task);
        return task;
    });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerSplineScript() {
    // Spline, joint-spline and spiral moves.
    SysFunRegistry::add({
        {"spline", rob_move_spline},
        {"sjoint", rob_move_sjoint},
        {"move_spiral", rob_move_spiral},
    });
}

}  // namespace rc::control
