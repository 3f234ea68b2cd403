#include "control/channels/scriptlib/OptionScript.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <limits>
#include <memory>
#include <utility>

#include "common/CartesianAxes.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/OptionOperations.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/param/MoveCorrectionTasks.h"
#include "control/task/param/ParamOperations.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

// Hands the task over blocking: the hook waits until it has run.
int leaveBlocking(lua_State* state, std::shared_ptr<Task> task) {
    task->block = Task::SelfFollowed;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// A switch without data of its own.
template <class SwitchTask>
int plainSwitch(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveBlocking(state, std::make_shared<SwitchTask>());
}

// A switch that carries its state in `active`.
template <class SwitchTask>
int activeSwitch(lua_State* state, bool active) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<SwitchTask>();
    task->active = active;
    return leaveBlocking(state, std::move(task));
}

constexpr ArgSchema kPostureFactor{1, "factor", ArgSchema::Kind::Number, ""};

// A call without a move count blends one move ahead.
constexpr std::int64_t kDefaultAheadMoves = 1;
constexpr AheadMoves kScriptAheadMoves = AheadMoves::kOneToThree;

// Truncated toward zero; 0 when not finite or beyond what any count is.
std::int64_t wholeOrZero(double v) {
    constexpr double kLargest = 1e18;
    const double t = std::trunc(v);
    return t >= -kLargest && t <= kLargest ? static_cast<std::int64_t>(t) : 0;
}

// The task the operation built, or its refusal as the call's.
template <class T>
std::shared_ptr<T> builtOrRefused(Built<T> built) {
    if (!built.ok()) refuseCall(built.refusal.argument, script_text::kParameterMismatch);
    return std::move(built.task);
}

}  // namespace

int enable_speed_optimization(lua_State* state) { return plainSwitch<EnableSpeedOptimizationTask>(state); }
int disable_speed_optimization(lua_State* state) { return plainSwitch<DisableSpeedOptimizationTask>(state); }
int enable_acc_optimization(lua_State* state) { return plainSwitch<EnableAccOptimizationTask>(state); }
int disable_acc_optimization(lua_State* state) { return plainSwitch<DisableAccOptimizationTask>(state); }
int enable_qnear_conf(lua_State* state) { return plainSwitch<EnableQnearConfTask>(state); }
int disable_qnear_conf(lua_State* state) { return plainSwitch<DisableQnearConfTask>(state); }
int enable_posture_control(lua_State* state) { return plainSwitch<EnableMovePoseControlTask>(state); }
int disable_posture_control(lua_State* state) { return plainSwitch<DisableMovePoseControlTask>(state); }
int enable_vibration_control(lua_State* state) { return activeSwitch<VibrationControlTask>(state, true); }
int disable_vibration_control(lua_State* state) { return activeSwitch<VibrationControlTask>(state, false); }
int enable_singularity_control(lua_State* state) { return activeSwitch<SinglarityControlTask>(state, true); }
int disable_singularity_control(lua_State* state) { return activeSwitch<SinglarityControlTask>(state, false); }
int enable_blendtime_lookahead(lua_State* state) { return activeSwitch<BlendTimeLookAheadSwitchTask>(state, true); }
int disable_blendtime_lookahead(lua_State* state) { return activeSwitch<BlendTimeLookAheadSwitchTask>(state, false); }

int set_posture_velo_factor(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveBlocking(state, readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        auto task = std::make_shared<SetPostureVeloFactorTask>();
        task->factor = script_args::number(args, kPostureFactor);
        return task;
    }));
}

int set_blend_ahead(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveBlocking(state, readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        const double percent = args.checkNumber(1);
        std::int64_t moves = kDefaultAheadMoves;
        // Only a call of exactly two arguments names the move count; the
        // percentage is refused before a count of another kind is looked at.
        if (args.count() == 2) {
            if (args.type(2) != ScriptType::Number) builtOrRefused(setBlendAhead(percent, moves, kScriptAheadMoves));
            moves = wholeOrZero(args.checkNumber(2));
        }
        return builtOrRefused(setBlendAhead(percent, moves, kScriptAheadMoves));
    }));
}

int enable_combine_motion(lua_State* state) { return plainSwitch<EnableCombineMotionTask>(state); }
int disable_combine_motion(lua_State* state) { return plainSwitch<DisableCombineMotionTask>(state); }

