#include "control/channels/scriptlib/ConveyorScript.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Workcell.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/TaskControlTask.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/QConvTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;
namespace text = script_text;

constexpr int kNumber = 1;  // every refusal of these functions
using v::common::kCartesianAxes;
constexpr std::int32_t kCircle = 2;
constexpr std::int32_t kLimitIoOrEvent = 3;
// Stop targets: every task of the type, whatever its source.
constexpr std::int32_t kAnySource = -1;
constexpr TaskFilter kConveyorTasks{9, 6, kAnySource};
constexpr TaskFilter kQueueConveyorTasks{9, 24, kAnySource};

[[noreturn]] void refuse(const char* english) { refuseCall(kNumber, english); }

constexpr ArgSchema kParameterTable{1, "params", ArgSchema::Kind::Table, ""};
// The index is checked by conveyorIndex (queue tasks) or the controller.
constexpr ArgSchema kConveyorIndex{1, "conv_index", ArgSchema::Kind::Number, ""};
// q_conveyor_drop_obj's object, q_conveyor_push_conv_obj's encoder reading.
constexpr ArgSchema kObjectArgument{2, "value", ArgSchema::Kind::Number, ""};

// A number truncated toward zero into Int; false when it is not finite or
// does not fit.
template <class Int>
bool truncatedInto(double v, Int& out) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    // The largest value plus one is a power of two, exact in a double (the
    // largest value itself is not for 64 bits: it rounds up to 2^63).
    if (t < static_cast<double>(std::numeric_limits<Int>::min()) ||
        t >= static_cast<double>(std::numeric_limits<Int>::max()) + 1.0)
        return false;
    out = static_cast<Int>(t);
    return true;
}

// Truncated toward zero; 0 when it does not fit.
std::int32_t toInt32(double v) {
    std::int32_t out = 0;
    return truncatedInto(v, out) ? out : 0;
}

// Truncated toward zero to a byte, the low eight bits of the integer (so -1
// reads as 255).
std::uint8_t toByte(double v) {
    std::int64_t out = 0;
    return truncatedInto(v, out) ? static_cast<std::uint8_t>(out & 0xFF) : 0;
}

// An encoder count: truncated toward zero and taken on the 32-bit counter,
// so a reading given unsigned (above 2^31) names the same count.
std::int32_t counterValue(double v) {
    std::int64_t out = 0;
    if (!truncatedInto(v, out)) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(out) & 0xFFFFFFFFu));
}

// The parameter table (argument 1) read by key.
class KeyedTable {
public:
    KeyedTable(lua_State* state, const char* function) : L(state), fn(function) {}

