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
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/sync/SyncMoveTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::int32_t kAny = -1;

int leaveBlocking(lua_State* state, std::shared_ptr<Task> task) {
    task->block = Task::SelfFollowed;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int leaveStop(lua_State* state, std::initializer_list<TaskFilter> targets) {
    auto task = std::make_shared<SomeOneStopTask>();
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

constexpr RTT::os::Nanos kButtonPoll = 20 * RTT::os::kNanosPerMilli;


// Copies `name` into a fixed name field with its terminator; false (and the
// field untouched) when it does not fit.
template <std::size_t N>
bool setFixedText(char (&field)[N], const std::string& name) {
    if (name.size() >= N || name.find('\0') != std::string::npos) return false;
    std::memcpy(field, name.c_str(), name.size() + 1);
    return true;
}

[[noreturn]] void refuseName(lua_State* state, int pos, const char* prefix, const std::string& name) {
    raiseScriptFault(state, ScriptFault(pos, prefix + name + ")", ScriptFault::Text::Untranslated));
}

void readSyncTool(lua_State* state, LuaArgs& args, int pos, SyncMoveTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(state, pos, script_text::kToolNotFound, name);
    if (!setFixedText(task.toolName, name)) CallContract::raiseParameterMismatch(state, pos);
    task.toolPose = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    task.payloadMass = tcp->mass;
    task.payloadCog = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    task.toolGiven = true;
}

void readSyncWobj(lua_State* state, LuaArgs& args, int pos, SyncMoveTask& task) {
    const std::string name = args.checkString(pos);
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(state, pos, script_text::kWobjNotFound, name);
    if (!setFixedText(task.wobjName, name)) CallContract::raiseParameterMismatch(state, pos);
    task.wobjPose = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    task.wobjGiven = true;
}


constexpr const char* kSensorHandGuidingMissing = "Hand guiding with the force sensor is not available";

// The force-sensor hand guiding request of the hand-teach settings: the
// directions that move by hand, how light each one is, the reference frame.
std::string handTeachRequest(const HandTeachParam& p) {
    // Named as a request from outside is: the task refuses one without it.
    std::string text = "{\"task\":\"sensorHandTeach\",\"req\":{\"direction\":[";
    for (std::size_t i = 0; i < p.cartesian_teach_direction.size(); ++i)
        text += std::string(i ? "," : "") + (p.cartesian_teach_direction[i] ? "true" : "false");
    text += "],\"level\":[";
    for (std::size_t i = 0; i < p.cartesian_teach_scale_advanced.size(); ++i)
        text += (i ? "," : "") + std::to_string(p.cartesian_teach_scale_advanced[i]);
    return text + "],\"coord_type\":" + std::to_string(p.cartesian_teach_coord_type) + "}}";
}

std::uint8_t toolButtonT() { return relaxedLoad(GlobalValue::s_data_robot.toolButtons[0]); }

}  // namespace

int rob_teach_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int count = lua_gettop(state);
    const std::int32_t mode = count >= 1 ? truncatedInt(luaL_checknumber(state, 1)) : 0;
    if (mode == 0) {
        auto task = std::make_shared<MoveTeachTask>();
        task->block = Task::NonBlock;
        CallContract::leaveTask(state, std::move(task));
        return 0;
    }
    if (mode != 1 || count != 1) CallContract::raiseParameterMismatch(state, 1);
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("sensorHandTeach");
    if (!task) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) logNotAvailable("Hand guiding with the force sensor (SensorHandTeachTask)");
        CallContract::raise(state, 1, kSensorHandGuidingMissing);
    }
    task->fromString(handTeachRequest(GlobalValue::s_handteach_param));
    task->block = Task::NonBlock;
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int rob_end_teach_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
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
    CallContract::checkArgCount(state, 1, 1);
    LuaArgs args(state);
    args.checkNumber(1);  // required, its value unused
    return leaveStop(state, {kSyncMove});
}

int abort(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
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
    CallContract::checkArgCount(state, 4, 1);
    LuaArgs args(state);
    auto task = std::make_shared<SyncMoveTask>();
    task->syncType = truncatedInt(args.checkNumber(1));
    readSyncTool(state, args, 2, *task);
    readSyncWobj(state, args, 3, *task);
    task->scriptValue = args.checkNumber(4);
    return leaveBlocking(state, std::move(task));
}

int hand_teach(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::uint8_t previous = toolButtonT();
    for (;;) {
        transfer_ownership(state);
        {
            InterpreterRelease released(state);
            RTT::os::Clock::sleepFor(kButtonPoll);
        }
        const std::uint8_t now = toolButtonT();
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
