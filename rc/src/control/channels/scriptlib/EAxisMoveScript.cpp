/*
 * Turns script calls for external-axis and fixed moves into motion tasks. The six scheme moves
 * share one template and differ only in the task type and the argument reader they hand it; the
 * jog and the fixed move fill their tasks in their own bodies. In each case a lambda given to
 * runMoveFrame makes the task, runs the reader on the Lua arguments and copies the result in, so a
 * refusal thrown by the reader leaves the lambda before a task is returned. The register functions
 * at the end bind the script names to these entry points.
 */
#include "control/channels/scriptlib/EAxisMoveScript.h"

#include <memory>
#include <string>

#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/scriptlib/EAxisMoveArgs.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

EAxisScriptEnv eaxisEnv(lua_State* state) {
    EAxisScriptEnv env;
    env.move = moveScriptEnv(state);
    // Looks the configuration up when the check runs and holds it by shared_ptr during the search.
    // With no file system or no scheme configuration the answer is false, so the name counts as
    // not configured.
    env.schemeConfigured = [](const std::string& name) {
        const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        const std::shared_ptr<EAxisSchemeConfig> schemes = fs ? fs->getEAxisSchemeConfig() : nullptr;
        return schemes && schemes->findEAxisScheme(name);
    };
    env.axisConfigured = [](const std::string& name) {
        const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        const std::shared_ptr<EAxisConfig> axes = fs ? fs->getEAxisConfig() : nullptr;
        return axes && axes->findEAxis(name);
    };
    return env;
}

using Reader = MoveCall (*)(TableArgs&, const EAxisScriptEnv&);

// MoveTask must offer getData() and block, and its data must accept the MoveData that the reader
// fills.
template <class MoveTask>
int schemeMove(lua_State* state, Reader read) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state, read]() -> std::shared_ptr<Task> {
        auto task = std::make_shared<MoveTask>();
        LuaTableArgs args(state);
        // Must precede the two assignments below: the reader either returns a complete call or
        // throws, so the task never carries half-read arguments.
        MoveCall call = read(args, eaxisEnv(state));
        task->getData() = std::move(call.data);
        task->block = call.block;
        return task;
    });
}

}  // namespace

int move_eaxis(lua_State* state) { return schemeMove<MoveEAxisTask>(state, readMoveEAxis); }
int movej2_eaxis(lua_State* state) { return schemeMove<Movej2EAxisTask>(state, readMovej2EAxis); }
int movej_pose2_eaxis(lua_State* state) { return schemeMove<MovejPose2EAxisTask>(state, readMovejPose2EAxis); }
int movel_eaxis(lua_State* state) { return schemeMove<MovelEAxisTask>(state, readMovelEAxis); }
int movec_eaxis(lua_State* state) { return schemeMove<MoveArcEAxisTask>(state, readMovecEAxis); }
// Shares its task type with movec_eaxis; only the reader differs, here taking mode as a required
// argument and no arc_rad.
int move_circle_eaxis(lua_State* state) { return schemeMove<MoveArcEAxisTask>(state, readMoveCircleEAxis); }

int move_jog_eaxis(lua_State* state) {
    return runMoveFrame(state, MainStateRule::AnyState, [state]() -> std::shared_ptr<Task> {
        auto task = std::make_shared<MoveJogEAxisTask>();
        LuaTableArgs args(state);
        const JogEAxisCall call = readMoveJogEAxis(args, eaxisEnv(state));
        task->name = call.name;
        task->jog_direction = call.direction;
        task->vel = call.vel;
        task->b_link = false;
        // Set here because JogEAxisCall carries no block flag; a script has no argument to change
        // it.
        task->block = Task::NonBlock;
        return task;
    });
}

int rob_move_fixed(lua_State* state) {
    return runMoveFrame(state, MainStateRule::MainOnly, [state]() -> std::shared_ptr<Task> {
        // A call without its four leading arguments uses no task id.
        if (lua_gettop(state) < 4) refuseCall(1, script_text::kTooFewParameters);
        auto task = std::make_shared<MoveFixedTask>();
        LuaTableArgs args(state);
        // Takes the plain move environment, without the scheme and axis lookups, since the fixed
        // move compares no scheme name with the configuration.
        MoveCall call = readMoveFixed(args, moveScriptEnv(state));
        task->getData() = std::move(call.data);
        task->block = call.block;
        return task;
    });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerEAxisMoveScript() {
    // External-axis moves.
    SysFunRegistry::add({
        {"move_eaxis", move_eaxis},
        {"movej2_eaxis", movej2_eaxis},
        {"movej_pose2_eaxis", movej_pose2_eaxis},
        {"movel_eaxis", movel_eaxis},
        {"movec_eaxis", movec_eaxis},
        {"move_circle_eaxis", move_circle_eaxis},
        {"move_jog_eaxis", move_jog_eaxis},
    });
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerFixedMoveScript() {
    // Fixed-pose moves.
    SysFunRegistry::add({
        {"move_fixed", rob_move_fixed},
    });
}

}  // namespace rc::control