    bool present(const char* key) {
        const bool there = lua_getfield(L, 1, key) != LUA_TNIL;
        lua_pop(L, 1);
        return there;
    }
    // Must be present and a number.
    double requiredNumber(const char* key) {
        if (lua_getfield(L, 1, key) != LUA_TNUMBER) typeError(key, "number");
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    // Unchecked: absent or not a number reads as 0.
    double number(const char* key) {
        const double v = lua_getfield(L, 1, key) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
        lua_pop(L, 1);
        return v;
    }
    // Every value but false and nil is true.
    bool truthy(const char* key) {
        lua_getfield(L, 1, key);
        const bool v = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return v;
    }
    std::string string(const char* key) {
        if (lua_getfield(L, 1, key) != LUA_TSTRING) typeError(key, "string");
        std::size_t length = 0;
        const char* t = lua_tolstring(L, -1, &length);
        std::string v(t, length);
        lua_pop(L, 1);
        return v;
    }
    // A table of exactly six numbers.
    std::array<double, kCartesianAxes> pose(const char* key) {
        if (lua_getfield(L, 1, key) != LUA_TTABLE) typeError(key, "table");
        const int t = lua_gettop(L);
        if (static_cast<std::int64_t>(luaL_len(L, t)) != kCartesianAxes) {
            lua_pop(L, 1);
            refuse(text::kParameterMismatch);
        }
        std::array<double, kCartesianAxes> v{};
        for (int k = 0; k < kCartesianAxes; ++k) {
            if (lua_rawgeti(L, t, k + 1) != LUA_TNUMBER) typeError(key, "number");
            v[static_cast<std::size_t>(k)] = lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return v;
    }

private:
    [[noreturn]] void typeError(const char* key, const char* expected) {
        const char* got = luaL_typename(L, -1);
        luaL_error(L, "bad argument #1 to '%s' (%s expected for '%s', got %s)", fn, expected, key, got);
        std::abort();  // luaL_error does not return
    }

    lua_State* L;
    const char* fn;
};


// A name into a fixed record field; a name that does not fit is refused
// rather than cut to another name.
template <std::size_t N>
void copyName(const std::string& name, std::array<char, N>& field) {
    if (name.size() >= field.size()) refuse(text::kParameterMismatch);
    field.fill('\0');
    std::memcpy(field.data(), name.data(), name.size());
}

// "tcp" and "user": a cell tool or work object by name, "" none.
template <class TrackTask>
void readToolAndWobj(KeyedTable& t, TrackTask& task) {
    if (t.present("tcp")) {
        const std::string name = t.string("tcp");
        task.use_tcp = false;
        if (!name.empty()) {
            const std::shared_ptr<Workcell> cell = currentWorkcell();
            const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
            if (!tcp)
                throw ScriptFault(kNumber, text::kToolNotFound + name + ")", ScriptFault::Text::Untranslated);
            copyName(name, task.tcp_name);
            task.tcp_bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0],      tcp->rpy[1],
                             tcp->rpy[2], tcp->mass,   tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
            task.use_tcp = true;
        }
    }
    if (t.present("user")) {
        const std::string name = t.string("user");
        task.use_wobj = false;
        if (!name.empty()) {
            const std::shared_ptr<Workcell> cell = currentWorkcell();
            const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
            if (!user)
                throw ScriptFault(kNumber, text::kWobjNotFound + name + ")", ScriptFault::Text::Untranslated);
            copyName(name, task.wobj_name);
            task.wobj_bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
            task.use_wobj = true;
        }
    }
}

// The limit action and, for action 3, its trigger. The output number must
// be a whole number: 1.5 names no output and is refused, not cut to 1.
template <class TrackTask>
void readLimitAction(KeyedTable& t, TrackTask& task) {
    if (!t.present("limit_distance_action")) return;
    task.limit_distance_action = toInt32(t.number("limit_distance_action"));
    if (task.limit_distance_action != kLimitIoOrEvent) return;
    if (t.present("limit_distance_trig_io")) {
        const double io = t.number("limit_distance_trig_io");
        std::int32_t whole = 0;
        if (!truncatedInto(io, whole) || static_cast<double>(whole) != io) refuse(text::kParameterMismatch);
        task.limit_distance_trig_io = whole;
    }
    if (t.present("limit_distance_trig_io_value"))
        task.limit_distance_trig_io_value = t.truthy("limit_distance_trig_io_value") ? 1.0 : 0.0;
    if (t.present("limit_distance_trig_event")) task.limit_distance_trig_event = t.string("limit_distance_trig_event");
}

// A calibration count of "conv", which the tracker takes as a 32-bit count:
// one that is not a finite number or does not fit names no count.
double encoderRecord(double v) {
    std::int32_t whole = 0;
    if (!truncatedInto(v, whole)) refuse(text::kParameterMismatch);
    return v;
}

// The "conv" task's fields, keys in the order they are read.
void readConveyorTrack(KeyedTable& t, ConvTask& task) {
    task.conv_base = t.pose("conv_base");
    task.conv_type = static_cast<std::uint32_t>(toInt32(t.number("conv_type")));
    task.conv_direction1 = t.pose("conv_direction1");
    readToolAndWobj(t, task);
    task.using_encoder = t.truthy("using_encoder");
    task.conv_direction2 = t.pose("conv_direction2");
    const bool circle = static_cast<std::int32_t>(task.conv_type) == kCircle;
    task.conv_direction3 = circle ? t.pose("conv_direction3") : ConvTask::Pose{};
    if (!task.using_encoder) {
        task.conv_speed = t.number("conv_speed");
        task.encoder_record1 = task.encoder_record2 = task.encoder_record3 = 0.0;
    } else {
        // The controller does not use the speed with an encoder.
        task.conv_speed = 0.0;
        task.encoder_record1 = encoderRecord(t.number("encoder_record1"));
        task.encoder_record2 = encoderRecord(t.number("encoder_record2"));
        task.encoder_record3 = circle ? encoderRecord(t.number("encoder_record3")) : 0.0;
    }
    task.encoder_revolution = t.number("encoder_revolution");
    task.mode = toByte(t.number("mode"));
    task.track_distance = t.number("track_distance");
    task.limit_distance = t.number("limit_distance");
    task.digital_input_channel = toByte(t.number("digital_input_channel"));
    task.wait_delay_time = t.number("wait_delay_time");
    task.wait_delay_distance = t.number("wait_delay_distance");
    // Without the key the task keeps no action (0).
    readLimitAction(t, task);
    if (const char* why = CoordinateControl6::meaningless(task.controllerConfig())) refuse(why);
}

// A queue conveyor index: truncated, and refused outside 0 to 3 before any
// controller is touched.
std::int32_t conveyorIndex(double v) {
    const std::int32_t index = toInt32(v);
    if (!std::isfinite(v) || !CoordinateQControl::validIndex(index)) refuse(text::kParameterMismatch);
    return index;
}

// The "qConvConfigTask" fields, keys in the order they are read.
void readQueueConfig(KeyedTable& t, QConvConfigTask& task) {
    task.conv_index = conveyorIndex(t.requiredNumber("conv_index"));
    task.conv_type = toInt32(t.requiredNumber("conv_type"));
    task.conv_base = t.pose("conv_base");
    task.using_encoder = t.truthy("using_encoder");
    task.conv_direction1 = t.pose("conv_direction1");
    task.encoder_record1 = t.requiredNumber("encoder_record1");
    task.conv_direction2 = t.pose("conv_direction2");
    task.encoder_record2 = t.requiredNumber("encoder_record2");
    task.conv_direction3 = t.pose("conv_direction3");
    task.encoder_record3 = t.requiredNumber("encoder_record3");
    task.using_encoder = t.truthy("using_encoder");
    task.conv_speed = t.requiredNumber("conv_speed");
    task.encoder_revolution = t.requiredNumber("encoder_revolution");
    task.encoder_bit_number = toInt32(t.requiredNumber("encoder_bit_number"));
    task.digital_input_channel = toByte(t.requiredNumber("digital_input_channel"));
    task.sync_keep = t.requiredNumber("sync_keep");
    task.sync_separation = t.requiredNumber("sync_separation");
    task.queue_track_distance = t.requiredNumber("queue_track_distance");
    task.start_window_width = t.requiredNumber("start_window_width");
    task.limit_distance = t.requiredNumber("limit_distance");
    if (const char* why = CoordinateQControl::meaningless(task.controllerConfig())) refuse(why);
}

// The "qConvTask" fields, keys in the order they are read.
void readQueueTrack(KeyedTable& t, QConvTask& task) {
    task.conv_index = conveyorIndex(t.requiredNumber("conv_index"));
    task.conv_base = t.pose("conv_base");
    task.track_time = t.requiredNumber("track_time");
    task.mode = toByte(t.requiredNumber("mode"));
    readLimitAction(t, task);
    readToolAndWobj(t, task);
}

// Reads the table at argument 1 into a new task of its kind and leaves it
// in the pending slot (block 2); a refusal leaves the slot as it was.
template <class TableTask>
int leaveTableTask(lua_State* state, const char* function, void (*read)(KeyedTable&, TableTask&)) {
    std::shared_ptr<TableTask> task = readOrRefuse(state, [state, function, read](ScriptArgs& args) {
        script_args::table(args, kParameterTable);
        auto built = std::make_shared<TableTask>();
        KeyedTable table(state, function);
        read(table, *built);
        built->block.store(Task::SelfFollowed);
        return built;
    });
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

// Waits until no move task is active; the hook point lets a program stop
// end the wait.
void waitForMoves(lua_State* state) { waitLuaMove(state); }

int leaveStop(lua_State* state, const TaskFilter& target) {
    auto stop = std::make_shared<SomeOneStopTask>();
    stop->filters = {target};
    stop->block.store(Task::SelfFollowed);
    CallContract::leaveTask(state, std::move(stop));
    return 0;
}

// A conveyor index argument, or 0 when none is given; out of range reads as
// -1 (0 to 3 taken unsigned, so a negative index is out of range).
std::int32_t optionalIndex(lua_State* state) {
    if (lua_gettop(state) < 1) return 0;
    luaL_checktype(state, 1, LUA_TNUMBER);
    const std::int32_t index = toInt32(lua_tonumber(state, 1));
    return CoordinateQControl::validIndex(index) ? index : -1;
}

CoordinateQControl* queueControl() { return GlobalValue::s_coord_q_control.load(std::memory_order_acquire); }

// The "Conveyor task error" record (4, 0, no reaction) of a queue function
// the controller did not take.
void raiseConveyorRecord(const char* detail) {
    const std::string title = Globalization::T("Conveyor task error");
    const RCError raised(0, 4, 0, title.c_str(), detail, RCError::NONE, true, false, "", 0, false);
}

// A push the controller did not take: the object is not queued, so the
// program's user is told why (the call returns false), and the program goes
// on as it always has. `refusal`: the controller's reason of a full ring.
void raiseLostPush(std::int32_t index, bool controller, const std::string& refusal) {
    char detail[192];
    if (!controller)
        std::snprintf(detail, sizeof detail, "No queue conveyor takes objects: conveyor %d's object is lost",
                      static_cast<int>(index));
    else if (!CoordinateQControl::validIndex(index))
        std::snprintf(detail, sizeof detail, "Conveyor index %d is outside 0 to 3: the object is lost",
                      static_cast<int>(index));
    else
        std::snprintf(detail, sizeof detail, "Conveyor %d takes no object now, %s: the object is lost",
                      static_cast<int>(index), refusal.c_str());
    raiseConveyorRecord(detail);
}

}  // namespace

int conveyor_track(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForMoves(state);
    return leaveTableTask<ConvTask>(state, "conveyor_track", readConveyorTrack);
}

int conveyor_stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    waitForMoves(state);
    return leaveStop(state, kConveyorTasks);
}

