#include "control/channels/scriptlib/DriveScript.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskLog.h"
#include "control/task/param/BrakeControlTask.h"
#include "control/task/param/DriveServiceTasks.h"
#include "control/task/param/ParamOperations.h"
#include "control/task/param/ResumePathTask.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/power/RecordTrackOperations.h"
#include "control/task/power/RecordTrackTasks.h"
#include "control/task/system/PortFrequencyTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

namespace text = script_text;
using compiler::CallContract;

// How long pause leaves the interpreter to the line hook.
constexpr std::chrono::milliseconds kPauseSettle{500};

void needArguments(const ScriptArgs& args, int least) { script_args::require(args, least, 1); }

// An inclusive range of whole numbers a truncated argument must lie in.
struct WholeRange {
    int low;
    int high;
};
constexpr WholeRange kFrequency{SetPortFrequencyTask::kMinFrequency, SetPortFrequencyTask::kMaxFrequency};
constexpr WholeRange kBrakeModes{0, 2};
constexpr WholeRange kLoopModes{0, 1};
constexpr WholeRange kCollisionLevels{0, 5};
constexpr double kMaxResumePathLength = 100.0;

// The value truncated toward zero when it lies in the range, else the
// call's refusal with `number` (NaN never lies in it).
int wholeIn(double value, WholeRange range, int number) {
    const double t = std::trunc(value);
    if (!(t >= range.low && t <= range.high)) refuseCall(number, text::kParameterMismatch);
    return static_cast<int>(t);
}

// The joint argument at pos 1 as an index from 0.
int jointIndex(ScriptArgs& args, int jointCount) {
    return wholeIn(args.checkNumber(1), {1, std::max(jointCount, 0)}, 1) - 1;
}

// A number the interpreter converts without a check, truncated into an
// int field (0 past its range, as for a value that is no number).
std::int32_t looseWhole(double value) {
    const double t = std::trunc(value);
    if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(t);
}

template <class T>
std::shared_ptr<T> blocking(std::shared_ptr<T> task) {
    task->block = Task::SelfFollowed;
    return task;
}

// The frame of the functions that leave a task: start-line rule, the
// arguments, the pending slot.
using TaskReader = std::shared_ptr<Task> (*)(ScriptArgs&);
int leaveFunction(lua_State* state, TaskReader read) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::leaveTask(state, readOrRefuse(state, read));
    return 0;
}

// The per-joint readers with the arm's joint count now.
std::shared_ptr<Task> singleBrakeNow(ScriptArgs& args) {
    return readSingleBrakeControl(args, GlobalValue::s_joint_count.load());
}
std::shared_ptr<Task> singleLoopNow(ScriptArgs& args) {
    return readSingleCurrentLoopControl(args, GlobalValue::s_joint_count.load());
}

// The functions that hand their task over themselves and go on at once.
int directFunction(lua_State* state, std::shared_ptr<Task> task) {
    CallContract::callTask(state, task, Task::NonBlock);
    return 0;
}

// A stop of the recording waits for its task's end: handed over without a
// wait, a program's loop of stops outran the file tasks' queue, and every
// stop past its end was refused with a record of its own.
std::shared_ptr<Task> readStopRecordTrack(ScriptArgs&) { return blocking(std::make_shared<StopRecordTrackTask>()); }

}  // namespace

int readCollisionLevel(ScriptArgs& args) {
    needArguments(args, 1);
    return wholeIn(args.checkNumber(1), kCollisionLevels, 1);
}

// The shared start of a recording under the scripts' rules (mode and
// interval as the recorder takes them).
std::shared_ptr<Task> readStartRecordTrack(ScriptArgs& args) {
    needArguments(args, 1);
    const std::string name = args.checkString(1);
    const std::int32_t mode = args.count() >= 2 ? looseWhole(args.toNumber(2)) : 0;
    const std::string tool = args.count() >= 3 ? args.checkText(3) : std::string();
    const std::string wobj = args.count() >= 4 ? args.checkText(4) : std::string();
    const double interval = args.count() >= 5 ? args.toNumber(5) : StartRecordTrackTask::kDefaultInterval;
    Built<StartRecordTrackTask> built =
        startRecordTrack(name, mode, tool, wobj, interval, RecordTrackRules::forScript());
    if (!built.ok()) refuseCall(built.refusal.argument, built.refusal.reason);
    return std::move(built.task);
}

