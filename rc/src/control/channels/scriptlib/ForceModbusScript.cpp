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
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/FcMoveTask.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::int64_t kFcSix = 6;
constexpr RTT::os::Nanos kFcMotionPoll = RTT::os::kNanosPerMilli;
constexpr const char* kFcMotionWaitTimeout = "Wait for motion end timeout";

constexpr double kFcMaxForce = 1000.0;  // ref_ft and the dead zone, N or Nm
constexpr double kFcMaxDamp = 10000.0;
constexpr double kFcMaxSpeed = 5.0;
constexpr double kFcWaitMaxLinearSpeed = 5.0;    // m/s
constexpr double kFcWaitMaxAngularSpeed = 6.28;  // rad/s
constexpr double kFcUnbounded = std::numeric_limits<double>::infinity();

std::atomic<RTT::os::Nanos> g_fcMotionWaitLimit{kFcMotionWaitLimit};

// Until no move task is active; the hook serves pause and stop between the
// polls, and a motion that outlasts the limit ends the call.
void waitForMotionEnd(lua_State* state) {
    const RTT::os::Nanos deadline = RTT::os::Clock::now() + g_fcMotionWaitLimit.load();
    for (;;) {
        const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
        if (!dispatcher || !dispatcher->findCertainTask(wireOf(TaskFamily::kMotion), -1)) return;
        if (RTT::os::Clock::now() >= deadline) raiseScriptFault(state, ScriptFault(0, kFcMotionWaitTimeout));
        transfer_ownership(state);
        InterpreterRelease released(state);
        RTT::os::Clock::sleepFor(kFcMotionPoll);
    }
}

void checkSixTable(lua_State* state, LuaArgs& args, int pos) {
    if (args.checkTable(pos) != kFcSix) CallContract::raiseParameterMismatch(state, pos);
}

std::array<bool, 6> readDirections(lua_State* state, LuaArgs& args, int pos) {
    checkSixTable(state, args, pos);
    std::array<bool, 6> out{};
    for (std::int64_t i = 0; i < kFcSix; ++i) out[static_cast<std::size_t>(i)] = args.elementBoolean(pos, i + 1);
    return out;
}

// Six numbers, element i within [-bounds[i], bounds[i]] (a NaN is outside;
// an infinite bound still refuses a NaN).
std::array<double, 6> readBoundedSix(lua_State* state, LuaArgs& args, int pos, const std::array<double, 6>& bounds) {
    checkSixTable(state, args, pos);
    std::array<double, 6> out{};
    for (std::int64_t i = 0; i < kFcSix; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        const double v = args.elementNumber(pos, i + 1);
        if (!(v >= -bounds[at] && v <= bounds[at])) CallContract::raiseParameterMismatch(state, pos);
        out[at] = v;
    }
    return out;
}

std::array<double, 6> readBoundedSix(lua_State* state, LuaArgs& args, int pos, double bound) {
    return readBoundedSix(state, args, pos, {bound, bound, bound, bound, bound, bound});
}

// The name into its zero-filled field; false when it does not fit with its
// terminating zero.
template <std::size_t N>
bool fitName(std::array<char, N>& field, const std::string& name) {
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    field.fill('\0');
    std::memcpy(field.data(), name.data(), name.size());
    return true;
}

[[noreturn]] void refuseCellName(lua_State* state, int pos, const char* prefix, const std::string& name) {
    raiseScriptFault(state, ScriptFault(pos, prefix + name + ")", ScriptFault::Text::Untranslated));
}

// The tool and work object into the fields that the parameter task and the
// guard task share.
template <class FcTask>
void readTool(lua_State* state, LuaArgs& args, int pos, FcTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseCellName(state, pos, script_text::kToolNotFound, name);
    if (!fitName(task.tcp_name, name)) CallContract::raiseParameterMismatch(state, pos);
    task.tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    task.use_tcp = true;
}

template <class FcTask>
void readWobj(lua_State* state, LuaArgs& args, int pos, FcTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseCellName(state, pos, script_text::kWobjNotFound, name);
    if (!fitName(task.wobj_name, name)) CallContract::raiseParameterMismatch(state, pos);
    task.wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    task.use_wobj = true;
}

// The six f32 input registers from `first`; the values stored before an
// element that fails its type check stay.
int setForceInputs(lua_State* state, int first) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    checkSixTable(state, args, 1);
    for (std::int64_t i = 0; i < kFcSix; ++i) {
        const double v = args.elementNumber(1, i + 1);
        Recipe::s_system_data[first + static_cast<int>(i)].store<float>(static_cast<float>(v));
    }
    return 0;
}

int leaveTask(lua_State* state, std::shared_ptr<Task> task, Task::BlockType block) {
    task->block = block;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// The wait's variable: empty for none, else a name getVariablePtr resolves
// to a variable that exists and that fits the task's field.
void readWaitVariable(lua_State* state, LuaArgs& args, int pos, FcWaitConditionTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    std::string inner;
    const std::shared_ptr<Variable> store = getVariablePtr(name, inner);
    if (!store || !store->findValue(inner) || !fitName(task.name, name))
        CallContract::raiseParameterMismatch(state, pos);
}

int buildWait(lua_State* state, ForceWaitKind kind, const std::array<double, 6>& middleBounds) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    if (args.count() < 5) CallContract::raise(state, 1, script_text::kTooFewParameters);
    auto task = std::make_shared<FcWaitConditionTask>();
    task->type = static_cast<std::uint32_t>(kind);
    task->middle = readBoundedSix(state, args, 1, middleBounds);
    task->range = readBoundedSix(state, args, 2, kFcUnbounded);
    task->absolute = args.checkBoolean(3);
    task->duration = args.checkNumber(4);
    task->timeout = args.checkNumber(5);
    if (args.count() > 5) readWaitVariable(state, args, 6, *task);
    return leaveTask(state, std::move(task), Task::NonBlock);
}

}  // namespace

