/*
 * Turns the force-control calls of a robot program into tasks, or answers them at once from the
 * status snapshot and the input registers. A task-making call first returns early if the program
 * is still running forward to its start line, then reads its arguments inside readOrRefuse, lets a
 * shared force operation build the task where one exists, and hands it over through leaveTask.
 * Starting and stopping force control also wait for motion to end before their task is made. The
 * only state kept here is the process-wide limit of that wait.
 */
#include "control/channels/scriptlib/ForceModbusScript.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/NameField.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/ForceOperations.h"
#include "control/task/motion/FcMoveTask.h"

namespace rc::control {

namespace {

using compiler::CallContract;

using v::common::kCartesianAxes;
constexpr RTT::os::Nanos kFcMotionPoll = RTT::os::kNanosPerMilli;


// Read once at the start of a wait, so a new limit applies to later waits and leaves one already
// running with its old deadline.
std::atomic<RTT::os::Nanos> g_fcMotionWaitLimit{kFcMotionWaitLimit};

// Until no move task is active; the hook serves pause and stop between the
// polls, and a motion that outlasts the limit ends the call.
void waitForMotionEnd(lua_State* state) {
    const RTT::os::Nanos deadline = RTT::os::Clock::now() + g_fcMotionWaitLimit.load();
    for (;;) {
        // Fetched again in every round instead of being kept across the sleep. With no dispatcher
        // there can be no motion to wait for, so the wait ends at once.
        const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
        if (!dispatcher || !dispatcher->findCertainTask(wireOf(TaskFamily::kMotion), -1)) return;
        // Tested after the motion check, so a motion that has ended by the last poll still counts
        // as success even when the deadline has passed.
        if (RTT::os::Clock::now() >= deadline) failCall(state, CallFault::kMotionWaitTimeout);
        transfer_ownership(state);
        // Lives to the end of the loop body, so the mutex is given up only for the sleep and is
        // held again before the next round uses the state.
        InterpreterRelease released(state);
        RTT::os::Clock::sleepFor(kFcMotionPoll);
    }
}

// The six values of the table at pos as the force operations take them; a
// table of another length gives none, which the operation refuses with pos.
std::vector<double> sixNumbers(ScriptArgs& args, int pos) {
    std::vector<double> out;
    // A table of five or seven elements gives an empty vector, not a shortened one, so the
    // operation sees a wrong length either way and no element is read.
    if (args.checkTable(pos) != kCartesianAxes) return out;
    for (std::int64_t i = 1; i <= kCartesianAxes; ++i) out.push_back(args.elementNumber(pos, i));
    return out;
}

// Works as sixNumbers does, with each element read as a boolean.
std::vector<bool> sixFlags(ScriptArgs& args, int pos) {
    std::vector<bool> out;
    if (args.checkTable(pos) != kCartesianAxes) return out;
    for (std::int64_t i = 1; i <= kCartesianAxes; ++i) out.push_back(args.elementBoolean(pos, i));
    return out;
}

// The operation's task, or its refusal as the call's (a name the cell lacks
// keeps its text untranslated).
template <class T>
std::shared_ptr<T> builtOrRefused(Built<T> built) {
    // The argument number is the one the operation put in its refusal, so the operations must
    // count arguments as the script function does. The task is moved out only after this check.
    if (!built.ok()) move_step::raiseRefusal(built.refusal, built.refusal.argument);
    return std::move(built.task);
}

// Built anew for each call, so tool and work-object names are checked against the cell as it is at
// that moment.
ForceRules scriptForceRules() { return ForceRules::forScript(currentCellNames()); }

// The six f32 input registers from `first`; the values stored before an
// element that fails its type check stay.
int setForceInputs(lua_State* state, int first) {
    if (CallContract::skipForStartLine(state)) return 0;
    readOrRefuse(state, [first](ScriptArgs& args) {
        // The length is checked before the first store, so a table of the wrong length leaves all
        // six registers as they were.
        if (args.checkTable(1) != kCartesianAxes) refuseCall(1, script_text::kParameterMismatch);
        for (std::int64_t i = 0; i < kCartesianAxes; ++i) {
            // Each element is read and stored before the next is looked at: if the third fails its
            // check, the first two registers hold new values and the other four their old ones.
            const double v = args.elementNumber(1, i + 1);
            Recipe::s_system_data[first + static_cast<int>(i)].store<float>(static_cast<float>(v));
        }
    });
    return 0;
}

// The block type is set before the hand-over, because the pointer is moved away there.
// SelfFollowed is used by the calls the program waits for, NonBlock by those it runs past. The 0
// tells Lua that there are no results.
int leaveTask(lua_State* state, std::shared_ptr<Task> task, Task::BlockType block) {
    task->block = block;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// The wait's variable: empty for none, else a name findVariablePtr resolves
// to a variable that exists and that fits the task's field.
void readWaitVariable(ScriptArgs& args, int pos, FcWaitConditionTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    std::string inner;
    // Splits the name into the store that holds the variable and the variable's name within it,
    // which inner receives. fitName comes last in the test below, so the task's name field is
    // tried only for a variable that exists.
    const std::shared_ptr<Variable> store = findVariablePtr(name, inner);
    if (!store || !store->findValue(inner) || !fitName(task.name, name))
        refuseCall(pos, script_text::kParameterMismatch);
}

// Shared by the three condition waits, which differ only in the kind. The kind tells forceWait
// which quantity is compared and so which bounds apply.
int buildWait(lua_State* state, ForceWaitKind kind) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<FcWaitConditionTask> task = readOrRefuse(state, [kind](ScriptArgs& args) {
        script_args::require(args, 5, 1);
        ForceWaitArgs wait;
        wait.middle = sixNumbers(args, 1);
        wait.range = sixNumbers(args, 2);
        wait.absolute = args.checkBoolean(3);
        wait.duration = args.checkNumber(4);
        wait.timeout = args.checkNumber(5);
        // The task is built before the optional variable is read, since the name goes into the
        // task's own field. A bad range is therefore reported ahead of an unknown variable.
        std::shared_ptr<FcWaitConditionTask> built = builtOrRefused(forceWait(kind, wait, scriptForceRules()));
        if (args.count() > 5) readWaitVariable(args, 6, *built);
        return built;
    });
    return leaveTask(state, std::move(task), Task::NonBlock);
}

}  // namespace

RTT::os::Nanos fcMotionWaitLimit() { return g_fcMotionWaitLimit.load(); }
void setFcMotionWaitLimit(RTT::os::Nanos limit) { g_fcMotionWaitLimit.store(limit); }

int fc_get_ft(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // A local copy, so the table is filled from one reading of the wrench even if a newer one is
    // published meanwhile.
    const FloatPose wrench = publishedPose(StatusField::RawWrench);
    lua_createtable(state, static_cast<int>(wrench.size()), 0);
    for (std::size_t i = 0; i < wrench.size(); ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(wrench[i]));
        // Stores the number in the table below it and pops it, so the table is on top again for
        // the next round and is the single result at the end. Lua counts from 1, hence i + 1.
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int fc_mode_is_active(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const bool active = publishedFlag(StatusField::ForceControlState);
    // An integer, not a boolean: in Lua 0 counts as true, so a program has to compare the result
    // with 1 rather than test it directly.
    lua_pushinteger(state, active ? 1 : 0);
    return 1;
}

int set_force_end_in(lua_State* state) { return setForceInputs(state, Recipe::kForceEndIn); }

int set_force_base_in(lua_State* state) { return setForceInputs(state, Recipe::kForceBaseIn); }

int fc_start(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Must come before the task is left, or force control could be switched on while a move is
    // still active.
    waitForMotionEnd(state);
    return leaveTask(state, std::make_shared<EnableForceControlTask>(), Task::NonBlock);
}

int fc_stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForMotionEnd(state);
    auto task = std::make_shared<SomeOneStopTask>();
    TaskFilter anyForceControl;
    anyForceControl.source = -1;
    // Main and sub type are taken from the enabling task itself, so the filter keeps matching if
    // that kind is changed. The source of -1 lets it match tasks started from anywhere.
    anyForceControl.mainType = EnableForceControlTask::kKind.main();
    anyForceControl.subType = EnableForceControlTask::kKind.sub;
    task->filters.push_back(anyForceControl);
    return leaveTask(state, std::move(task), Task::SelfFollowed);
}

int fc_move(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Checked after the start-line skip, so a call in a script thread is not refused while the
    // program is still running forward.
    if (!compiler::GlobalC::getHelp(state)->isMainState(state))
        failCall(state, CallFault::kMoveMustInMain);
    return leaveTask(state, std::make_shared<FcMoveTask>(), Task::SelfFollowed);
}

int fc_config(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<SetForceControlParametersTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        // Only the three leading arguments are counted here. A call with three to six passes this
        // test and is left to the checks of the single reads below.
        script_args::require(args, 3, 1);
        ForceConfigArgs config;
        config.direction = sixFlags(args, 1);
        config.refFt = sixNumbers(args, 2);
        config.damp = sixNumbers(args, 3);
        config.maxVel = sixNumbers(args, 4);
        config.tool = args.checkString(5);
        config.wobj = args.checkString(6);
        config.type = truncatedInt(args.checkNumber(7));
        // Without an eighth argument the dead zone keeps the default of ForceConfigArgs.
        if (args.count() > 7) config.deadzone = sixNumbers(args, 8);
        return builtOrRefused(forceConfig(config, scriptForceRules()));
    });
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_guard_act(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<EnableFcGuardTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 5, 1);
        ForceGuardArgs guard;
        guard.direction = sixFlags(args, 1);
        guard.refFt = sixNumbers(args, 2);
        // Programs that pass only the five leading values name no tool and no
        // work object, whatever arguments 3 and 4 hold.
        if (args.count() >= 6) guard.tool = args.checkString(3);
        // Only the presence of a seventh argument matters; its value is not read. Five arguments
        // give neither name, six give the tool alone, seven give both.
        if (args.count() >= 7) guard.wobj = args.checkString(4);
        guard.type = truncatedInt(args.checkNumber(5));
        if (args.count() >= 6) guard.forceProperty = truncatedInt(args.checkNumber(6));
        return builtOrRefused(forceGuard(guard, scriptForceRules()));
    });
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_guard_deact(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveTask(state, std::make_shared<DisableFcGuardTask>(), Task::NonBlock);
}

