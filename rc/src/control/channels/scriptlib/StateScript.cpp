/*
 * Answers script queries about the robot by copying a value out of shared state and pushing it on
 * the Lua stack. Most getters go through the published* helpers or lock
 * StatusSnapshot::s_data_mutex themselves; a few read GlobalValue directly for a fresher value,
 * and the settings come through the FileSystem singleton. Small push helpers fix the result's
 * shape, and the two getter templates bind a StatusField at compile time, so that each script name
 * needs one line. Values are copied before any Lua table is built, and registerStateScript ties
 * the functions to their script names.
 */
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
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusFields.h"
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
    // C++ indexes from 0 and Lua from 1, so values[0] lands at t[1] and values[5] at t[6].
    // lua_rawseti pops the number it stores, which keeps the table at index -2 on each turn and
    // leaves it on top as the single result.
    lua_createtable(state, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(values[i]));
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

// The flag goes out as the integer 1 or 0, not as a Lua boolean. Lua treats 0 as true, so a
// program has to compare the result with 1; changing the type here would change what existing
// comparisons yield.
int pushFlag(lua_State* state, bool on) {
    lua_pushinteger(state, on ? 1 : 0);
    return 1;
}

// An integer truncated toward zero; a value no integer holds (not finite,
// or beyond 64 bits) stays the number it is.
int pushTruncated(lua_State* state, double value) {
    // 45.9 becomes 45 and -2.7 becomes -2. The range test has to come before the cast, since
    // casting a double that does not fit an integer is undefined in C++. Both bounds are strict:
    // 2^63 itself is one past the largest lua_Integer, and -2^63 takes the number branch as well.
    // NaN and the infinities fail isfinite and are pushed as they are.
    const double t = std::trunc(value);
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    if (std::isfinite(t) && t > -kLimit && t < kLimit)
        lua_pushinteger(state, static_cast<lua_Integer>(t));
    else
        lua_pushnumber(state, value);
    return 1;
}

// ---- reading the snapshot ----

template <StatusField Field>
int poseGetter(lua_State* state) {
    // publishedPose returns its copy before the first Lua call, so the six numbers belong together
    // even if a refresh arrives while the table is being filled.
    return pushSix(state, publishedPose(Field));
}

// The table's length follows joints.count, not a fixed number of axes. Count and values come from
// the same returned copy, so the loop bound matches the data; a count of 0 gives an empty table
// and not nil.
template <StatusField Field>
int jointGetter(lua_State* state) {
    const JointValues joints = publishedJoints(Field);
    lua_createtable(state, static_cast<int>(joints.count), 0);
    for (std::size_t j = 0; j < joints.count; ++j) {
        lua_pushnumber(state, static_cast<lua_Number>(joints.values[j]));
        lua_rawseti(state, -2, static_cast<lua_Integer>(j + 1));
    }
    return 1;
}

// get_robot_safety_in/out: index 1 or 2 (a fraction dropped) chooses the
// first or the second of the pair.
constexpr ArgSchema kSafetyIndex{1, "index", ArgSchema::Kind::Number, ""};

// Shared by the input and the output getter, which differ only in the two fields they pass. The
// index is checked before any status is read, so a refused call touches no snapshot.
int safetyPair(lua_State* state, StatusField first, StatusField second) {
    // The index stays a double throughout: 1.9 truncates to 1 and 2.9 to 2, while 0.5 becomes 0
    // and is refused. NaN differs from both 1.0 and 2.0, so it is refused too, and no oversized
    // number is ever cast to an integer.
    const double index = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        const double i = std::trunc(script_args::number(args, kSafetyIndex));
        if (i != 1.0 && i != 2.0) refuseCall(1, script_text::kParameterMismatch);
        return i;
    });
    // Only 1 or 2 can get here, so anything that is not 1 means the second field.
    return pushFlag(state, publishedFlag(index == 1.0 ? first : second));
}

