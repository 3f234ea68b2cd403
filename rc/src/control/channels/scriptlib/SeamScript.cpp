#include "control/channels/scriptlib/SeamScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/cycle/InfoData.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;
using v::tpl::kTrackLateral;
using v::tpl::kTrackVertical;

// Argument counts and the numbers the refusals carry.
constexpr int kLaserParamsArgs = 9;
constexpr int kLaserListFirst = 4;
constexpr int kLaserListLast = 9;
constexpr int kLaserListMismatch = 4;
constexpr int kArcParamsArgs = 8;
constexpr int kArcListFirst = 2;
constexpr int kArcListLast = 6;
constexpr int kArcListMismatch = 2;
constexpr int kArcSystemArgs = 6;
constexpr int kArcSystemMismatch = 1;
constexpr int kSearchMismatch = 1;

constexpr std::size_t kRecordValues = kLaserSampleValues;
constexpr double kArcCurrentScale = 0.001;  // A to the ring's unit
constexpr double kMsToS = 0.001;
constexpr double kMinQueueCoeff = 2.0;
constexpr std::int32_t kMaxConfirmCount = 6;

// ---- reading arguments ----

std::int32_t truncToInt32(double x) {
    if (std::isnan(x)) return 0;
    const double t = std::trunc(x);
    if (t <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (t >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

bool isPair(lua_State* state, int arg) { return lua_type(state, arg) == LUA_TTABLE && luaL_len(state, arg) == 2; }

void requirePairs(lua_State* state, int first, int last, int number) {
    for (int arg = first; arg <= last; ++arg)
        if (!isPair(state, arg)) CallContract::raiseParameterMismatch(state, number);
}

// Element k (from 1) of the table at `arg`: a number, else the interpreter's
// argument error.
double numberElement(lua_State* state, int arg, int k) {
    lua_rawgeti(state, arg, k);
    if (lua_isnumber(state, -1) == 0) luaL_argerror(state, arg, "number expected in the list");
    const double v = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return v;
}

bool booleanElement(lua_State* state, int arg, int k) {
    lua_rawgeti(state, arg, k);
    if (lua_type(state, -1) != LUA_TBOOLEAN) luaL_argerror(state, arg, "boolean expected in the list");
    const bool v = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
    return v;
}

void numberPair(lua_State* state, int arg, double (&out)[2]) {
    out[kTrackLateral] = numberElement(state, arg, 1);
    out[kTrackVertical] = numberElement(state, arg, 2);
}

void activePair(lua_State* state, int arg, v::tpl::PathTrackParam& p) {
    p.lateralOn = booleanElement(state, arg, 1);
    p.verticalOn = booleanElement(state, arg, 2);
}

bool booleanArgument(lua_State* state, int arg) {
    luaL_checktype(state, arg, LUA_TBOOLEAN);
    return lua_toboolean(state, arg) != 0;
}

// The five correction lists from `first` on: active, kp, kd, largest
// offset, largest offset speed.
void correctionLists(lua_State* state, int first, v::tpl::PathTrackParam& p) {
    activePair(state, first, p);
    numberPair(state, first + 1, p.compKp);
    numberPair(state, first + 2, p.compKd);
    numberPair(state, first + 3, p.offsetLimit);
    numberPair(state, first + 4, p.compSpeedLimit);
}

// ---- the ring ----

// A full ring drops the new record: the program is not told.
void enqueue(const std::array<double, kRecordValues>& values) { (void)pushLaserSample(values); }

void drainRing() { drainLaserSamples(); }

// ---- tasks ----

template <class T>
int leave(lua_State* state, Task::BlockType block) {
    auto task = std::make_shared<T>();
    task->block.store(block);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

template <class T>
int enableTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    auto task = std::make_shared<T>();
    task->block.store(Task::NonBlock);
    // Raised before the task is submitted: the enable task keeps running
    // while the flag stays up.
    GlobalValue::s_path_track.store(true);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

template <class T>
int disableTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leave<T>(state, Task::SelfFollowed);
}

int resetTracking(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    drainRing();
    // The tracker's lists belong to its 4 ms step, which performs the clear.
    if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        track->clearTrackPosList();
    return 0;
}

int emptyRing(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    drainRing();
    return 0;
}

// set_arc_system_params's arguments, all checked before anything is kept.
ArcSystemParams readArcSystemParams(lua_State* state) {
    const int count = lua_gettop(state);
    CallContract::checkArgCount(state, kArcSystemArgs, 1);
    auto number = [&](int arg) {
        return lua_type(state, arg) == LUA_TNUMBER ? lua_tonumber(state, arg)
                                                   : std::numeric_limits<double>::quiet_NaN();
    };
    auto refuseUnless = [&](bool ok) {
        if (!ok) CallContract::raiseParameterMismatch(state, kArcSystemMismatch);
    };
    const double queueCoeff = number(1);
    const double lagMs = number(2);
    const double startMs = number(3);
    const double diffConstant = number(5);
    const double diffValue = number(6);
    refuseUnless(std::isfinite(queueCoeff) && queueCoeff >= kMinQueueCoeff);
    refuseUnless(std::isfinite(lagMs) && lagMs >= 0.0);
    refuseUnless(std::isfinite(startMs) && startMs >= 0.0);
    refuseUnless(isPair(state, 4));
    double sensitivity[2];
    for (int k = 0; k < 2; ++k) {
        lua_rawgeti(state, 4, k + 1);
        const bool isNumber = lua_type(state, -1) == LUA_TNUMBER;
        sensitivity[k] = isNumber ? lua_tonumber(state, -1) : 0.0;
        lua_pop(state, 1);
        refuseUnless(isNumber && std::isfinite(sensitivity[k]));
    }
    refuseUnless(std::isfinite(diffConstant) && diffConstant > 0.0);
    refuseUnless(std::isfinite(diffValue) && diffValue >= 0.0);

    ArcSystemParams p;
    p.queue_coeff_K = queueCoeff;
    p.lag_time = lagMs * kMsToS;
    p.track_start_time = startMs * kMsToS;
    p.sensitivity_coeff[0] = sensitivity[0];
    p.sensitivity_coeff[1] = sensitivity[1];
    p.current_diff_constant = diffConstant;
    p.current_diff_value = diffValue;
    p.vertical_sign_inverted = count >= 7 && booleanArgument(state, 7);
    p.measure_lag = count >= 8 && booleanArgument(state, 8);
    p.arc_frame_rotated = count >= 9 && booleanArgument(state, 9);
    p.confirm_count = 1;
    if (count >= 10) {
        const double c = luaL_checknumber(state, 10);
        refuseUnless(!std::isnan(c));
        p.confirm_count = c > kMaxConfirmCount ? kMaxConfirmCount : truncToInt32(c);
    }
    return p;
}

}  // namespace

// ---- switches ----

int enable_laser_track(lua_State* state) { return enableTracking<EnableLaserTrackTask>(state); }
int disable_laser_track(lua_State* state) { return disableTracking<DisableLaserTrackTask>(state); }
int enable_arc_track(lua_State* state) { return enableTracking<EnableArcTrackTask>(state); }
int disable_arc_track(lua_State* state) { return disableTracking<DisableArcTrackTask>(state); }

// ---- settings ----

int set_laser_track_params(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int count = lua_gettop(state);
    CallContract::checkArgCount(state, kLaserParamsArgs, 1);
    auto task = std::make_shared<SetLaserTrackParametersTask>();
    v::tpl::PathTrackParam& p = task->track_param;
    p.sensorMode = truncToInt32(luaL_checknumber(state, 1));
    p.sampleWindow = luaL_checknumber(state, 2);
    p.sensorDistance = luaL_checknumber(state, 3);
    luaL_checktype(state, kLaserListFirst, LUA_TTABLE);
    requirePairs(state, kLaserListFirst, kLaserListLast, kLaserListMismatch);
    correctionLists(state, kLaserListFirst, p);
    numberPair(state, kLaserListLast, p.reserved);
    if (count > kLaserParamsArgs) p.trackLengthAdjust = booleanArgument(state, 10);
    p.trackType = v::tpl::TRACK_LASER;
    if (count > kLaserParamsArgs + 1 && booleanArgument(state, 11)) p.trackType = v::tpl::TRACK_REPLAY;
    task->block.store(Task::SelfFollowed);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int set_arc_track_params(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int count = lua_gettop(state);
    CallContract::checkArgCount(state, kArcParamsArgs, 1);
    auto task = std::make_shared<SetArcTrackParametersTask>();
    v::tpl::PathTrackParam& p = task->track_param;
    p.sampleWindow = luaL_checknumber(state, 1);
    requirePairs(state, kArcListFirst, kArcListLast, kArcListMismatch);
    correctionLists(state, kArcListFirst, p);
    p.refCurrent = luaL_checknumber(state, 7);
    // Argument 8 is held for the sensor and not read.
    p.trackType = v::tpl::TRACK_ARC;
    if (count > kArcParamsArgs && booleanArgument(state, 9)) p.trackType = v::tpl::TRACK_REPLAY;
    task->block.store(Task::SelfFollowed);
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int set_arc_system_params(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const ArcSystemParams p = readArcSystemParams(state);
    std::lock_guard<std::mutex> lk(GlobalValue::s_arc_system_params_mutex);
    GlobalValue::s_arc_system_params = p;
    return 0;
}

// ---- measurements ----

int write_laser_search_pos(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::checkArgCount(state, 1, 1);
    // Six values always, and a list as long as the robot's joints.
    const auto needed = static_cast<lua_Integer>(
        std::max<int>(static_cast<int>(kRecordValues), GlobalValue::s_joint_count.load()));
    if (lua_type(state, 1) != LUA_TTABLE || luaL_len(state, 1) < needed)
        CallContract::raiseParameterMismatch(state, kSearchMismatch);
    std::array<double, kRecordValues> values{};
    for (std::size_t i = 0; i < kRecordValues; ++i) {
        values[i] = numberElement(state, 1, static_cast<int>(i + 1));
        if (!std::isfinite(values[i])) CallContract::raiseParameterMismatch(state, kSearchMismatch);
    }
    enqueue(values);
    return 0;
}

int write_arc_current_data(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::checkArgCount(state, 1, 1);
    const double current = luaL_checknumber(state, 1);
    if (!std::isfinite(current)) CallContract::raiseParameterMismatch(state, 1);
    std::array<double, kRecordValues> values{};
    values.fill(current * kArcCurrentScale);
    // The capture record's two arc-current fields; the arm cycle copies the
    // record, so each is written whole.
    InfoData& capture = DataCapture::s_datacapture;
    relaxedStore(capture.powerV1Voltage, static_cast<float>(current));
    relaxedStore(capture.powerV1Current, static_cast<float>(current));
    enqueue(values);
    return 0;
}

int clean_laser_pos_list(lua_State* state) { return emptyRing(state); }
int clear_arc_current_data(lua_State* state) { return emptyRing(state); }
int reset_laser_track(lua_State* state) { return resetTracking(state); }
int reset_arc_track(lua_State* state) { return resetTracking(state); }

int get_arc_track_lag_time(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    double lag[2] = {0.0, 0.0};
    if (const PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
        track->getArcTrackLagTime(lag);
    lua_createtable(state, 2, 0);
    for (int k = 0; k < 2; ++k) {
        lua_pushnumber(state, lag[k]);
        lua_rawseti(state, -2, k + 1);
    }
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerSeamScript() {
    // Seam tracking.
    SysFunRegistry::add({
        {"enable_laser_track", enable_laser_track},
        {"disable_laser_track", disable_laser_track},
        {"reset_laser_track", reset_laser_track},
        {"set_laser_track_params", set_laser_track_params},
        {"write_laser_search_pos", write_laser_search_pos},
        {"clean_laser_pos_list", clean_laser_pos_list},
        {"enable_arc_track", enable_arc_track},
        {"disable_arc_track", disable_arc_track},
        {"set_arc_track_params", set_arc_track_params},
        {"write_arc_current_data", write_arc_current_data},
        {"clear_arc_current_data", clear_arc_current_data},
        {"reset_arc_track", reset_arc_track},
        {"set_arc_system_params", set_arc_system_params},
        {"get_arc_track_lag_time", get_arc_track_lag_time},
    });
}

}  // namespace rc::control
