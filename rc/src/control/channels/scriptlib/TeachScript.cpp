/*
 * Turns script calls into control tasks for hand guiding, synchronised moves and stops. A call
 * first gives way to the start-line rule, then has any arguments read inside readOrRefuse, and
 * finally hands a task to CallContract, so a refused call leaves no task behind. The stop
 * functions share one builder and differ in the target entries they pass; abort and
 * stop_manual_move use task types of their own. hand_teach alone waits in the call itself, before
 * its task exists.
 */
#include "control/channels/scriptlib/TeachScript.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/sync/SyncMoveTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::int32_t kAny = -1;

// The block field is written first because std::move empties the pointer. The returned 0 is the
// number of Lua results, so script functions can return this call directly.
int leaveBlocking(lua_State* state, std::shared_ptr<Task> task) {
    task->block = Task::SelfFollowed;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int leaveStop(lua_State* state, std::initializer_list<TaskFilter> targets) {
    auto task = std::make_shared<SomeOneStopTask>();
    // Copies the entries into the task, since the initializer list's storage ends with the
    // caller's statement while the task lives on.
    task->filters.assign(targets.begin(), targets.end());
    return leaveBlocking(state, std::move(task));
}

// Target entries: (sub, main, source).
constexpr TaskFilter kHandGuiding{1, 16, kAny};
constexpr TaskFilter kSensorHandGuiding{6, 13, kAny};
constexpr TaskFilter kSyncMove{4, 18, kAny};
constexpr TaskFilter kServoMove{19, 2, kAny};
constexpr TaskFilter kSpeedMove{10, 2, kAny};
constexpr TaskFilter kEveryMove{0, 2, kAny};

// 20 ms expressed in nanoseconds, the unit sleepFor takes here: 20,000,000.
constexpr RTT::os::Nanos kButtonPoll = 20 * RTT::os::kNanosPerMilli;


// Copies `name` into a fixed name field with its terminator; false (and the
// field untouched) when it does not fit.
template <std::size_t N>
bool setFixedText(char (&field)[N], const std::string& name) {
    // One byte is kept for the terminator, so a field of 32 holds at most 31 characters. An inner
    // zero byte is refused because readers of the C string would see a shorter name than the one
    // looked up.
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    std::memcpy(field, name.c_str(), name.size() + 1);
    return true;
}

// The prefix already holds the opening bracket and this adds the closing one: tool "t1" gives "Can
// not find tcp(t1)". It does not return, so callers use the looked-up pointer afterwards without
// another test.
[[noreturn]] void refuseName(int pos, const char* prefix, const std::string& name) {
    refuseCall(pos, prefix + name + ")", ScriptFault::Text::Untranslated);
}

// The first field is the argument's position. Refusals reuse it as their number, so the argument
// read and the one reported stay the same.
constexpr ArgSchema kTeachMode{1, "mode", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kSyncType{1, "type", ArgSchema::Kind::Number, ""};
constexpr ArgSchema kSyncTool{2, "tool", ArgSchema::Kind::String, ""};
constexpr ArgSchema kSyncWobj{3, "wobj", ArgSchema::Kind::String, ""};
constexpr ArgSchema kSyncValue{4, "value", ArgSchema::Kind::Number, ""};
// sync_move_end's only argument: required, its value unused.
constexpr ArgSchema kSyncEndValue{1, "value", ArgSchema::Kind::Number, ""};

// An empty name returns early and leaves the task's tool fields and toolGiven as they were
// constructed.
void readSyncTool(ScriptArgs& args, SyncMoveTask& task) {
    const std::string name = script_args::string(args, kSyncTool);
    if (name.empty()) return;
    // A missing work-cell counts as one without the name, so the script gets the not-found refusal
    // instead of a null access.
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(kSyncTool.position, script_text::kToolNotFound, name);
    // The look-up comes before the length test: an unknown name that is also too long is reported
    // as not found.
    if (!setFixedText(task.toolName, name)) refuseCall(kSyncTool.position, script_text::kParameterMismatch);
    task.toolPose = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    task.payloadMass = tcp->mass;
    task.payloadCog = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    // Set last, when name, pose and payload are all filled in.
    task.toolGiven = true;
}

// Follows the same steps as readSyncTool, but a work object brings a pose and no payload.
void readSyncWobj(ScriptArgs& args, SyncMoveTask& task) {
    const std::string name = script_args::string(args, kSyncWobj);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(kSyncWobj.position, script_text::kWobjNotFound, name);
    if (!setFixedText(task.wobjName, name)) refuseCall(kSyncWobj.position, script_text::kParameterMismatch);
    task.wobjPose = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    task.wobjGiven = true;
}


constexpr const char* kSensorHandGuidingMissing = "Hand guiding with the force sensor is not available";

// The force-sensor hand guiding request of the hand-teach settings: the
// directions that move by hand, how light each one is, the reference frame.
std::string handTeachRequest(const HandTeachParam& p) {
    // Named as a request from outside is: the task refuses one without it.
    std::string text = "{\"task\":\"sensorHandTeach\",\"req\":{\"direction\":[";
    // The comma goes before each element except the first, so true, false, true becomes
    // "true,false,true" and an empty list still gives a valid "[]".
    for (std::size_t i = 0; i < p.cartesian_teach_direction.size(); ++i)
        text += std::string(i ? "," : "") + (p.cartesian_teach_direction[i] ? "true" : "false");
    text += "],\"level\":[";
    for (std::size_t i = 0; i < p.cartesian_teach_scale_advanced.size(); ++i)
        text += (i ? "," : "") + std::to_string(p.cartesian_teach_scale_advanced[i]);
    return text + "],\"coord_type\":" + std::to_string(p.cartesian_teach_coord_type) + "}}";
}

// Button 1, the hand-guiding one.
std::uint8_t toolButtonT() {
    // A relaxed load reads the byte whole but orders no other memory. That is enough here, as
    // hand_teach only compares successive values of this one byte.
    return relaxedLoad(statusFlags(GlobalValue::s_data_robot, StatusField::ToolButtons)[0]);
}

}  // namespace

int rob_teach_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // The return type is spelled out because the branches return pointers to different task types,
    // which a lambda could not deduce.
    std::shared_ptr<Task> task = readOrRefuse(state, [](ScriptArgs& args) -> std::shared_ptr<Task> {
        const int count = args.count();
        const std::int32_t mode = count >= 1 ? truncatedInt(script_args::number(args, kTeachMode)) : 0;
        // Returns before the argument count is tested: teach_mode(0, 5) starts hand guiding, while
        // teach_mode(1, 5) is refused on the next line.
        if (mode == 0) return std::make_shared<MoveTeachTask>();
        if (mode != 1 || count != 1) refuseCall(kTeachMode.position, script_text::kParameterMismatch);
        std::shared_ptr<Task> sensor = TaskBeanFactory::createTaskByName("sensorHandTeach");
        if (!sensor) {
            // exchange hands back the previous value, so one caller logs the notice even when
            // threads race. The refusal below is still raised on each call.
            static std::atomic<bool> said{false};
            if (!said.exchange(true)) logNotAvailable("Hand guiding with the force sensor (SensorHandTeachTask)");
            refuseCall(kTeachMode.position, kSensorHandGuidingMissing);
        }
        sensor->fromString(handTeachRequest(GlobalValue::s_handteach_param));
        return sensor;
    });
    // Set here and not through leaveBlocking, which would make the script wait for the guiding to
    // finish.
    task->block = Task::NonBlock;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int rob_end_teach_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Both kinds are named, so the script need not remember which mode it started.
    return leaveStop(state, {kHandGuiding, kSensorHandGuiding});
}

