#include "control/channels/scriptlib/StateScript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/ScriptCall.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::int32_t kSafetyStateReduce = 12;
// Below this magnitude a number counts as zero for is_valid.
constexpr double kValidFloor = 1e-7;
// The languages language() reports, in the order of their numbers.
constexpr std::array<const char*, 4> kLanguages = {"en", "zh", "ja", "th"};

// ---- pushing ----

int pushSix(lua_State* state, const FloatPose& values) {
    lua_createtable(state, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(values[i]));
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int pushFlag(lua_State* state, bool on) {
    lua_pushinteger(state, on ? 1 : 0);
    return 1;
}

// An integer truncated toward zero; a value no integer holds (not finite,
// or beyond 64 bits) stays the number it is.
int pushTruncated(lua_State* state, double value) {
    const double t = std::trunc(value);
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    if (std::isfinite(t) && t > -kLimit && t < kLimit)
        lua_pushinteger(state, static_cast<lua_Integer>(t));
    else
        lua_pushnumber(state, value);
    return 1;
}

// ---- reading the snapshot ----

// One field of the published block, copied under the snapshot mutex.
template <typename T>
T published(T DataBlockPrefix::*field) {
    std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.*field;
}

template <FloatPose DataBlockPrefix::*Field>
int poseGetter(lua_State* state) {
    return pushSix(state, published(Field));
}

// The joints the robot has; the record holds at most kJointRecords.
std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), DataBlockPrefix::kJointRecords);
}

template <float JointStatus::*Value>
int jointGetter(lua_State* state) {
    const std::size_t count = jointCount();
    std::array<float, DataBlockPrefix::kJointRecords> values{};
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        for (std::size_t j = 0; j < count; ++j) values[j] = StatusSnapshot::s_data_block.joints[j].*Value;
    }
    lua_createtable(state, static_cast<int>(count), 0);
    for (std::size_t j = 0; j < count; ++j) {
        lua_pushnumber(state, static_cast<lua_Number>(values[j]));
        lua_rawseti(state, -2, static_cast<lua_Integer>(j + 1));
    }
    return 1;
}

// get_robot_safety_in/out: index 1 or 2 (a fraction dropped) chooses the
// first or the second of the pair.
int safetyPair(lua_State* state, bool DataBlockPrefix::*first, bool DataBlockPrefix::*second) {
    CallContract::checkArgCount(state, 1, 1);
    luaL_checktype(state, 1, LUA_TNUMBER);
    const double index = std::trunc(lua_tonumber(state, 1));
    if (index != 1.0 && index != 2.0) CallContract::raiseParameterMismatch(state, 1);
    return pushFlag(state, published(index == 1.0 ? first : second));
}

std::shared_ptr<SystemSetting> systemSetting() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs ? fs->getSystemSetting() : nullptr;
}

int pushText(lua_State* state, const std::string& text) {
    lua_pushlstring(state, text.data(), text.size());
    return 1;
}

// is_valid of the value at index 1.
bool truthOf(lua_State* state) {
    switch (lua_type(state, 1)) {
        case LUA_TNONE:
        case LUA_TNIL: return false;
        case LUA_TBOOLEAN: return lua_toboolean(state, 1) != 0;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            int isNumber = 0;
            const lua_Number v = lua_tonumberx(state, 1, &isNumber);
            if (isNumber != 0) return !(std::fabs(v) < kValidFloor);
            std::size_t length = 0;
            lua_tolstring(state, 1, &length);
            return length != 0;
        }
        case LUA_TTABLE: return luaL_len(state, 1) != 0;
        default: return true;  // functions, userdata and threads exist
    }
}

}  // namespace

// ---- poses ----

int get_tcp_pose(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpPoseUser>(state); }
int get_tcp_speed(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpVelocityUser>(state); }
int get_tcp_acceleration(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpAccelerationUser>(state); }
int get_tcp_force(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpForce>(state); }
int get_flange_pose(lua_State* state) { return poseGetter<&DataBlockPrefix::flangePose>(state); }
int get_flange_speed(lua_State* state) { return poseGetter<&DataBlockPrefix::flangeVelocity>(state); }
int get_flange_acceleration(lua_State* state) { return poseGetter<&DataBlockPrefix::flangeAcceleration>(state); }
int get_tcp_offset(lua_State* state) { return poseGetter<&DataBlockPrefix::toolOffset>(state); }
int get_tcp_target_pose(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpCommandPoseUser>(state); }
int get_tcp_target_speed(lua_State* state) { return poseGetter<&DataBlockPrefix::tcpCommandVelocityUser>(state); }

// ---- joints ----

int get_actual_joints_position(lua_State* state) { return jointGetter<&JointStatus::position>(state); }
int get_target_joints_position(lua_State* state) { return jointGetter<&JointStatus::commandPosition>(state); }
int get_actual_joints_speed(lua_State* state) { return jointGetter<&JointStatus::velocity>(state); }
int get_target_joints_speed(lua_State* state) { return jointGetter<&JointStatus::commandVelocity>(state); }
int get_actual_joints_acceleration(lua_State* state) { return jointGetter<&JointStatus::acceleration>(state); }
int get_target_joints_acceleration(lua_State* state) {
    return jointGetter<&JointStatus::commandAcceleration>(state);
}
int get_actual_joints_torque(lua_State* state) { return jointGetter<&JointStatus::torque>(state); }
int get_target_joints_torque(lua_State* state) { return jointGetter<&JointStatus::commandTorque>(state); }