// ---- combine_motion_config ----
//
//   1 type, 2 motion plane (both truncated), 3 frequency, 4 amplitude,
//   5 elevation, 6 azimuth, 7 uplift height: numbers, the weave's held to
//   finite ones (the record is built by the shared weave operation,
//   task/option/OptionOperations.h, under the scripts' rules)
//   8 dwell: not read for type 1; else a table, and only one of exactly two
//     numbers (ms) sets the dwell times (s)
//   9 true/false: path dwell; anything else the four weave triggers
//   10 a table of 3 numbers (the custom direction), of 3 elements led by a
//     table (a custom weave: point tables, left index, right index), or of
//     4 trigger tables; other lengths: "Parameter mismatch" 10
//   11 a table of 3 as the first two forms of 10; else mismatch 11
//   12 a table of 3 numbers (the custom direction); else mismatch 12
// A custom weave whose track the arm cannot follow is refused under the
// argument (10 or 11) whose points were read last.
// A weave trigger's I/O number must be whole: a fraction (or an infinite
// value) is refused with the argument's position rather than cut to another
// output.

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr lua_Integer kCustomForm = 3;
constexpr lua_Integer kTriggerForm = 4;
constexpr lua_Integer kDwellPair = 2;
constexpr lua_Integer kPointValues = 3;
constexpr int kTriggerIoElement = 2;

// Pushes element i of the table at pos; the interpreter's argument error at
// pos when it is not of `kind`.
void pushElementOf(lua_State* state, int pos, int table, lua_Integer i, int kind) {
    if (lua_rawgeti(state, table, i) == kind) return;
    const char* got = luaL_typename(state, -1);
    luaL_argerror(state, pos, lua_pushfstring(state, "%s expected at element %I, got %s", lua_typename(state, kind), i, got));
}

double numberOf(lua_State* state, int pos, int table, lua_Integer i) {
    pushElementOf(state, pos, table, i, LUA_TNUMBER);
    const double v = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return v;
}

lua_Integer lengthOf(lua_State* state, int index) { return luaL_len(state, index); }

// The four weave triggers from the table at pos, elements 1 to 4.
void readWeaveOps(lua_State* state, int pos, WeaveOp& op) {
    SingleOp* slots[] = {&op.left_op, &op.right_op, &op.left_to_right_middle_op, &op.right_to_left_middle_op};
    for (lua_Integer i = 1; i <= kTriggerForm; ++i) {
        pushElementOf(state, pos, pos, i, LUA_TTABLE);
        const int trigger = lua_gettop(state);
        lua_rawgeti(state, trigger, kTriggerIoElement);
        const double io = lua_tonumber(state, -1);
        const bool fraction = lua_type(state, -1) == LUA_TNUMBER && lua_isinteger(state, -1) == 0 &&
                              !(std::isfinite(io) && std::trunc(io) == io);
        lua_pop(state, 1);
        if (fraction) refuseCall(pos, script_text::kParameterMismatch);
        generalSingleOp(state, *slots[i - 1]);
        lua_pop(state, 1);
    }
}

void readCustomVector(lua_State* state, int pos, v::tpl::WeldInputParams& p) {
    for (lua_Integer i = 0; i < kPointValues; ++i) p.customVector[i] = numberOf(state, pos, pos, i + 1);
}

