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
#include "control/task/modbus/ModbusOperations.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr lua_Integer kNotFound = 65536;
constexpr lua_Integer kMaxSlave = 255;
constexpr lua_Integer kMaxItems = 256;
constexpr std::chrono::milliseconds kAddSignalWait{200};

// Every refusal of these functions carries number 1.
constexpr int kRefusal = 1;

[[noreturn]] void refuse(const char* text = script_text::kParameterMismatch) { refuseCall(kRefusal, text); }

// The interpreter's exact integer conversion: 0 for a number with a fraction.
std::int64_t exactInteger(const ScriptArgs& args, int pos) {
    std::int64_t v = 0;
    return args.toInteger(pos, v) ? v : 0;
}

// A signal or device name: a string, or a number as the interpreter writes it.
std::string name(ScriptArgs& args, int pos) {
    return script_args::string(args, {pos, "name", ArgSchema::Kind::Text, ""});
}

// The first registered master that has the signal (the TCP master, then the
// controller port's and the tool port's), or null.
ModbusMasterAccess* serving(const std::string& signal) {
    return modbusServerOf(signal, ModbusWriteRules::forScript()).master;
}

// A shared operation's refusal, under this file's one number.
void refuseModbusOn(const OperationRefusal& r) {
    if (!r.reason.empty()) refuse(r.reason.c_str());
}

ModbusMasterAccess& servingOrRefuse(const std::string& signal) {
    ModbusMasterAccess* m = serving(signal);
    if (m == nullptr) refuse();
    return *m;
}

// A number (or a numeric string) whose exact integer lies in [low, high].
std::int64_t checkedInteger(ScriptArgs& args, int pos, std::int64_t low, std::int64_t high) {
    script_args::number(args, {pos, "value", ArgSchema::Kind::Numeric, ""});
    const std::int64_t v = exactInteger(args, pos);
    if (v < low || v > high) refuse();
    return v;
}

// The elements of the list argument, each a number inside [low, high]
// before it is truncated; no table: none.
template <typename T>
std::vector<T> listOf(lua_State* state, int index, double low, double high) {
    std::vector<T> values;
    if (!lua_istable(state, index)) return values;
    const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(state, index));
    // Room for what a write sends at most: the raw length is the script's.
    values.reserve(static_cast<std::size_t>(std::min<lua_Integer>(length, kMaxItems)));
    for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(state, index, i);
        if (lua_type(state, -1) != LUA_TNUMBER) luaL_argerror(state, index, "number expected in the list");
        const double x = lua_tonumber(state, -1);
        lua_pop(state, 1);
        if (!(x >= low && x <= high)) refuse();
        values.push_back(static_cast<T>(std::trunc(x)));
    }
    return values;
}

// A signal and the master that serves it.
struct Served {
    std::string signal;
    ModbusMasterAccess* master;
};

template <typename T>
int writeMultiple(lua_State* state, lua_Integer minCount, double low, double high) {
    if (CallContract::skipForStartLine(state)) return 0;
    struct Write {
        Served to;
        std::int64_t unit;
        std::int64_t count;
        std::vector<T> values;
    };
    const Write w = readOrRefuse(state, [state, minCount, low, high](ScriptArgs& args) {
        if (args.count() <= 3) refuse(script_text::kTooFewParameters);
        Write out;
        out.unit = checkedInteger(args, 1, 0, kMaxSlave);
        out.to.signal = name(args, 2);
        out.to.master = &servingOrRefuse(out.to.signal);
        out.count = checkedInteger(args, 3, minCount, kMaxItems);
        out.values = listOf<T>(state, 4, low, high);
        return out;
    });
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(w.count, static_cast<std::int64_t>(w.values.size())));
    w.to.master->modbus_set_write_to_unit(w.to.signal, static_cast<std::int32_t>(w.unit), w.values.data(), n);
    return 0;
}

}  // namespace

int modbus_read(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string signal = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, kRefusal);
        return name(args, 1);
    });
    const ModbusMasterAccess* master = serving(signal);
    lua_pushinteger(state, master != nullptr ? master->modbus_get_signal_status(signal) : kNotFound);
    return 1;
}