int q_conveyor_track(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 1, kNumber);
    return leaveTableTask<QConvTask>(state, "q_conveyor_track", readQueueTrack);
}

int q_conveyor_config(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveTableTask<QConvConfigTask>(state, "q_conveyor_config", readQueueConfig);
}

int q_conveyor_drop_obj(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::shared_ptr<QConvDropObjTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 2, kNumber);
        const double conveyor = script_args::number(args, kConveyorIndex);
        const double object = script_args::number(args, kObjectArgument);
        auto drop = std::make_shared<QConvDropObjTask>();
        drop->conv_index = conveyorIndex(conveyor);
        drop->obj_index = toInt32(object);
        drop->block.store(Task::SelfFollowed);
        return drop;
    });
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

int q_conveyor_stop(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leaveStop(state, kQueueConveyorTasks);
}

int q_conveyor_check_pop_obj(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::int32_t index = optionalIndex(state);
    const CoordinateQControl* q = queueControl();
    lua_pushboolean(state, q != nullptr && q->checkPopObj(index) ? 1 : 0);
    return 1;
}

int q_conveyor_pop_lua_obj(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::int32_t index = optionalIndex(state);
    if (CoordinateQControl* q = queueControl()) q->popLuaObj(index);
    return 0;
}

int q_conveyor_clear_conv_obj(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::int32_t index = optionalIndex(state);
    CoordinateQControl* q = queueControl();
    std::string refusal;
    // A clear the full ring refused leaves the queue as it is: the program's
    // user is told why, and the program goes on.
    if (q != nullptr && !q->clearConvObj(index, &refusal) && !refusal.empty()) {
        char detail[192];
        std::snprintf(detail, sizeof detail, "Conveyor %d takes no clear now, %s: its queue is not emptied",
                      static_cast<int>(index), refusal.c_str());
        raiseConveyorRecord(detail);
    }
    return 0;
}