// May return null, when there is no FileSystem or when it hands out no setting; callers test the
// result once for both cases. The shared_ptr keeps the setting alive while the caller reads from
// it.
std::shared_ptr<SystemSetting> systemSetting() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs ? fs->getSystemSetting() : nullptr;
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short, and Lua
// makes its own copy, which lets callers pass a temporary.
int pushText(lua_State* state, const std::string& text) {
    lua_pushlstring(state, text.data(), text.size());
    return 1;
}

// is_valid of the value at index 1.
bool truthOf(lua_State* state) {
    // Strings that Lua can convert are judged as numbers first: "0" and "0.0" are false although
    // they are not empty, while "abc" falls through to the length test and is true.
    switch (lua_type(state, 1)) {
        case LUA_TNONE:
        case LUA_TNIL: return false;
        case LUA_TBOOLEAN: return lua_toboolean(state, 1) != 0;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            int isNumber = 0;
            const lua_Number v = lua_tonumberx(state, 1, &isNumber);
            // The comparison is negated on purpose of result: NaN is never less than the floor, so
            // it counts as true, whereas fabs(v) >= kValidFloor would make it false. For example
            // 5e-8 is false and -0.5 is true.
            if (isNumber != 0) return !(std::fabs(v) < kValidFloor);
            std::size_t length = 0;
            lua_tolstring(state, 1, &length);
            return length != 0;
        }
        // Only the length counts, so a table with nothing but named keys, such as {x = 1}, has
        // length 0 and is false. luaL_len also honours a __len metamethod.
        case LUA_TTABLE: return luaL_len(state, 1) != 0;
        default: return true;  // functions, userdata and threads exist
    }
}

}  // namespace

// ---- poses ----

int get_tcp_pose(lua_State* state) { return poseGetter<StatusField::TcpPose>(state); }
int get_tcp_speed(lua_State* state) { return poseGetter<StatusField::TcpSpeed>(state); }
int get_tcp_acceleration(lua_State* state) { return poseGetter<StatusField::TcpAcceleration>(state); }
int get_tcp_force(lua_State* state) { return poseGetter<StatusField::TcpForce>(state); }
int get_flange_pose(lua_State* state) { return poseGetter<StatusField::FlangePose>(state); }
int get_flange_speed(lua_State* state) { return poseGetter<StatusField::FlangeSpeed>(state); }
int get_flange_acceleration(lua_State* state) { return poseGetter<StatusField::FlangeAcceleration>(state); }
int get_tcp_offset(lua_State* state) { return poseGetter<StatusField::TcpOffset>(state); }
int get_tcp_target_pose(lua_State* state) { return poseGetter<StatusField::TcpPoseCommand>(state); }
int get_tcp_target_speed(lua_State* state) { return poseGetter<StatusField::TcpSpeedCommand>(state); }

// ---- joints ----

int get_actual_joints_position(lua_State* state) { return jointGetter<StatusField::ActualJointPosition>(state); }
int get_target_joints_position(lua_State* state) { return jointGetter<StatusField::TargetJointPosition>(state); }
int get_actual_joints_speed(lua_State* state) { return jointGetter<StatusField::ActualJointSpeed>(state); }
int get_target_joints_speed(lua_State* state) { return jointGetter<StatusField::TargetJointSpeed>(state); }
int get_actual_joints_acceleration(lua_State* state) {
    return jointGetter<StatusField::ActualJointAcceleration>(state);
}
int get_target_joints_acceleration(lua_State* state) {
    return jointGetter<StatusField::TargetJointAcceleration>(state);
}
int get_actual_joints_torque(lua_State* state) { return jointGetter<StatusField::ActualJointTorque>(state); }
int get_target_joints_torque(lua_State* state) { return jointGetter<StatusField::TargetJointTorque>(state); }

// ---- states ----

