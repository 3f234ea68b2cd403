#include "control/channels/scriptlib/ModbusScript.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/compiler/CallContract.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr lua_Integer kNotFound = 65536;
constexpr lua_Integer kMaxSlave = 255;
constexpr lua_Integer kMaxItems = 256;
constexpr std::chrono::milliseconds kAddSignalWait{200};

[[noreturn]] void refuse(lua_State* state, const char* text = script_text::kParameterMismatch) {
    raiseScriptFault(state, ScriptFault(1, text));
}

void needArguments(lua_State* state, int count) {
    if (lua_gettop(state) < count) refuse(state, script_text::kTooFewParameters);
}

// The interpreter's exact integer conversion: 0 for a number with a fraction.
lua_Integer exactInteger(lua_State* state, int index) {
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(state, index, &isInteger);
    return isInteger != 0 ? v : 0;
}

std::string name(lua_State* state, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(state, index, &length);
    return std::string(text, length);
}

// The first registered master that has the signal, or null.
ModbusMasterAccess* serving(const std::string& signal) {
    for (const auto which : {ModbusMasterLinks::kTcp, ModbusMasterLinks::kControllerPort, ModbusMasterLinks::kToolPort})
        if (ModbusMasterAccess* m = ModbusMasterLinks::get(which); m != nullptr && m->find_signal_name(signal))
            return m;
    return nullptr;
}

ModbusMasterAccess& servingOrRefuse(lua_State* state, const std::string& signal) {
    ModbusMasterAccess* m = serving(signal);
    if (m == nullptr) refuse(state);
    return *m;
}

lua_Integer checkedInteger(lua_State* state, int index, lua_Integer low, lua_Integer high) {
    luaL_checknumber(state, index);
    const lua_Integer v = exactInteger(state, index);
    if (v < low || v > high) refuse(state);
    return v;
}

// The elements of the list argument, each a number inside [low, high]
// before it is truncated; no table: none.
template <typename T>
std::vector<T> listOf(lua_State* state, int index, double low, double high) {
    std::vector<T> values;
    if (!lua_istable(state, index)) return values;
    const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(state, index));
    values.reserve(static_cast<std::size_t>(length));
    for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(state, index, i);
        if (lua_type(state, -1) != LUA_TNUMBER) luaL_argerror(state, index, "number expected in the list");
        const double x = lua_tonumber(state, -1);
        lua_pop(state, 1);
        if (!(x >= low && x <= high)) refuse(state);
        values.push_back(static_cast<T>(std::trunc(x)));
    }
    return values;
}

template <typename T>
int writeMultiple(lua_State* state, lua_Integer minCount, double low, double high) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (lua_gettop(state) <= 3) refuse(state, script_text::kTooFewParameters);
    const lua_Integer unit = checkedInteger(state, 1, 0, kMaxSlave);
    const std::string signal = name(state, 2);
    ModbusMasterAccess& master = servingOrRefuse(state, signal);
    const lua_Integer count = checkedInteger(state, 3, minCount, kMaxItems);
    const std::vector<T> values = listOf<T>(state, 4, low, high);
    const auto n = static_cast<std::uint32_t>(std::min<lua_Integer>(count, static_cast<lua_Integer>(values.size())));
    master.modbus_set_write_to_unit(signal, static_cast<std::int32_t>(unit), values.data(), n);
    return 0;
}

}  // namespace

int modbus_read(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 1);
    const std::string signal = name(state, 1);
    const ModbusMasterAccess* master = serving(signal);
    lua_pushinteger(state, master != nullptr ? master->modbus_get_signal_status(signal) : kNotFound);
    return 1;
}

int get_modbus(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string signal = name(state, 1);
    lua_pushinteger(state, servingOrRefuse(state, signal).modbus_get_signal_status(signal));
    return 1;
}

int modbus_write(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 2);
    const std::string signal = name(state, 1);
    ModbusMasterAccess& master = servingOrRefuse(state, signal);
    const bool isRegister = master.signal_is_register(signal);
    const lua_Integer value = isRegister ? checkedInteger(state, 2, INT16_MIN, INT16_MAX) : checkedInteger(state, 2, 0, 1);
    master.modbus_set_write(signal, static_cast<std::int16_t>(value));
    return 0;
}

int set_modbus(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string signal = name(state, 1);
    const double x = luaL_checknumber(state, 2);
    ModbusMasterAccess& master = servingOrRefuse(state, signal);
    // Truncated toward zero, then the low 16 bits as a signed word.
    const auto whole = std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<std::int64_t>(std::trunc(x)) : 0;
    master.modbus_set_write(signal, static_cast<std::int16_t>(static_cast<std::uint64_t>(whole) & 0xFFFFu));
    return 0;
}

int modbus_set_frequency(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 2);
    const std::string signal = name(state, 1);
    ModbusMasterAccess& master = servingOrRefuse(state, signal);
    const lua_Integer frequency = checkedInteger(state, 2, 1, 100);
    master.modbus_set_signal_update_freqency(signal, static_cast<std::int32_t>(frequency));
    return 0;
}

int modbus_write_multiple_coils(lua_State* state) { return writeMultiple<std::int16_t>(state, 1, 0.0, 1.0); }

int modbus_write_multiple_regs(lua_State* state) {
    return writeMultiple<std::int32_t>(state, 0, INT16_MIN, INT16_MAX);
}

int modbus_add_signal(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    if (lua_gettop(state) <= 4) refuse(state, script_text::kTooFewParameters);
    const std::string device = name(state, 1);
    const lua_Integer slave = checkedInteger(state, 2, 0, INT32_MAX);
    const lua_Integer address = checkedInteger(state, 3, 0, INT32_MAX);
    luaL_checknumber(state, 4);
    const lua_Integer type = exactInteger(state, 4);
    const std::string signal = name(state, 5);
    // The manager may wait for a new device, and the signal needs the wait
    // to settle: other script threads and the hook run meanwhile.
    InterpreterRelease released(state);
    if (ModbusMasterAccess* tcp = ModbusMasterLinks::get(ModbusMasterLinks::kTcp))
        tcp->modbus_add_signal(device, static_cast<std::int32_t>(slave), static_cast<std::int32_t>(address),
                               static_cast<std::int32_t>(type), signal);
    RTT::os::Clock::sleepFor(kAddSignalWait);
    return 0;
}

int modbus_delete_signal(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 1);
    const std::string signal = name(state, 1);
    if (ModbusMasterAccess* tcp = ModbusMasterLinks::get(ModbusMasterLinks::kTcp)) tcp->modbus_delete_signal(signal);
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerModbusScript() {
    // Modbus signals and registers.
    SysFunRegistry::add({
        {"modbus_add_signal", modbus_add_signal},
        {"modbus_delete_signal", modbus_delete_signal},
        {"modbus_set_frequency", modbus_set_frequency},
        {"modbus_read", modbus_read},
        {"modbus_write", modbus_write},
        {"get_modbus", get_modbus},
        {"set_modbus", set_modbus},
        {"modbus_write_multiple_coils", modbus_write_multiple_coils},
        {"modbus_write_multiple_regs", modbus_write_multiple_regs},
    });
}

}  // namespace rc::control