RTT::os::Nanos fcMotionWaitLimit() { return g_fcMotionWaitLimit.load(); }
void setFcMotionWaitLimit(RTT::os::Nanos limit) { g_fcMotionWaitLimit.store(limit); }

int fc_get_ft(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const FloatPose wrench = publishedPose(StatusField::RawWrench);
    lua_createtable(state, static_cast<int>(wrench.size()), 0);
    for (std::size_t i = 0; i < wrench.size(); ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(wrench[i]));
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int fc_mode_is_active(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const bool active = publishedFlag(StatusField::ForceControlState);
    lua_pushinteger(state, active ? 1 : 0);
    return 1;
}

int set_force_end_in(lua_State* state) { return setForceInputs(state, Recipe::kForceEndIn); }

int set_force_base_in(lua_State* state) { return setForceInputs(state, Recipe::kForceBaseIn); }

int fc_start(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForMotionEnd(state);
    return leaveTask(state, std::make_shared<EnableForceControlTask>(), Task::NonBlock);
}

int fc_stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForMotionEnd(state);
    auto task = std::make_shared<SomeOneStopTask>();
    TaskFilter anyForceControl;
    anyForceControl.source = -1;
    anyForceControl.mainType = EnableForceControlTask::kKind.main();
    anyForceControl.subType = EnableForceControlTask::kKind.sub;
    task->filters.push_back(anyForceControl);
    return leaveTask(state, std::move(task), Task::SelfFollowed);
}

int fc_move(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (!compiler::GlobalC::getHelp(state)->isMainState(state))
        raiseScriptFault(state, ScriptFault(0, script_text::kMoveMustInMain));
    return leaveTask(state, std::make_shared<FcMoveTask>(), Task::SelfFollowed);
}

int fc_config(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    if (args.count() < 3) CallContract::raise(state, 1, script_text::kTooFewParameters);
    auto task = std::make_shared<SetForceControlParametersTask>();
    task->direction = readDirections(state, args, 1);
    task->ref_ft = readBoundedSix(state, args, 2, kFcMaxForce);
    task->damp = readBoundedSix(state, args, 3, kFcMaxDamp);
    task->max_vel = readBoundedSix(state, args, 4, kFcMaxSpeed);
    readTool(state, args, 5, *task);
    readWobj(state, args, 6, *task);
    task->type = truncatedInt(args.checkNumber(7));
    if (args.count() > 7) task->ft_deadzone = readBoundedSix(state, args, 8, kFcMaxForce);
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_guard_act(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    if (args.count() < 5) CallContract::raise(state, 1, script_text::kTooFewParameters);
    auto task = std::make_shared<EnableFcGuardTask>();
    task->direction = readDirections(state, args, 1);
    task->ref_ft = readBoundedSix(state, args, 2, kFcUnbounded);
    // Programs that pass only the five leading values name no tool and no
    // work object, whatever arguments 3 and 4 hold.
    if (args.count() >= 6) readTool(state, args, 3, *task);
    if (args.count() >= 7) readWobj(state, args, 4, *task);
    task->type = truncatedInt(args.checkNumber(5));
    if (args.count() >= 6) task->force_property = truncatedInt(args.checkNumber(6));
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_guard_deact(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveTask(state, std::make_shared<DisableFcGuardTask>(), Task::NonBlock);
}

int fc_force_set_value(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    if (args.count() < 2) CallContract::raise(state, 1, script_text::kTooFewParameters);
    auto task = std::make_shared<FcSetForceValueTask>();
    task->direction = readDirections(state, args, 1);
    task->ref_ft = readBoundedSix(state, args, 2, kFcUnbounded);
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_force_set_zero(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<FcSetForceValueTask>();
    task->direction.fill(true);
    return leaveTask(state, std::move(task), Task::NonBlock);
}

int fc_wait_pos(lua_State* state) {
    return buildWait(state, ForceWaitKind::kPosition,
                     {kFcUnbounded, kFcUnbounded, kFcUnbounded, kFcUnbounded, kFcUnbounded, kFcUnbounded});
}

int fc_wait_vel(lua_State* state) {
    return buildWait(state, ForceWaitKind::kVelocity,
                     {kFcWaitMaxLinearSpeed, kFcWaitMaxLinearSpeed, kFcWaitMaxLinearSpeed, kFcWaitMaxAngularSpeed,
                      kFcWaitMaxAngularSpeed, kFcWaitMaxAngularSpeed});
}

int fc_wait_ft(lua_State* state) {
    return buildWait(state, ForceWaitKind::kForce,
                     {kFcMaxForce, kFcMaxForce, kFcMaxForce, kFcMaxForce, kFcMaxForce, kFcMaxForce});
}

int fc_wait_logic(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    LuaArgs args(state);
    if (args.count() < 3) CallContract::raise(state, 1, script_text::kTooFewParameters);
    auto task = std::make_shared<FcWaitLogicTak>();
    for (std::size_t i = 0; i < task->logic.size(); ++i)
        task->logic[i] = static_cast<std::uint32_t>(truncatedInt(args.checkNumber(static_cast<int>(i) + 1)));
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