// ---- states ----

int get_robot_state(lua_State* state) {
    std::array<std::int32_t, 4> states{};
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        const DataBlock& b = StatusSnapshot::s_data_block;
        states = {b.robotState, b.programState, b.safetyState, b.operationMode};
    }
    lua_createtable(state, static_cast<int>(states.size()), 0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        lua_pushinteger(state, states[i]);
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int get_operation_mode(lua_State* state) {
    lua_pushinteger(state, relaxedLoad(GlobalValue::s_data_robot.operationMode));
    return 1;
}

int get_program_state(lua_State* state) {
    lua_pushinteger(state, published(&DataBlockPrefix::programState));
    return 1;
}

int get_safety_state(lua_State* state) {
    lua_pushinteger(state, published(&DataBlockPrefix::safetyState));
    return 1;
}

int get_collision_state(lua_State* state) {
    return pushFlag(state, relaxedLoad(StatusSnapshot::s_data_block.collisionDetected));
}

int get_robot_protective_stop_state(lua_State* state) {
    return pushFlag(state, published(&DataBlockPrefix::protectiveStopInput));
}

int get_robot_automode_protective_stop_state(lua_State* state) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    return pushFlag(state, safety != nullptr && safety->getAutoModeProtectiveStopInput());
}

int get_robot_in_reduce_mode_state(lua_State* state) {
    return pushFlag(state, published(&DataBlockPrefix::safetyState) == kSafetyStateReduce);
}

int get_robot_at_home_position_state(lua_State* state) {
    return pushFlag(state, relaxedLoad(GlobalValue::s_data_robot.atHome));
}

int get_robot_safety_in(lua_State* state) {
    return safetyPair(state, &DataBlockPrefix::safetyConfigInput0, &DataBlockPrefix::safetyConfigInput1);
}

int get_robot_safety_out(lua_State* state) {
    return safetyPair(state, &DataBlockPrefix::safetyConfigOutput0, &DataBlockPrefix::safetyConfigOutput1);
}

int get_simulation_state(lua_State* state) {
    bool simulation = false;
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        simulation = runsInSimulation(StatusSnapshot::s_data_block);
    }
    return pushFlag(state, simulation);
}

int get_program_run_mode(lua_State* state) {
    lua_pushinteger(state, ProgramRunState::stepRunMode.load());
    return 1;
}

int read_encoder_count(lua_State* state) {
    lua_pushinteger(state, relaxedLoad(GlobalValue::s_data_robot.encoderCount));
    return 1;
}

int get_global_speed(lua_State* state) { return pushTruncated(state, published(&DataBlockPrefix::globalSpeed)); }

int get_jog_speed(lua_State* state) { return pushTruncated(state, published(&DataBlockPrefix::jogSpeed)); }

int get_hardware_clock(lua_State* state) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    lua_pushinteger(state, static_cast<lua_Integer>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    return 1;
}

int get_robot_blend_move_status(lua_State* state) {
    lua_pushboolean(state, GlobalValue::s_plan_progress.blend_stage.load(std::memory_order_relaxed) == 1);
    return 1;
}

int get_tool_button_status(lua_State* state) {
    const std::uint8_t t = relaxedLoad(GlobalValue::s_data_robot.toolButtons[0]);
    const std::uint8_t s = relaxedLoad(GlobalValue::s_data_robot.toolButtons[1]);
    lua_createtable(state, 2, 0);
    lua_pushboolean(state, t != 0);
    lua_rawseti(state, -2, 1);
    lua_pushboolean(state, s != 0);
    lua_rawseti(state, -2, 2);
    return 1;
}

int get_move_line_code(lua_State* state) {
    return pushText(state, ProgramRunState::getText(ProgramRunState::moveLineCode));
}

// ---- settings ----

int get_home_path(lua_State* state) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return pushText(state, fs ? fs->getParentPath() : std::string());
}

int get_current_project(lua_State* state) {
    const std::shared_ptr<SystemSetting> setting = systemSetting();
    return pushText(state, setting ? setting->getProject() : std::string());
}

int language(lua_State* state) {
    const std::shared_ptr<SystemSetting> setting = systemSetting();
    if (!setting) return 0;
    const std::string configured = setting->getLaunguage();
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (configured == kLanguages[i]) {
            lua_pushinteger(state, static_cast<lua_Integer>(i));
            return 1;
        }
    }
    return 0;
}

// ---- host ----

int enable_test_mode(lua_State* state) {
    compiler::GlobalC::getHelp(state)->setTestMode(true);
    return 0;
}

int isValid(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    lua_pushboolean(state, truthOf(state));
    return 1;
}

}  // namespace rc::control
