#include "control/channels/scriptlib/EcSlaveScript.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "busdevice/control/BusControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/scriptlib/ScriptArgs.h"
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

constexpr ArgSchema kName{1, "name", ArgSchema::Kind::String, ""};
// A value of the image: a number (or a numeric string), finite.
constexpr ArgSchema kImageValue{2, "value", ArgSchema::Kind::Numeric, "", ArgSchema::Range::kFinite, 0.0, 0.0,
                                kNameMismatch};

// The process-image variable behind the name of argument 1, and the driver
// that reaches it.
struct PdoVariable {
    std::string name;
    v::busdevice::BusDataDriver<v::busdevice::DataMapBase>* driver;
};

PdoVariable resolve(ScriptArgs& args) {
    const std::string name = script_args::string(args, kName);
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    const v::busdevice::NameMapDriver* map = master ? master->getNameMapDriver() : nullptr;
    if (map == nullptr) refuseCall(kNameMismatch, script_text::kParameterMismatch);
    std::string mapped = map->findName(name);
    if (mapped == name + v::busdevice::NameMapDriver::kNoMapSuffix)
        refuseCall(kNameMismatch, script_text::kParameterMismatch);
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

// The external-axis getters: configured name, then the last drive control
// of that name.
int eaxisValue(lua_State* state, double (v::busdevice::EAxisControl::*getter)()) {
    const std::string name = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        std::string configured = script_args::string(args, kName);
        const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        const std::shared_ptr<EAxisConfig> config = fs ? fs->getEAxisConfig() : nullptr;
        if (!config || !config->findEAxis(configured))
            refuseCall(1, "Can not find target eaxis", ScriptFault::Text::Untranslated);
        return configured;
    });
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
    const PdoVariable v = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        return resolve(args);
    });
    lua_pushinteger(state, readByte(v));
    return 1;
}

int write_ecslave_pdo(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const auto [v, byte] = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 2, 1);
        PdoVariable variable = resolve(args);
        const auto value = static_cast<std::uint8_t>(integerModulo(script_args::number(args, kImageValue), 256.0));
        return std::make_pair(std::move(variable), value);
    });
    std::lock_guard<std::mutex> lk(g_image_writers);
    writeByte(v, byte);
    return 0;
}

int write_pdo_bit(lua_State* state) {
    struct BitWrite {
        PdoVariable variable;
        double bit;
        bool on;
    };
    const BitWrite w = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 3, 1);
        PdoVariable variable = resolve(args);
        const double bit = script_args::number(args, kImageValue);
        const bool on = args.checkBoolean(3);
        return BitWrite{std::move(variable), bit, on};
    });
    const PdoVariable& v = w.variable;
    const double bit = w.bit;
    const bool on = w.on;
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