// A custom weave: element 1 the point tables (at most ten of at most three
// values each), element 2 the left and element 3 the right dwell index.
void readCustomWeave(lua_State* state, int pos, v::tpl::WeldInputParams& p) {
    pushElementOf(state, pos, pos, 1, LUA_TTABLE);
    const int points = lua_gettop(state);
    const lua_Integer count = lengthOf(state, points);
    if (count > v::tpl::kMaxTrackPoints) refuseCall(pos, script_text::kParameterMismatch);
    p.trackPointCount = 0;
    for (lua_Integer j = 1; j <= count; ++j) {
        pushElementOf(state, pos, points, j, LUA_TTABLE);
        const int point = lua_gettop(state);
        const lua_Integer values = lengthOf(state, point);
        if (values > kPointValues) refuseCall(pos, script_text::kParameterMismatch);
        for (lua_Integer k = 1; k <= values; ++k) p.trackPoints[j - 1][k - 1] = numberOf(state, pos, point, k);
        ++p.trackPointCount;
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    p.leftDwellIndex = truncatedInt(numberOf(state, pos, pos, 2));
    p.rightDwellIndex = truncatedInt(numberOf(state, pos, pos, 3));
}

// A table of three: the custom direction when it begins with a number, else
// a custom weave; true for a custom weave.
bool readTriple(lua_State* state, int pos, v::tpl::WeldInputParams& p) {
    lua_rawgeti(state, pos, 1);
    const bool direction = lua_type(state, -1) == LUA_TNUMBER;
    lua_pop(state, 1);
    if (direction)
        readCustomVector(state, pos, p);
    else
        readCustomWeave(state, pos, p);
    return !direction;
}

constexpr int kFirstOptional = 9;
constexpr int kShape = 10;
constexpr int kSecondShape = 11;
constexpr int kDirection = 12;

// The nested tables (triggers, custom weaves) are read on the stack; every
// refusal is the call's ScriptFault.
std::shared_ptr<SetCombineMotionParametersTask> readCombineMotionConfig(lua_State* state, ScriptArgs& args) {
    script_args::require(args, 8, 1);
    v::tpl::WeldInputParams p;
    p.clear();
    WeaveOp op;
    p.weaveType = truncatedInt(args.checkNumber(1));
    p.motionPlane = truncatedInt(args.checkNumber(2));
    p.frequency = args.checkNumber(3);
    p.amplitude = args.checkNumber(4);
    p.elevation = args.checkNumber(5);
    p.azimuth = args.checkNumber(6);
    p.upliftHeight = args.checkNumber(7);
    constexpr std::int32_t kWithoutDwell = 1;
    if (p.weaveType != kWithoutDwell && args.checkTable(8) == kDwellPair) {
        p.dwell[0] = args.elementNumber(8, 1) / kMsPerSecond;
        p.dwell[1] = args.elementNumber(8, 2) / kMsPerSecond;
    }
    const int n = args.count();
    if (n >= kFirstOptional) {
        if (args.type(kFirstOptional) == ScriptType::Boolean) {
            p.pathDwell = args.checkBoolean(kFirstOptional);
        } else {
            args.checkTable(kFirstOptional);
            readWeaveOps(state, kFirstOptional, op);
        }
    }
    // The argument whose points a refused track names: the last custom weave read.
    int trackArgument = kShape;
    if (n >= kShape) {
        const std::int64_t length = args.checkTable(kShape);
        if (length == kCustomForm)
            readTriple(state, kShape, p);
        else if (length == kTriggerForm)
            readWeaveOps(state, kShape, op);
        else
            refuseCall(kShape, script_text::kParameterMismatch);
    }
    if (n >= kSecondShape) {
        if (args.checkTable(kSecondShape) != kCustomForm) refuseCall(kSecondShape, script_text::kParameterMismatch);
        if (readTriple(state, kSecondShape, p)) trackArgument = kSecondShape;
    }
    if (n >= kDirection) {
        if (args.checkTable(kDirection) != kCustomForm) refuseCall(kDirection, script_text::kParameterMismatch);
        readCustomVector(state, kDirection, p);
    }
    Built<SetCombineMotionParametersTask> built = combineMotionConfig(p, op, WeaveRules::forScript());
    if (!built.ok()) {
        const int argument = built.refusal.argument == kWeaveTrack ? trackArgument : built.refusal.argument;
        refuseCall(argument, script_text::kParameterMismatch);
    }
    return std::move(built.task);
}

}  // namespace

int combine_motion_config(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveBlocking(state,
                         readOrRefuse(state, [state](ScriptArgs& args) { return readCombineMotionConfig(state, args); }));
}

// ---- move correction ----

namespace {

constexpr RTT::os::Nanos kIdlePoll = RTT::os::kNanosPerMilli;
using v::common::kCartesianAxes;
constexpr double kMaxCorrectionSpeed = 5.0;
constexpr double kMaxAntiFactor = 1000.0;

// Until no move task is active; the host's hook serves pause and stop in
// between.
void waitForIdleMotion(lua_State* state) {
    for (;;) {
        const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
        if (!dispatcher || !dispatcher->findCertainTask(wireOf(TaskFamily::kMotion), -1)) return;
        transfer_ownership(state);
        InterpreterRelease released(state);
        RTT::os::Clock::sleepFor(kIdlePoll);
    }
}

// Six numbers of the table at pos, each within [-bound, bound] (NaN is
// outside); the refusal carries pos.
void readBoundedSix(ScriptArgs& args, int pos, double bound, std::array<double, kCartesianAxes>& out) {
    if (args.checkTable(pos) != kCartesianAxes) refuseCall(pos, script_text::kParameterMismatch);
    for (std::int64_t i = 0; i < kCartesianAxes; ++i) {
        const double v = args.elementNumber(pos, i + 1);
        if (!(v >= -bound && v <= bound)) refuseCall(pos, script_text::kParameterMismatch);
        out[static_cast<std::size_t>(i)] = v;
    }
}

template <std::size_t N>
bool setFixedText(std::array<char, N>& field, const std::string& name) {
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    field.fill('\0');
    std::memcpy(field.data(), name.data(), name.size());
    return true;
}


[[noreturn]] void refuseName(int pos, const char* prefix, const std::string& name) {
    refuseCall(pos, prefix + name + ")", ScriptFault::Text::Untranslated);
}

void readCorrectionTool(ScriptArgs& args, int pos, SetMoveCorrectionParamTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(pos, script_text::kToolNotFound, name);
    if (!setFixedText(task.tcp_name, name)) refuseCall(pos, script_text::kParameterMismatch);
    task.tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0],     tcp->rpy[1],
                     tcp->rpy[2], tcp->mass,   tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    task.use_tcp = true;
}