int get_robot_state(lua_State* state) {
    // All four values are copied under one lock so that they describe the same refresh; four
    // separate published reads could mix two. The lock ends before the table is built, because Lua
    // calls may allocate or raise an error and should not do so with the snapshot mutex held.
    std::array<std::int32_t, 4> states{};
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        const DataBlock& b = StatusSnapshot::s_data_block;
        states = {statusValue(b, StatusField::RobotState), statusValue(b, StatusField::ProgramState),
                  statusValue(b, StatusField::SafetyState), statusValue(b, StatusField::OperationMode)};
    }
    lua_createtable(state, static_cast<int>(states.size()), 0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        lua_pushinteger(state, states[i]);
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

// The arm cycle's own record, the mode of this tick (the snapshot's may be
// up to a publication older).
int get_operation_mode(lua_State* state) {
    // Because the source differs, this can briefly disagree with the fourth entry of
    // get_robot_state, which comes from the snapshot.
    lua_pushinteger(state, relaxedLoad(statusValue(GlobalValue::s_data_robot, StatusField::OperationMode)));
    return 1;
}

int get_program_state(lua_State* state) {
    lua_pushinteger(state, publishedValue(StatusField::ProgramState));
    return 1;
}

int get_safety_state(lua_State* state) {
    lua_pushinteger(state, publishedValue(StatusField::SafetyState));
    return 1;
}

int get_collision_state(lua_State* state) {
    return pushFlag(state, publishedFlag(StatusField::CollisionState));
}

int get_robot_protective_stop_state(lua_State* state) {
    return pushFlag(state, publishedFlag(StatusField::ProtectiveStopState));
}

// Either pointer may be null, and the && keeps the input from being asked for without a board. A
// result of 0 therefore means "not active" or "no safety control present"; a program cannot tell
// the two apart.
int get_robot_automode_protective_stop_state(lua_State* state) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr;
    return pushFlag(state, safety != nullptr && safety->getAutoModeProtectiveStopInput());
}

// True for exactly one value of the safety state, and read from the same field that
// get_safety_state reports as a number.
int get_robot_in_reduce_mode_state(lua_State* state) {
    return pushFlag(state, publishedValue(StatusField::SafetyState) == kSafetyStateReduce);
}

// Read from s_data_robot and not from the snapshot, so it may already have changed while the
// snapshot getters still report the previous refresh.
int get_robot_at_home_position_state(lua_State* state) {
    return pushFlag(state, relaxedLoad(statusFlag(GlobalValue::s_data_robot, StatusField::AtHome)));
}

int get_robot_safety_in(lua_State* state) {
    return safetyPair(state, StatusField::SafetyConfigIn1, StatusField::SafetyConfigIn2);
}

int get_robot_safety_out(lua_State* state) {
    return safetyPair(state, StatusField::SafetyConfigOut1, StatusField::SafetyConfigOut2);
}

// runsInSimulation reads the shared block itself, so it has to run inside the lock; only the
// resulting bool leaves the scope.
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
    lua_pushinteger(state, statusInteger(GlobalValue::s_data_robot, StatusField::EncoderCount));
    return 1;
}

// The fraction is dropped, not rounded: 99.9 is reported as 99, and anything between 0 and 1 as 0.
int get_global_speed(lua_State* state) { return pushTruncated(state, publishedReal(StatusField::GlobalSpeed)); }

int get_jog_speed(lua_State* state) { return pushTruncated(state, publishedReal(StatusField::JogSpeed)); }

// A reading of 12 s and 345678901 ns gives 12 * 1000 + 345 = 12345. tv_sec is widened to
// lua_Integer before the multiplication, and the integer division drops the part below a
// millisecond. The monotonic clock does not follow changes of the wall clock, so the result suits
// measuring intervals, not telling the time of day.
int get_hardware_clock(lua_State* state) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    lua_pushinteger(state, static_cast<lua_Integer>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    return 1;
}

// A real Lua boolean, unlike the pushFlag getters, so it can stand directly in a condition. Only
// blend stage 1 counts; any other stage gives false.
int get_robot_blend_move_status(lua_State* state) {
    lua_pushboolean(state, GlobalValue::s_plan_progress.blend_stage.load(std::memory_order_relaxed) == 1);
    return 1;
}

