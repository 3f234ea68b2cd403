#include "control/channels/scriptlib/PropertyScript.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "common/Property.h"
#include "common/TypeRegistry.h"
#include "control/compiler/ScriptSandbox.h"
#include "control/script/ValueTypeParse.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/channels/scriptlib/TableArgs.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

using v::common::Pose3D;
using v::common::Property;
using v::common::PropertyBase;
using v::common::PropertyList;
using v::common::PropertyMap;

namespace {

using Shared = std::shared_ptr<PropertyBase>;

constexpr const char* kPropertyMeta = "Property";
constexpr const char* kNotContainer = "Property is not PropertyMap or PropertyList";
constexpr int kReceiver = 1;
constexpr int kValueArgument = 2;
using v::common::kCartesianAxes;
// Stored poses are in millimetres, scripts see metres.
constexpr double kMillimetresPerMetre = v::mbl::m2mm;
constexpr double kHalfTurnDegrees = 180.0;

constexpr ArgSchema kTypeName{1, "type", ArgSchema::Kind::String, ""};
constexpr ArgSchema kPropertyName{2, "name", ArgSchema::Kind::String, ""};
constexpr ArgSchema kIntValue{kValueArgument, "value", ArgSchema::Kind::Number, ""};

// The text argument of `arg`'s schema.
std::string textArgument(lua_State* state, const ArgSchema& arg) {
    return readOrRefuse(state, [&arg](ScriptArgs& args) { return script_args::string(args, arg); });
}

template <typename T>
std::shared_ptr<Property<T>> typed(const Shared& property) {
    return std::dynamic_pointer_cast<Property<T>>(property);
}

template <typename T>
T copyOf(const Property<T>& property) {
    std::lock_guard<const PropertyBase> guard(property);
    return property.getValue();
}

[[noreturn]] void refuseArgument(lua_State* state, const char* message) {
    luaL_argerror(state, kValueArgument, message);
    std::abort();  // not reached: the argument error unwinds into the running script
}

// ---- the script forms of numbers and poses --------------------------------

// Truncated toward zero; a number no 32-bit integer holds (NaN, infinities,
// beyond the range) is refused rather than stored as some other number.
std::int32_t truncatedInt32(lua_State* state, double number, const std::string& where) {
    const double whole = std::trunc(number);
    if (!(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max())) {
        constexpr const char* kOutOfRange = "number out of the 32-bit integer range";
        refuseArgument(state, where.empty() ? kOutOfRange
                                            : lua_pushfstring(state, "%s at element %s", kOutOfRange, where.c_str()));
    }
    return static_cast<std::int32_t>(whole);
}

void pushPose(lua_State* state, const Pose3D& pose) {
    const double coordinates[kCartesianAxes] = {
        pose.x / kMillimetresPerMetre,           pose.y / kMillimetresPerMetre,
        pose.z / kMillimetresPerMetre,           pose.rx / kHalfTurnDegrees * v::mbl::PI,
        pose.ry / kHalfTurnDegrees * v::mbl::PI, pose.rz / kHalfTurnDegrees * v::mbl::PI,
    };
    lua_createtable(state, kCartesianAxes, 0);
    for (lua_Integer i = 0; i < kCartesianAxes; ++i) {
        lua_pushnumber(state, coordinates[i]);
        lua_rawseti(state, -2, i + 1);
    }
}

// The pose of the six numbers of a table opened from the value argument
// (the argument itself or an entry of it); any other length is refused.
Pose3D poseFromTable(TableArgs& table) {
    if (table.count() != kCartesianAxes) refuseCall(0, script_text::kParameterMismatch);
    double c[kCartesianAxes];
    for (int i = 0; i < kCartesianAxes; ++i) c[i] = table.checkNumber(i + 1);
    Pose3D pose;  // its two integers as a new pose holds them
    pose.x = c[0] * kMillimetresPerMetre;
    pose.y = c[1] * kMillimetresPerMetre;
    pose.z = c[2] * kMillimetresPerMetre;
    pose.rx = c[3] / v::mbl::PI * kHalfTurnDegrees;
    pose.ry = c[4] / v::mbl::PI * kHalfTurnDegrees;
    pose.rz = c[5] / v::mbl::PI * kHalfTurnDegrees;
    return pose;
}

// ---- what each type does ---------------------------------------------------

template <typename T>
Shared makeValue(const std::string& name) {
    return std::make_shared<Property<T>>(name, "", T());
}

// A map carries its holder's name.
Shared makeMap(const std::string& name) {
    return std::make_shared<Property<PropertyMap>>(name, "", std::make_shared<PropertyMap>(name));
}

Shared makeList(const std::string& name) {
    return std::make_shared<Property<PropertyList>>(name, "", std::make_shared<PropertyList>());
}

// The types whose script form is the value parsers' own: exact kinds, lists
// read up to their length with the elements taken raw. A list's elements
// may all be one long text, a reference each to the script, so the copy
// counts against its budget, and the read asks the stop as it goes.
template <typename Parse>
int readThrough(lua_State* state, const Shared& property) {
    if (Parse().toLuaMemory(state, property) == 0) lua_pushnil(state);
    return 1;
}

template <typename Parse>
void writeThrough(lua_State* state, const Shared& property) {
    Parse parse;
    StopCheckedWalk walk(state);
    ScriptValueBounds bounds;
    bounds.copyLimit = LuaArgs(state).copyLimit();
    bounds.step = [&walk] { walk.step(); };
    const Shared value = parse.fromLuaMemory(state, kValueArgument, bounds);
    if (value) parse.moveValue(property, value);
}

// A container has no value form: the call yields its last argument, which
// is the receiver itself when called as p:getValue().
int readSelf(lua_State* state, const Shared&) {
    lua_pushvalue(state, lua_gettop(state));
    return 1;
}

void writeNothing(lua_State*, const Shared&) {}

// The map of another PropertyMap object becomes this one's, shared.
void writeMap(lua_State* state, const Shared& property) {
    const Shared source = checkPropertyObject(state, kValueArgument);
    const auto from = typed<PropertyMap>(source);
    if (!from) {
        refuseArgument(state,
                       lua_pushfstring(state, "PropertyMap expected, got %s", propertyTypeName(*source).c_str()));
    }
    if (const auto to = typed<PropertyMap>(property)) to->setValuePtr(from->getValuePtr());
}

// Ints are seen as float-typed numbers, alone and in lists.
int readInt(lua_State* state, const Shared& property) {
    const auto p = typed<int>(property);
    if (p) {
        lua_pushnumber(state, static_cast<lua_Number>(copyOf(*p)));
    } else {
        lua_pushnil(state);
    }
    return 1;
}

void writeInt(lua_State* state, const Shared& property) {
    const double given = readOrRefuse(state, [](ScriptArgs& args) { return script_args::number(args, kIntValue); });
    const std::int32_t value = truncatedInt32(state, given, std::string());
    if (const auto p = typed<int>(property)) p->setValue(value);
}

int readIntList(lua_State* state, const Shared& property) {
    const auto p = typed<std::vector<int>>(property);
    const std::vector<int> list = p ? copyOf(*p) : std::vector<int>();
    lua_createtable(state, static_cast<int>(list.size()), 0);
    lua_Integer key = 1;
    for (const int v : list) {
        lua_pushnumber(state, static_cast<lua_Number>(v));
        lua_rawseti(state, -2, key++);
    }
    return 1;
}

void writeIntList(lua_State* state, const Shared& property) {
    const std::vector<int> list = readOrRefuse<LuaTableArgs>(state, [state](LuaTableArgs& args) {
        const std::unique_ptr<TableArgs> table = args.open(kValueArgument);
        StopCheckedWalk walk(state);
        std::vector<int> out;
        for (int key = 1; key <= table->count(); ++key) {
            walk.step();
            out.push_back(truncatedInt32(state, table->checkNumber(key), std::to_string(key)));
        }
        return out;
    });
    if (const auto p = typed<std::vector<int>>(property)) p->setValue(list);
}

int readPose(lua_State* state, const Shared& property) {
    const auto p = typed<Pose3D>(property);
    if (p) {
        pushPose(state, copyOf(*p));
    } else {
        lua_pushnil(state);
    }
    return 1;
}

void writePose(lua_State* state, const Shared& property) {
    const Pose3D pose = readOrRefuse<LuaTableArgs>(
        state, [](LuaTableArgs& args) { return poseFromTable(*args.open(kValueArgument)); });
    if (const auto p = typed<Pose3D>(property)) p->setValue(pose);
}

int readPoseList(lua_State* state, const Shared& property) {
    const auto p = typed<std::vector<Pose3D>>(property);
    const std::vector<Pose3D> list = p ? copyOf(*p) : std::vector<Pose3D>();
    lua_createtable(state, static_cast<int>(list.size()), 0);
    lua_Integer key = 1;
    for (const Pose3D& pose : list) {
        pushPose(state, pose);
        lua_rawseti(state, -2, key++);
    }
    return 1;
}

// The length is read again before every entry, as the length operator
// gives it at that moment. The entries may all be one pose table, a
// reference each to the script, so the copy counts against its budget.
void writePoseList(lua_State* state, const Shared& property) {
    const std::vector<Pose3D> list = readOrRefuse<LuaTableArgs>(state, [state](LuaTableArgs& args) {
        const std::unique_ptr<TableArgs> entries = args.open(kValueArgument);
        CopyBudget budget(args, kValueArgument);
        StopCheckedWalk walk(state);
        std::vector<Pose3D> out;
        for (std::int64_t key = 1; key <= args.checkTable(kValueArgument); ++key) {
            walk.step();
            budget.take(sizeof(Pose3D));
            out.push_back(poseFromTable(*entries->open(static_cast<int>(key))));
        }
        return out;
    });
    if (const auto p = typed<std::vector<Pose3D>>(property)) p->setValue(list);
}

// ---- the table of types ----------------------------------------------------

struct PropertyKind {
    const char* name;
    // property.new: the property with the type's initial value.
    Shared (*make)(const std::string& name);
    // getValue: pushes one result.
    int (*read)(lua_State* state, const Shared& property);
    // setValue: reads the value argument and stores it.
    void (*write)(lua_State* state, const Shared& property);
};

// In the order property.new compares the names.
constexpr PropertyKind kKinds[] = {
    {"PropertyMap", makeMap, readSelf, writeMap},
    {"PropertyList", makeList, readSelf, writeNothing},
    {"String", makeValue<std::string>, readThrough<StringTypeParse>, writeThrough<StringTypeParse>},
    {"Int", makeValue<int>, readInt, writeInt},
    {"Bool", makeValue<bool>, readThrough<BoolTypeParse>, writeThrough<BoolTypeParse>},
    {"Double", makeValue<double>, readThrough<DoubleTypeParse>, writeThrough<DoubleTypeParse>},
    {"StringList", makeValue<std::vector<std::string>>, readThrough<StringListTypeParse>,
     writeThrough<StringListTypeParse>},
    {"DoubleList", makeValue<std::vector<double>>, readThrough<DoubleListTypeParse>,
     writeThrough<DoubleListTypeParse>},
    {"IntList", makeValue<std::vector<int>>, readIntList, writeIntList},
    {"BoolList", makeValue<std::vector<bool>>, readThrough<BoolListTypeParse>, writeThrough<BoolListTypeParse>},
    {"Pose3D", makeValue<Pose3D>, readPose, writePose},
    {"Pose3DList", makeValue<std::vector<Pose3D>>, readPoseList, writePoseList},
};

const PropertyKind* kindNamed(const std::string& name) {
    for (const PropertyKind& kind : kKinds) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

// ---- containers ------------------------------------------------------------

// The receiver's map or list, taken under its lock (which getValuePtr holds
// for the moment of the read); the container guards itself afterwards.
struct Container {
    std::shared_ptr<PropertyMap> map;
    std::shared_ptr<PropertyList> list;
};

Container containerOf(const Shared& property) {
    Container c;
    if (const auto map = typed<PropertyMap>(property)) {
        c.map = map->getValuePtr();
    } else if (const auto list = typed<PropertyList>(property)) {
        c.list = list->getValuePtr();
    } else {
        refuseCall(0, kNotContainer, ScriptFault::Text::Untranslated);
    }
    return c;
}

const luaL_Reg kMethods[] = {
    {"getValue", getValue},       {"setValue", setValue},          {"getProperty", getProperty},
    {"addProperty", addProperty}, {"__gc", auto_property_gc},      {nullptr, nullptr},
};

const luaL_Reg kLibrary[] = {
    {"new", createProperty},
    {nullptr, nullptr},
};

}  // namespace

std::string propertyTypeName(const PropertyBase& property) { return v::common::traitTypeName(property.getType()); }

void writeOutputLine(const std::string& text) { std::cout << text << '\n' << std::flush; }

int openObjectLibrary(lua_State* state, const char* meta, const luaL_Reg* methods, const luaL_Reg* functions) {
    luaL_newmetatable(state, meta);
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    luaL_setfuncs(state, methods, 0);
    compiler::ScriptSandbox::sealMetatable(state, -1);
    lua_pop(state, 1);
    luaL_checkversion(state);
    int count = 0;
    while (functions[count].name != nullptr) ++count;
    lua_createtable(state, 0, count);
    luaL_setfuncs(state, functions, 0);
    return 1;
}

void pushPropertyObject(lua_State* state, std::shared_ptr<PropertyBase> property) {
    void* block = lua_newuserdata(state, sizeof(Shared));
    new (block) Shared(std::move(property));
    luaL_setmetatable(state, kPropertyMeta);
}

std::shared_ptr<PropertyBase> checkPropertyObject(lua_State* state, int position) {
    const auto* slot = static_cast<const Shared*>(luaL_checkudata(state, position, kPropertyMeta));
    // Empty only after its collector ran (a finalizer that kept the object).
    if (!*slot) luaL_argerror(state, position, "Property already collected");
    return *slot;
}

int createProperty(lua_State* state) {
    const std::string type = textArgument(state, kTypeName);
    const std::string name = textArgument(state, kPropertyName);
    const PropertyKind* kind = kindNamed(type);
    if (kind == nullptr) {
        lua_pushvalue(state, 2);
        return 1;
    }
    pushPropertyObject(state, kind->make(name));
    return 1;
}

int getValue(lua_State* state) {
    const Shared property = checkPropertyObject(state, kReceiver);
    const std::string type = propertyTypeName(*property);
    writeOutputLine("type:" + type);
    const PropertyKind* kind = kindNamed(type);
    if (kind == nullptr) {
        lua_pushnil(state);
        return 1;
    }
    return kind->read(state, property);
}

int setValue(lua_State* state) {
    const Shared property = checkPropertyObject(state, kReceiver);
    const std::string type = propertyTypeName(*property);
    writeOutputLine("type:" + type);
    if (const PropertyKind* kind = kindNamed(type)) kind->write(state, property);
    return 0;
}

int getProperty(lua_State* state) {
    const Shared property = checkPropertyObject(state, kReceiver);
    const std::string name = textArgument(state, kPropertyName);
    const Container c = readOrRefuse(state, [&property](ScriptArgs&) { return containerOf(property); });
    const Shared found = c.map ? c.map->findPropertyBase(name) : c.list->findPropertyBase(name);
    if (found) {
        pushPropertyObject(state, found);
    } else {
        lua_pushnil(state);
    }
    return 1;
}

// A map ignores a property it already holds, a list appends it again; the
// container's observers are not told.
int addProperty(lua_State* state) {
    const Shared property = checkPropertyObject(state, kReceiver);
    const Shared child = checkPropertyObject(state, kValueArgument);
    const Container c = readOrRefuse(state, [&property](ScriptArgs&) { return containerOf(property); });
    if (c.map) {
        c.map->add(child);
    } else {
        c.list->add(child);
    }
    return 0;
}

int auto_property_gc(lua_State* state) {
    static_cast<Shared*>(luaL_checkudata(state, 1, kPropertyMeta))->reset();
    return 0;
}

int luaOpenPropertyLib(lua_State* state) { return openObjectLibrary(state, kPropertyMeta, kMethods, kLibrary); }

}  // namespace rc::control