int rob_move_speedstop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveStop(state, {kSpeedMove});
}

int rob_servo_stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveStop(state, {kServoMove});
}

int sync_move_end(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // The number is read and dropped; reading it still refuses a missing or wrongly typed argument
    // before any stop is left.
    readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        script_args::number(args, kSyncEndValue);
    });
    return leaveStop(state, {kSyncMove});
}

int abort(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Built here because leaveStop creates the stop task type. The filters and the snapshot flag
    // must be in place before the pointer is moved away.
    auto task = std::make_shared<SomeOneAbortTask>();
    task->filters = {kEveryMove};
    task->snapshotPending = true;
    return leaveBlocking(state, std::move(task));
}

int stop_manual_move(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::callTask(state, std::make_shared<StopManualMoveTask>(), Task::NonBlock);
    return 0;
}

int sync_move_start(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // The task is filled inside the guarded read: when a later argument is refused, the
    // half-filled task is dropped and nothing reaches the pending slot.
    std::shared_ptr<SyncMoveTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 4, 1);
        auto sync = std::make_shared<SyncMoveTask>();
        sync->syncType = truncatedInt(script_args::number(args, kSyncType));
        // The tool is resolved before the work object, so a call with both names unknown reports
        // the tool, argument 2.
        readSyncTool(args, *sync);
        readSyncWobj(args, *sync);
        sync->scriptValue = script_args::number(args, kSyncValue);
        return sync;
    });
    return leaveBlocking(state, std::move(task));
}

int hand_teach(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::uint8_t previous = toolButtonT();
    for (;;) {
        transfer_ownership(state);
        {
            // The inner braces end the release before the button is read, so the loop's other
            // steps run with the interpreter held.
            InterpreterRelease released(state);
            RTT::os::Clock::sleepFor(kButtonPoll);
        }
        const std::uint8_t now = toolButtonT();
        // Looks for a rise, not a level. With the button held at the call, readings 1, 1, 0, 1 end
        // the wait at the last one: the 0 lowers previous, and the next 1 exceeds it.
        if (now > previous) break;
        previous = now;
    }
    return leaveBlocking(state, std::make_shared<MoveTeachTask>());
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerTeachScript() {
    // Teach, hand guiding, synchronised moves and stops.
    SysFunRegistry::add({
        {"teach_mode", rob_teach_mode},
        {"end_teach_mode", rob_end_teach_mode},
        {"speed_stop", rob_move_speedstop},
        {"sync_move_start", sync_move_start},
        {"sync_move_end", sync_move_end},
        {"stop_manual_move", stop_manual_move},
        {"hand_teach", hand_teach},
        {"abort", abort},
        {"servo_stop", rob_servo_stop},
    });
}

}  // namespace rc::control