int fc_force_set_value(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<FcSetForceValueTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 2, 1);
        // Read into a local first because C++ does not fix the order in which call arguments are
        // evaluated. This way argument 1 is always checked before argument 2.
        const std::vector<bool> direction = sixFlags(args, 1);
        return builtOrRefused(forceSetValue(direction, sixNumbers(args, 2), scriptForceRules()));
    });
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_force_set_zero(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<FcSetForceValueTask>();
    // Only the selection is set. The force values are those a new FcSetForceValueTask starts with,
    // so zeroing depends on that default.
    task->direction.fill(true);
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_wait_pos(lua_State* state) {
    return buildWait(state, ForceWaitKind::kPosition);
}

int fc_wait_vel(lua_State* state) {
    return buildWait(state, ForceWaitKind::kVelocity);
}

int fc_wait_ft(lua_State* state) {
    return buildWait(state, ForceWaitKind::kForce);
}

int fc_wait_logic(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<FcWaitLogicTak> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 3, 1);
        auto logic = std::make_shared<FcWaitLogicTak>();
        // The array's size sets how many arguments are read, element 0 from argument 1 and so on.
        // It has to agree with the count required above. The conversion to unsigned wraps, so -1
        // from truncatedInt is stored as 4294967295.
        for (std::size_t i = 0; i < logic->logic.size(); ++i)
            logic->logic[i] = static_cast<std::uint32_t>(truncatedInt(args.checkNumber(static_cast<int>(i) + 1)));
        return logic;
    });
    return leaveTask(state, std::move(task), Task::NonBlock);
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerForceModbusScript() {
    // Force control and the force-sensor input registers.
    SysFunRegistry::add({
        {"fc_start", fc_start},
        {"fc_config", fc_config},
        {"fc_stop", fc_stop},
        {"fc_move", fc_move},
        {"fc_get_ft", fc_get_ft},
        {"fc_mode_is_active", fc_mode_is_active},
        {"set_force_base_in", set_force_base_in},
        {"set_force_end_in", set_force_end_in},
        {"fc_guard_act", fc_guard_act},
        {"fc_guard_deact", fc_guard_deact},
        {"fc_force_set_value", fc_force_set_value},
        {"fc_force_set_zero", fc_force_set_zero},
        {"fc_wait_pos", fc_wait_pos},
        {"fc_wait_vel", fc_wait_vel},
        {"fc_wait_ft", fc_wait_ft},
        {"fc_wait_logic", fc_wait_logic},
    });
}

}  // namespace rc::control