// The two buttons are loaded one after the other without a lock, so the pair need not stem from
// the same instant. Both are read before the table is made, and any nonzero byte counts as
// pressed.
int get_tool_button_status(lua_State* state) {
    const StatusBank<std::uint8_t> buttons = statusFlags(GlobalValue::s_data_robot, StatusField::ToolButtons);
    const std::uint8_t t = relaxedLoad(buttons[0]);
    const std::uint8_t s = relaxedLoad(buttons[1]);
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
    // Without a FileSystem the program gets an empty string, so the result is a string in either
    // case and can be concatenated without a nil check.
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return pushText(state, fs ? fs->getParentPath() : std::string());
}

// An empty string stands for missing settings here as well.
int get_current_project(lua_State* state) {
    const std::shared_ptr<SystemSetting> setting = systemSetting();
    return pushText(state, setting ? setting->getProject() : std::string());
}

// The position in kLanguages is the number programs receive, so "zh" gives 1; a new language
// belongs at the end, since inserting one would renumber those after it. The match is exact and
// case-sensitive. With no settings or an unlisted language no value is returned, which a program
// sees as nil when it assigns the result.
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
    // The flag is set on the helper object found through this state, so it outlasts the call; this
    // function only switches it on.
    compiler::GlobalC::getHelp(state)->setTestMode(true);
    return 0;
}

// The skip test comes first, so the argument is not examined while lines are being skipped. With
// no result pushed, a condition such as "if is_valid(x)" sees nil and takes the false branch.
int isValid(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    lua_pushboolean(state, truthOf(state));
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerStateScript() {
    // Robot-state getters.
    SysFunRegistry::add({
        {"get_tcp_pose", get_tcp_pose},
        {"get_tcp_speed", get_tcp_speed},
        {"get_tcp_acceleration", get_tcp_acceleration},
        {"get_tcp_force", get_tcp_force},
        {"get_flange_pose", get_flange_pose},
        {"get_flange_speed", get_flange_speed},
        {"get_flange_acceleration", get_flange_acceleration},
        {"get_actual_joints_position", get_actual_joints_position},
        {"get_target_joints_position", get_target_joints_position},
        {"get_actual_joints_torque", get_actual_joints_torque},
        {"get_target_joints_torque", get_target_joints_torque},
        {"get_actual_joints_speed", get_actual_joints_speed},
        {"get_target_joints_speed", get_target_joints_speed},
        {"get_actual_joints_acceleration", get_actual_joints_acceleration},
        {"get_target_joints_acceleration", get_target_joints_acceleration},
        {"get_tcp_offset", get_tcp_offset},
        {"is_valid", isValid},
        {"get_operation_mode", get_operation_mode},
        {"get_global_speed", get_global_speed},
        {"get_jog_speed", get_jog_speed},
        {"get_robot_state", get_robot_state},
        {"language", language},
        {"get_program_state", get_program_state},
        {"get_safety_state", get_safety_state},
        {"get_collision_state", get_collision_state},
        {"get_robot_protective_stop_state", get_robot_protective_stop_state},
        {"get_robot_automode_protective_stop_state", get_robot_automode_protective_stop_state},
        {"get_robot_in_reduce_mode_state", get_robot_in_reduce_mode_state},
        {"get_robot_at_home_position_state", get_robot_at_home_position_state},
        {"get_robot_safety_in", get_robot_safety_in},
        {"get_robot_safety_out", get_robot_safety_out},
        {"get_simulation_state", get_simulation_state},
        {"get_program_run_mode", get_program_run_mode},
        {"read_encoder_count", read_encoder_count},
        {"get_home_path", get_home_path},
        {"get_current_project", get_current_project},
        {"enable_test_mode", enable_test_mode},
        {"get_hardware_clock", get_hardware_clock},
        {"get_robot_blend_move_status", get_robot_blend_move_status},
        {"get_tool_button_status", get_tool_button_status},
        {"get_move_line_code", get_move_line_code},
    });
}

}  // namespace rc::control