std::shared_ptr<Task> readSetDataFrequence(ScriptArgs& args) {
    needArguments(args, 1);
    auto task = std::make_shared<SetPortFrequencyTask>();
    task->freq = wholeIn(args.checkNumber(1), kFrequency, 1);
    return blocking(task);
}

std::shared_ptr<Task> readSingleBrakeControl(ScriptArgs& args, int jointCount) {
    needArguments(args, 2);
    auto task = std::make_shared<BrakeControlTask>();
    task->num = jointIndex(args, jointCount);
    task->target_mode = wholeIn(args.toNumber(2), kBrakeModes, 2);
    return blocking(task);
}

std::shared_ptr<Task> readRobotBrakeControl(ScriptArgs& args) {
    needArguments(args, 1);
    auto task = std::make_shared<RobotBrakeControlTask>();
    task->target_mode = wholeIn(args.checkNumber(1), kBrakeModes, 1);
    return blocking(task);
}

std::shared_ptr<Task> readSetGlobalSpeed(ScriptArgs& args) {
    needArguments(args, 1);
    const Built<ChangeSpeedTask> built = setGlobalSpeed(args.checkNumber(1), SpeedFraction::kTruncated);
    if (!built.ok()) refuseCall(built.refusal.argument, text::kParameterMismatch);
    return blocking(built.task);
}

std::shared_ptr<Task> readSingleCurrentLoopControl(ScriptArgs& args, int jointCount) {
    needArguments(args, 2);
    auto task = std::make_shared<SingleCurrentLoopControlTask>();
    task->num = jointIndex(args, jointCount);
    task->mode = wholeIn(args.toNumber(2), kLoopModes, 2);
    return blocking(task);
}

std::shared_ptr<Task> readRobotCurrentLoopControl(ScriptArgs& args) {
    needArguments(args, 1);
    auto task = std::make_shared<RobotCurrentLoopControlTask>();
    task->mode = wholeIn(args.checkNumber(1), kLoopModes, 1);
    return blocking(task);
}

std::shared_ptr<Task> readSetRsmPathLen(ScriptArgs& args) {
    needArguments(args, 1);
    const double length = args.checkNumber(1);
    if (!(length >= 0.0 && length <= kMaxResumePathLength)) refuseCall(1, text::kParameterMismatch);
    auto task = std::make_shared<setResumePathLengthTask>();
    task->length = length;
    return blocking(task);
}

int collision_detect(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int level = readOrRefuse(state, readCollisionLevel);
    GlobalValue::s_collision_level.store(level);
    if (auto logger = tasklog::logger()) logger->info("Set collision level:{}", level);
    return 0;
}

int start_record_track(lua_State* state) { return leaveFunction(state, readStartRecordTrack); }

int stop_record_track(lua_State* state) { return leaveFunction(state, readStopRecordTrack); }

int pause(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<PauseTask>();
    task->hookFired = false;
    directFunction(state, task);
    InterpreterRelease release(state);
    RTT::os::Clock::sleepFor(kPauseSettle);
    return 0;
}

int stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return directFunction(state, std::make_shared<StopTask>());
}

int set_data_frequence(lua_State* state) { return leaveFunction(state, readSetDataFrequence); }
int single_brake_control(lua_State* state) { return leaveFunction(state, singleBrakeNow); }
int robot_brake_control(lua_State* state) { return leaveFunction(state, readRobotBrakeControl); }
int set_global_speed(lua_State* state) { return leaveFunction(state, readSetGlobalSpeed); }
int single_current_loop_control(lua_State* state) { return leaveFunction(state, singleLoopNow); }
int robot_current_loop_control(lua_State* state) { return leaveFunction(state, readRobotCurrentLoopControl); }
int set_rsm_path_len(lua_State* state) { return leaveFunction(state, readSetRsmPathLen); }

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerDriveScript() {
    // Drive service and motion control.
    SysFunRegistry::add({
        {"collision_detect", collision_detect},
        {"start_record_track", start_record_track},
        {"stop_record_track", stop_record_track},
        {"pause", pause},
        {"stop", stop},
        {"set_data_frequence", set_data_frequence},
        {"single_brake_control", single_brake_control},
        {"robot_brake_control", robot_brake_control},
        {"set_global_speed", set_global_speed},
        {"single_current_loop_control", single_current_loop_control},
        {"robot_current_loop_control", robot_current_loop_control},
        {"set_rsm_path_len", set_rsm_path_len},
    });
}

}  // namespace rc::control