void readCorrectionWobj(ScriptArgs& args, int pos, SetMoveCorrectionParamTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(pos, script_text::kWobjNotFound, name);
    if (!setFixedText(task.wobj_name, name)) refuseCall(pos, script_text::kParameterMismatch);
    task.wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    task.use_wobj = true;
}

}  // namespace

int set_move_correction_pararm(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<SetMoveCorrectionParamTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 3, 1);
        auto param = std::make_shared<SetMoveCorrectionParamTask>();
        if (args.checkTable(1) != kCartesianAxes) refuseCall(1, script_text::kParameterMismatch);
        for (std::int64_t i = 0; i < kCartesianAxes; ++i)
            param->direction[static_cast<std::size_t>(i)] = args.elementBoolean(1, i + 1);
        readBoundedSix(args, 2, kMaxCorrectionSpeed, param->max_vel);
        param->use_tcp = false;
        if (args.count() > 3) readCorrectionTool(args, 3, *param);
        param->use_wobj = false;
        if (args.count() > 4) readCorrectionWobj(args, 4, *param);
        param->type = truncatedInt(args.checkNumber(5));
        if (args.count() > 5) readBoundedSix(args, 6, kMaxAntiFactor, param->anti_factor);
        return param;
    });
    task->block = Task::NonBlock;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int set_move_correction_command(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveBlocking(state, readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        if (args.checkTable(1) != kCartesianAxes) refuseCall(1, script_text::kParameterMismatch);
        auto task = std::make_shared<SetMoveCorrectionCommandTask>();
        for (std::int64_t i = 0; i < kCartesianAxes; ++i)
            task->cmd[static_cast<std::size_t>(i)] = args.elementNumber(1, i + 1);
        return task;
    }));
}

int enable_move_correction(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForIdleMotion(state);
    auto task = std::make_shared<EnableMoveCorrectionTask>();
    task->block = Task::NonBlock;  // the program goes on while the correction runs
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int disable_move_correction(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForIdleMotion(state);
    auto task = std::make_shared<SomeOneStopTask>();
    constexpr std::int32_t kAnySource = -1;
    task->filters = {TaskFilter{EnableMoveCorrectionTask::s_sub_type, EnableMoveCorrectionTask::s_main_type, kAnySource}};
    return leaveBlocking(state, std::move(task));
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerOptionScript() {
    // Motion option switches.
    SysFunRegistry::add({
        {"enable_speed_optimization", enable_speed_optimization},
        {"disable_speed_optimization", disable_speed_optimization},
        {"enable_acc_optimization", enable_acc_optimization},
        {"disable_acc_optimization", disable_acc_optimization},
        {"enable_vibration_control", enable_vibration_control},
        {"disable_vibration_control", disable_vibration_control},
        {"enable_qnear_conf", enable_qnear_conf},
        {"disable_qnear_conf", disable_qnear_conf},
        {"enable_singularity_control", enable_singularity_control},
        {"disable_singularity_control", disable_singularity_control},
        {"enable_blendtime_lookahead", enable_blendtime_lookahead},
        {"disable_blendtime_lookahead", disable_blendtime_lookahead},
        {"set_posture_velo_factor", set_posture_velo_factor},
        {"enable_posture_control", enable_posture_control},
        {"disable_posture_control", disable_posture_control},
        {"set_blend_ahead", set_blend_ahead},
    });

    // Combined motion and move correction.
    SysFunRegistry::add({
        {"enable_combined_motion", enable_combine_motion},
        {"disable_combined_motion", disable_combine_motion},
        {"combine_motion_config", combine_motion_config},
        {"set_move_correction_param", set_move_correction_pararm},
        {"set_move_correction_command", set_move_correction_command},
        {"enable_move_correction", enable_move_correction},
        {"disable_move_correction", disable_move_correction},
    });
}

}  // namespace rc::control
