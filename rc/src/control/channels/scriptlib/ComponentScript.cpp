#include "control/channels/scriptlib/ComponentScript.h"

#include <lua.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "APIVision_types.h"
#include "common/JsonParse.h"
#include "common/Property.h"
#include "control/channels/component/KestrelComManagement.h"
#include "control/channels/component/KestrelComponent.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/script/ValueTypeParse.h"
#include "control/channels/scriptlib/PropertyScript.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/component/ComponentTasks.h"

namespace rc::control {

using v::common::PropertyBase;
using v::common::PropertyMap;

namespace {

using SharedComponent = std::shared_ptr<KestrelComponent>;

constexpr const char* kComponentMeta = "component";
constexpr const char* kReplyKey = "ret";
constexpr int kReceiver = 1;

SharedComponent checkComponent(lua_State* state, int position) {
    const auto* slot = static_cast<const SharedComponent*>(luaL_checkudata(state, position, kComponentMeta));
    // Empty only after its collector ran (a finalizer that kept the object).
    if (!*slot) luaL_argerror(state, position, "component already collected");
    return *slot;
}

constexpr ArgSchema kServiceName{1, "name", ArgSchema::Kind::String, ""};
constexpr ArgSchema kServiceHost{2, "host", ArgSchema::Kind::String, ""};
constexpr ArgSchema kServicePort{3, "port", ArgSchema::Kind::Number, ""};
constexpr ArgSchema kFunction{2, "function", ArgSchema::Kind::String, ""};

// A port as the component-service tasks take it: a whole number 0..65535;
// anything else is the interpreter's argument error.
std::uint32_t portAt(lua_State* state, ScriptArgs& args) {
    const double port = script_args::number(args, kServicePort);
    if (!(port >= 0 && port <= CreateKestrelComTask::kMaxPort) || port != std::trunc(port))
        luaL_argerror(state, kServicePort.position, "port must be a whole number from 0 to 65535");
    return static_cast<std::uint32_t>(port);
}

// The service a component connects to.
struct ServiceAddress {
    std::string name;
    std::string host;
    std::uint32_t port = 0;
};

// {"<name>": <the map's JSON form>}, written compactly. Throws what the
// converter throws (a map nested too deep, one that holds itself).
std::string requestText(const std::shared_ptr<PropertyBase>& map) {
    rapidjson::StringBuffer buffer;
    v::common::JsonWriter writer(buffer);
    writer.StartObject();
    PropertyMapTypeParse().propertyToDom(map, writer, true, false);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The reply's "ret" as a PropertyMap property named "ret"; empty when the
// reply is no single JSON object, has no "ret" or that has no "value"
// object (or no valid property form).
std::shared_ptr<PropertyBase> replyMap(const std::string& reply) {
    rapidjson::Document document;
    if (!v::common::parseJson(document, reply.data(), reply.size()) || !document.IsObject()) return nullptr;
    const auto ret = document.FindMember(kReplyKey);
    if (ret == document.MemberEnd()) return nullptr;
    try {
        return PropertyMapTypeParse().propertyFromDom(kReplyKey, ret->value);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A stop ends the wait for a silent service (its probe or its answer) and
// for a link another caller holds, as it ends any other call of a program;
// it cannot raise while the interpreter is released.
KestrelComponent::StopAsked stopOf(lua_State* state) {
    const compiler::RobotCompilerHelp* host = compiler::RobotCompilerHelp::of(state);
    return [host] { return host != nullptr && host->stopAsked(); };
}

const luaL_Reg kMethods[] = {
    {"call", component_call},
    {"close", component_close},
    {"__gc", auto_component_gc},
    {nullptr, nullptr},
};

const luaL_Reg kLibrary[] = {
    {"new", component_create},
    {nullptr, nullptr},
};

}  // namespace

int component_create(lua_State* state) {
    const auto [name, host, port] = readOrRefuse(state, [state](ScriptArgs& args) {
        ServiceAddress a;
        a.name = script_args::string(args, kServiceName);
        a.host = script_args::string(args, kServiceHost);
        a.port = portAt(state, args);
        return a;
    });
    SharedComponent com;
    bool open = false;
    bool full = false;
    const KestrelComponent::StopAsked stopAsked = stopOf(state);
    {
        InterpreterRelease released(state);
        try {
            com = KestrelComManagement::getInstance()->addCom(name, host, port);
            full = !com;
            open = com && com->connect(stopAsked);
        } catch (...) {
            open = false;
        }
    }
    compiler::RobotCompilerHelp::stopCheck(state);
    if (full) failCall(state, CallFault::kComponentOpenFailed, ": too many component links");
    if (!open) failCall(state, CallFault::kComponentOpenFailed);
    void* block = lua_newuserdata(state, sizeof(SharedComponent));
    new (block) SharedComponent(std::move(com));
    luaL_setmetatable(state, kComponentMeta);
    return 1;
}

int component_call(lua_State* state) {
    const SharedComponent com = checkComponent(state, kReceiver);
    const std::string function =
        readOrRefuse(state, [](ScriptArgs& args) { return script_args::string(args, kFunction); });
    const std::shared_ptr<PropertyBase> argument = checkPropertyObject(state, 3);
    const std::string type = propertyTypeName(*argument);
    writeOutputLine(type);
    if (!std::dynamic_pointer_cast<v::common::Property<PropertyMap>>(argument))
        luaL_argerror(state, 3, lua_pushfstring(state, "PropertyMap expected, got %s", type.c_str()));
    std::string request;
    try {
        request = requestText(argument);
    } catch (const std::exception& e) {
        failCall(state, CallFault::kComponentCallFailed, e.what());
    }
    writeOutputLine("call function :" + request);

    Result result;
    std::string failure;
    const KestrelComponent::StopAsked stopAsked = stopOf(state);
    {
        InterpreterRelease released(state);
        try {
            com->call_general_task(result, function, request, true, stopAsked);
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "unknown failure";
        } catch (...) {
            failure = "unknown failure";
        }
    }
    compiler::RobotCompilerHelp::stopCheck(state);
    if (!failure.empty()) failCall(state, CallFault::kComponentCallFailed, failure);
    std::shared_ptr<PropertyBase> reply = replyMap(result.result);
    if (!reply) failCall(state, CallFault::kComponentReplyWithoutMap);
    pushPropertyObject(state, std::move(reply));
    return 1;
}

int component_close(lua_State* state) {
    const SharedComponent com = checkComponent(state, kReceiver);
    const KestrelComponent::StopAsked stopAsked = stopOf(state);
    InterpreterRelease released(state);
    try {
        com->close(stopAsked);
    } catch (...) {
        // Closing cannot fail in a way the program could act on.
    }
    return 0;
}

int auto_component_gc(lua_State* state) {
    static_cast<SharedComponent*>(luaL_checkudata(state, 1, kComponentMeta))->reset();
    return 0;
}

int luaOpenComponentLib(lua_State* state) { return openObjectLibrary(state, kComponentMeta, kMethods, kLibrary); }

}  // namespace rc::control
