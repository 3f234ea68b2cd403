#include "control/channels/scriptlib/EcSlaveScript.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "busdevice/control/BusControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/scriptlib/ScriptCall.h"

namespace rc::control {

namespace {

using compiler::CallContract;

// The number every name and value refusal carries, the name's too.
constexpr int kNameMismatch = 2;
constexpr int kByteBits = 8;
constexpr double kBitModulus = 32.0;

// Serialises the script writers of the process image.
std::mutex g_image_writers;

std::string stringArgument(lua_State* state, int arg) {
    luaL_checktype(state, arg, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, arg, &length);
    return std::string(text, length);
}

// The process-image variable behind the name of argument 1, and the driver
// that reaches it.
struct PdoVariable {
    std::string name;
    v::busdevice::BusDataDriver<v::busdevice::DataMapBase>* driver;
};

PdoVariable resolve(lua_State* state) {
    const std::string name = stringArgument(state, 1);
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    const v::busdevice::NameMapDriver* map = master ? master->getNameMapDriver() : nullptr;
    if (map == nullptr) raiseScriptFault(state, kNameMismatch, script_text::kParameterMismatch);
    std::string mapped = map->findName(name);
    if (mapped == name + v::busdevice::NameMapDriver::kNoMapSuffix)
        raiseScriptFault(state, kNameMismatch, script_text::kParameterMismatch);
    return {std::move(mapped), master->getBusDataDriver()};
}

// Without a data map the byte reads 0 and writes are dropped, as the driver
// does itself.
std::uint8_t readByte(const PdoVariable& v) {
    unsigned char byte = 0;
    if (v.driver) v.driver->getRawDataByName<unsigned char>(v.name, byte);
    return byte;
}

void writeByte(const PdoVariable& v, std::uint8_t byte) {
    if (v.driver) v.driver->setRawDataByName<unsigned char>(v.name, byte);
}

// The value modulo m of the integer the number truncates to, in [0, m).
double integerModulo(double x, double m) {
    double r = std::fmod(std::trunc(x), m);
    if (r < 0.0) r += m;
    return r;
}

double finiteNumber(lua_State* state, int arg) {
    const double x = luaL_checknumber(state, arg);
    if (!std::isfinite(x)) raiseScriptFault(state, kNameMismatch, script_text::kParameterMismatch);
    return x;
}

// The external-axis getters: configured name, then the last drive control
// of that name.
int eaxisValue(lua_State* state, double (v::busdevice::EAxisControl::*getter)()) {
    requireArgs(state, 1, 1);
    const std::string name = stringArgument(state, 1);
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<EAxisConfig> config = fs ? fs->getEAxisConfig() : nullptr;
    if (!config || !config->findEAxis(name))
        raiseScriptFault(state, ScriptFault(1, "Can not find target eaxis", ScriptFault::Text::Untranslated));
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    bool found = false;
    double value = 0.0;
    if (bus != nullptr) {
        for (v::busdevice::EAxisControl* axis : bus->eaxis_controls) {
            if (axis != nullptr && axis->getName() == name) {
                value = (axis->*getter)();
                found = true;
            }
        }
    }
    if (found)
        lua_pushnumber(state, value);
    else
        lua_pushnil(state);
    return 1;
}

}  // namespace

int get_eaxis_pos(lua_State* state) { return eaxisValue(state, &v::busdevice::EAxisControl::getPosition); }
int get_eaxis_vel(lua_State* state) { return eaxisValue(state, &v::busdevice::EAxisControl::getVelocity); }
int get_eaxis_acc(lua_State* state) { return eaxisValue(state, &v::busdevice::EAxisControl::getAcceleration); }

int read_ecslave_pdo(lua_State* state) {
    requireArgs(state, 1, 1);
    const PdoVariable v = resolve(state);
    lua_pushinteger(state, readByte(v));
    return 1;
}

int write_ecslave_pdo(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 2, 1);
    const PdoVariable v = resolve(state);
    const auto byte = static_cast<std::uint8_t>(integerModulo(finiteNumber(state, 2), 256.0));
    std::lock_guard<std::mutex> lk(g_image_writers);
    writeByte(v, byte);
    return 0;
}

int write_pdo_bit(lua_State* state) {
    requireArgs(state, 3, 1);
    const PdoVariable v = resolve(state);
    const double bit = finiteNumber(state, 2);
    luaL_checktype(state, 3, LUA_TBOOLEAN);
    const bool on = lua_toboolean(state, 3) != 0;
    const int index = static_cast<int>(integerModulo(std::trunc(bit) - 1.0, kBitModulus));
    std::lock_guard<std::mutex> lk(g_image_writers);
    std::uint8_t byte = readByte(v);
    if (index < kByteBits) {
        const auto mask = static_cast<std::uint8_t>(1u << index);
        byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    }
    writeByte(v, byte);
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerEcSlaveScript() {
    // EtherCAT slave data and external-axis state.
    SysFunRegistry::add({
        {"get_eaxis_pos", get_eaxis_pos},
        {"get_eaxis_vel", get_eaxis_vel},
        {"get_eaxis_acc", get_eaxis_acc},
        {"read_ecslave_pdo", read_ecslave_pdo},
        {"write_ecslave_pdo", write_ecslave_pdo},
        {"write_pdo_bit", write_pdo_bit},
    });
}

}  // namespace rc::control