int get_modbus(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const Served s = readOrRefuse(state, [](ScriptArgs& args) {
        Served out{name(args, 1), nullptr};
        out.master = &servingOrRefuse(out.signal);
        return out;
    });
    lua_pushinteger(state, s.master->modbus_get_signal_status(s.signal));
    return 1;
}

// The shared single write under the scripts' rules; the name is looked up
// before the value's type is read.
int modbus_write(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    struct Write {
        std::string signal;
        ModbusServer server;
        std::int16_t word = 0;
    };
    const Write w = readOrRefuse(state, [](ScriptArgs& args) {
        const ModbusWriteRules rules = ModbusWriteRules::forScript();
        script_args::require(args, 2, kRefusal);
        Write out;
        out.signal = name(args, 1);
        refuseModbusOn(modbusWriteSignal(out.signal, rules, out.server));
        script_args::number(args, {2, "value", ArgSchema::Kind::Numeric, ""});
        refuseModbusOn(modbusWriteValue(out.server, out.signal, exactInteger(args, 2), rules, out.word));
        return out;
    });
    w.server.master->modbus_set_write(w.signal, w.word);
    return 0;
}

int set_modbus(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    double x = 0.0;
    const Served s = readOrRefuse(state, [&x](ScriptArgs& args) {
        Served out{name(args, 1), nullptr};
        x = script_args::number(args, {2, "value", ArgSchema::Kind::Numeric, ""});
        out.master = &servingOrRefuse(out.signal);
        return out;
    });
    // Truncated toward zero, then the low 16 bits as a signed word.
    const auto whole = std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<std::int64_t>(std::trunc(x)) : 0;
    s.master->modbus_set_write(s.signal, static_cast<std::int16_t>(static_cast<std::uint64_t>(whole) & 0xFFFFu));
    return 0;
}

int modbus_set_frequency(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    std::int64_t frequency = 0;
    const Served s = readOrRefuse(state, [&frequency](ScriptArgs& args) {
        script_args::require(args, 2, kRefusal);
        Served out{name(args, 1), nullptr};
        out.master = &servingOrRefuse(out.signal);
        frequency = checkedInteger(args, 2, 1, 100);
        return out;
    });
    s.master->modbus_set_signal_update_freqency(s.signal, static_cast<std::int32_t>(frequency));
    return 0;
}

int modbus_write_multiple_coils(lua_State* state) { return writeMultiple<std::int16_t>(state, 1, 0.0, 1.0); }

int modbus_write_multiple_regs(lua_State* state) {
    return writeMultiple<std::int32_t>(state, 0, INT16_MIN, INT16_MAX);
}

int modbus_add_signal(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    struct Signal {
        std::string device;
        std::int64_t slave;
        std::int64_t address;
        std::int64_t type;
        std::string name;
    };
    const Signal g = readOrRefuse(state, [](ScriptArgs& args) {
        if (args.count() <= 4) refuse(script_text::kTooFewParameters);
        Signal out;
        out.device = name(args, 1);
        out.slave = checkedInteger(args, 2, 0, ModbusMasterAccess::kMaxTcpUnit);
        out.address = checkedInteger(args, 3, 0, ModbusMasterAccess::kMaxAddress);
        script_args::number(args, {4, "type", ArgSchema::Kind::Numeric, ""});
        out.type = exactInteger(args, 4);
        out.name = name(args, 5);
        return out;
    });
    // The manager may wait for a new device, and the signal needs the wait
    // to settle: other script threads and the hook run meanwhile.
    InterpreterRelease released(state);
    if (ModbusMasterAccess* tcp = ModbusMasterLinks::get(ModbusMasterLinks::kTcp))
        tcp->modbus_add_signal(g.device, static_cast<std::int32_t>(g.slave), static_cast<std::int32_t>(g.address),
                               static_cast<std::int32_t>(g.type), g.name);
    RTT::os::Clock::sleepFor(kAddSignalWait);
    return 0;
}

int modbus_delete_signal(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string signal = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, kRefusal);
        return name(args, 1);
    });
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