int q_conveyor_push_conv_obj(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [index, count] = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 2, kNumber);
        const double conveyor = script_args::number(args, kConveyorIndex);
        const double reading = script_args::number(args, kObjectArgument);
        return std::make_pair(toInt32(conveyor), counterValue(reading));
    });
    CoordinateQControl* q = queueControl();
    std::string refusal;
    const bool posted = q != nullptr && q->enqueueObj(index, count, &refusal);
    if (!posted) raiseLostPush(index, q != nullptr, refusal);
    lua_pushboolean(state, posted ? 1 : 0);
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerConveyorScript() {
    // Conveyor tracking.
    SysFunRegistry::add({
        {"conveyor_track", conveyor_track},
        {"conveyor_stop", conveyor_stop},
        {"q_conveyor_track", q_conveyor_track},
        {"q_conveyor_config", q_conveyor_config},
        {"q_conveyor_drop_obj", q_conveyor_drop_obj},
        {"q_conveyor_stop", q_conveyor_stop},
        {"q_conveyor_check_pop_obj", q_conveyor_check_pop_obj},
        {"q_conveyor_pop_lua_obj", q_conveyor_pop_lua_obj},
        {"q_conveyor_clear_conv_obj", q_conveyor_clear_conv_obj},
        {"q_conveyor_push_conv_obj", q_conveyor_push_conv_obj},
    });
}

}  // namespace rc::control
