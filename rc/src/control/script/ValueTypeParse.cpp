#include "control/script/ValueTypeParse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <lua.hpp>

#include "common/ValueFactory.h"
#include "control/script/CopyAllowance.h"

namespace rc {
namespace control {

using v::common::JsonWriter;
using v::common::Pose2D;
using v::common::Pose3D;
using v::common::Property;
using v::common::PropertyBase;
using v::common::PropertyList;
using v::common::PropertyMap;
using v::common::RPY;
using v::common::ValueFactory;
using v::common::ValueTypeParseBase;
using Vector2 = v::common::Vector<double, 2>;
using Vector3 = v::common::Vector<double, 3>;
using Vector4 = v::common::Vector<double, 4>;

namespace {

// ------------------------------------------------------------------ helpers

std::string textOf(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The required "description" of a property object. Anything that is not an
// object with a string "description" cannot be a property.
std::string requireDescription(const std::string& name, const rapidjson::Value& value) {
    if (!value.IsObject()) {
        throw std::logic_error("property \"" + name + "\" is not a JSON object");
    }
    auto it = value.FindMember("description");
    if (it == value.MemberEnd() || !it->value.IsString()) {
        throw std::logic_error("property \"" + name + "\" has no string \"description\"");
    }
    return textOf(it->value);
}

// A string member that a container needs to read its entries.
std::string requireString(const rapidjson::Value& object, const char* key, const std::string& where) {
    if (object.IsObject()) {
        auto it = object.FindMember(key);
        if (it != object.MemberEnd() && it->value.IsString()) {
            return textOf(it->value);
        }
    }
    throw std::logic_error(where + " has no string \"" + key + "\"");
}

// Counts the container levels of the current conversion on this thread, so a
// document nested beyond reason (or a map that holds itself) is refused
// instead of overflowing the stack.
class NestingGuard {
public:
    NestingGuard() {
        if (depth() >= kMaxPropertyNesting) {
            throw std::length_error("property containers nested deeper than " +
                                    std::to_string(kMaxPropertyNesting) + " levels");
        }
        ++depth();
    }
    ~NestingGuard() { --depth(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static int& depth() {
        thread_local int level = 0;
        return level;
    }
};

// JSON has no form for NaN and infinities; they are written as null, which
// reads back as "no number".
void writeNumber(JsonWriter& writer, double number) {
    if (std::isfinite(number)) {
        writer.Double(number);
    } else {
        writer.Null();
    }
}

enum class Read { Ok, Refuse, KeepDefault };

// A number where a list element or a record coordinate stands: null (what a
// NaN was written as) reads as NaN; anything else that is not a number is refused.
bool readNumber(const rapidjson::Value& value, double& out) {
    if (value.IsNumber()) {
        out = value.GetDouble();
        return true;
    }
    if (value.IsNull()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// A record coordinate: a missing key reads 0.
bool readCoordinate(const rapidjson::Value& object, const char* key, double& out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) {
        out = 0.0;
        return true;
    }
    return readNumber(it->value, out);
}

bool readInteger(const rapidjson::Value& object, const char* key, std::int32_t& out) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) {
        out = 0;
        return true;
    }
    if (!it->value.IsInt()) {
        return false;
    }
    out = it->value.GetInt();
    return true;
}

// ------------------------------------------------------------------ record forms

// The records that are objects of numbers only: their keys in the order
// written, each with the coordinate it stands for. Types without an entry
// here are not such records.
template <typename R>
struct Coordinate {
    const char* key;
    double R::*member;
};

template <typename R>
struct RecordForm {};

template <>
struct RecordForm<Pose3D> {
    static constexpr Coordinate<Pose3D> keys[] = {{"x", &Pose3D::x},   {"y", &Pose3D::y},   {"z", &Pose3D::z},
                                                  {"rx", &Pose3D::rx}, {"ry", &Pose3D::ry}, {"rz", &Pose3D::rz}};
};

template <>
struct RecordForm<Pose2D> {
    static constexpr Coordinate<Pose2D> keys[] = {{"x", &Pose2D::x}, {"y", &Pose2D::y}, {"theta", &Pose2D::theta}};
};

template <>
struct RecordForm<Vector2> {
    static constexpr Coordinate<Vector2> keys[] = {{"x", &Vector2::x}, {"y", &Vector2::y}};
};

template <>
struct RecordForm<Vector3> {
    static constexpr Coordinate<Vector3> keys[] = {{"x", &Vector3::x}, {"y", &Vector3::y}, {"z", &Vector3::z}};
};

template <>
struct RecordForm<Vector4> {
    static constexpr Coordinate<Vector4> keys[] = {
        {"x", &Vector4::x}, {"y", &Vector4::y}, {"z", &Vector4::z}, {"d", &Vector4::d}};
};

template <typename R>
using IfRecord = decltype(RecordForm<R>::keys);

template <typename R, typename = void>
struct IsRecord : std::false_type {};
template <typename R>
struct IsRecord<R, std::void_t<IfRecord<R>>> : std::true_type {};

// ------------------------------------------------------------------ writing values

void writeValue(JsonWriter& w, const std::string& value) { v::common::writeText(w, value); }
void writeValue(JsonWriter& w, double value) { writeNumber(w, value); }
void writeValue(JsonWriter& w, int value) { w.Int(value); }
void writeValue(JsonWriter& w, bool value) { w.Bool(value); }

template <typename R, typename = IfRecord<R>>
void writeValue(JsonWriter& w, const R& record) {
    w.StartObject();
    for (const auto& coordinate : RecordForm<R>::keys) {
        w.Key(coordinate.key);
        writeNumber(w, record.*coordinate.member);
    }
    w.EndObject();
}

void writeValue(JsonWriter& w, const RPY& r) {
    w.StartObject();
    w.Key("type"); w.Int(r.type);
    w.Key("r_type"); w.Int(r.r_type);
    w.Key("x"); writeNumber(w, r.x);
    w.Key("y"); writeNumber(w, r.y);
    w.Key("z"); writeNumber(w, r.z);
    w.EndObject();
}

// vector<bool> hands out its elements by value; the cast binds them all the same.
template <typename E>
void writeValue(JsonWriter& w, const std::vector<E>& list) {
    w.StartArray();
    for (const auto& element : list) {
        writeValue(w, static_cast<const E&>(element));
    }
    w.EndArray();
}

// ------------------------------------------------------------------ reading values

// A string or an integer reads the same alone and as a list element.
bool readElement(const rapidjson::Value& v, std::string& out) {
    if (!v.IsString()) return false;
    out = textOf(v);
    return true;
}

bool readElement(const rapidjson::Value& v, int& out) {
    if (!v.IsInt()) return false;  // also refuses 5.0 and integers beyond 32 bits
    out = v.GetInt();
    return true;
}

bool readElement(const rapidjson::Value& v, double& out) { return readNumber(v, out); }

// Only JSON true is true; every other element is false.
bool readElement(const rapidjson::Value& v, bool& out) {
    out = v.IsTrue();
    return true;
}

// Records: each coordinate from its key, a missing key reads 0. Whatever the
// JSON form leaves out keeps the record's default (a Pose3D's integers 0 and 1).
template <typename R, typename = IfRecord<R>>
bool readElement(const rapidjson::Value& v, R& out) {
    if (!v.IsObject()) return false;
    out = R();
    for (const auto& coordinate : RecordForm<R>::keys) {
        if (!readCoordinate(v, coordinate.key, out.*coordinate.member)) return false;
    }
    return true;
}

Read readValue(const rapidjson::Value& v, std::string& out) { return readElement(v, out) ? Read::Ok : Read::Refuse; }
Read readValue(const rapidjson::Value& v, int& out) { return readElement(v, out) ? Read::Ok : Read::Refuse; }

template <typename R, typename = IfRecord<R>>
Read readValue(const rapidjson::Value& v, R& out) {
    return readElement(v, out) ? Read::Ok : Read::Refuse;
}

Read readValue(const rapidjson::Value& v, double& out) {
    if (!v.IsNumber()) return Read::Refuse;
    out = v.GetDouble();
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, bool& out) {
    if (!v.IsBool()) return Read::Refuse;
    out = v.GetBool();
    return Read::Ok;
}

// An RPY "value" of null counts as an object with every key missing, so its
// integers read 0 as well.
Read readValue(const rapidjson::Value& v, RPY& out) {
    out = RPY();
    if (v.IsNull()) {
        out.type = 0;
        out.r_type = 0;
        return Read::Ok;
    }
    if (!v.IsObject()) return Read::Refuse;
    const bool ok = readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y) &&
                    readCoordinate(v, "z", out.z) && readInteger(v, "type", out.type) &&
                    readInteger(v, "r_type", out.r_type);
    return ok ? Read::Ok : Read::Refuse;
}

// An element that does not read refuses the whole property. A record list
// whose "value" is not an array stays empty; any other list refuses it.
template <typename E>
Read readValue(const rapidjson::Value& v, std::vector<E>& out) {
    out.clear();
    if (!v.IsArray()) return IsRecord<E>::value ? Read::KeepDefault : Read::Refuse;
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        E item{};
        if (!readElement(element, item)) return Read::Refuse;
        out.push_back(item);
    }
    return Read::Ok;
}

template <typename T>
constexpr bool kNullIsPresent = std::is_same<T, RPY>::value;

template <typename T>
constexpr bool kIsContainer = std::is_same<T, PropertyMap>::value || std::is_same<T, PropertyList>::value;

template <typename T>
T copyUnderLock(const Property<T>& property) {
    std::lock_guard<const PropertyBase> guard(property);
    return property.getValue();
}

// ------------------------------------------------------------------ containers

// The parser of an entry's own type; empty when the type has no parser.
std::shared_ptr<ValueTypeParseBase> parserOf(const PropertyBase& entry) {
    return ValueFactory::getValueTypeParse(v::common::traitTypeName(entry.getType()));
}

// The entries as they are now, taken under the property's and the container's
// locks; they are written afterwards, each under its own lock.
template <typename Container>
std::vector<std::shared_ptr<PropertyBase>> snapshot(const Property<Container>& property) {
    std::lock_guard<const PropertyBase> guard(property);
    std::shared_ptr<Container> container = property.getValuePtr();
    std::lock_guard<const Container> containerGuard(*container);
    std::vector<std::shared_ptr<PropertyBase>> entries;
    entries.reserve(container->size());
    for (const auto& entry : container->getProperties()) {
        entries.push_back(entry);
    }
    return entries;
}

// Reads a map's "value" object into the map: each member that is an object
// is an entry under its key. False when there is no such object.
bool readEntries(const std::string& name, const rapidjson::Value& value, PropertyMap& map) {
    auto entries = value.FindMember("value");
    if (entries == value.MemberEnd() || !entries->value.IsObject()) {
        return false;
    }
    for (const auto& member : entries->value.GetObject()) {
        if (!member.value.IsObject()) {
            continue;
        }
        const std::string key = textOf(member.name);
        const std::string type = requireString(member.value, "type", "entry \"" + key + "\" of \"" + name + "\"");
        std::shared_ptr<ValueTypeParseBase> parser = ValueFactory::getValueTypeParse(type);
        if (!parser) {
            continue;
        }
        std::shared_ptr<PropertyBase> entry = parser->propertyFromDom(key, member.value);
        if (entry) {
            map.add(entry);
        }
    }
    return true;
}

// Reads a list's "value" array into the list, each element named by its own
// "name". A missing or null "value" is an empty list; false for any other
// value that is not an array.
bool readEntries(const std::string& name, const rapidjson::Value& value, PropertyList& list) {
    auto elements = value.FindMember("value");
    if (elements == value.MemberEnd() || elements->value.IsNull()) {
        return true;
    }
    if (!elements->value.IsArray()) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& element : elements->value.GetArray()) {
        const std::string where = "element " + std::to_string(index++) + " of \"" + name + "\"";
        const std::string type = requireString(element, "type", where);
        std::shared_ptr<ValueTypeParseBase> parser = ValueFactory::getValueTypeParse(type);
        if (!parser) {
            continue;
        }
        const std::string entryName = requireString(element, "name", where);
        std::shared_ptr<PropertyBase> entry = parser->propertyFromDom(entryName, element);
        if (entry) {
            list.add(entry);
        }
    }
    return true;
}

template <typename Container>
std::shared_ptr<PropertyBase> containerFromDom(ValueTypeParseBase& parser, const std::string& name,
                                               const rapidjson::Value& value) {
    NestingGuard nesting;
    const std::string description = requireDescription(name, value);
    std::shared_ptr<Container> container;
    if constexpr (std::is_same<Container, PropertyMap>::value) {
        container = std::make_shared<PropertyMap>(name);  // a map carries its holder's name
    } else {
        container = std::make_shared<Container>();
    }
    auto property = std::make_shared<Property<Container>>(name, description, container);
    parser.parseMetaAndUUID(property, value);
    if (!readEntries(name, value, *container)) {
        return nullptr;
    }
    return property;
}

// A map writes its entries keyed by name inside an object, a list writes
// them with their "name" inside an array. Each entry is written by the
// parser of its own type; an entry whose type has none is left out.
template <typename Container>
void containerToDom(ValueTypeParseBase& parser, const std::shared_ptr<PropertyBase>& property, JsonWriter& writer,
                    bool keyed, bool passOn) {
    constexpr bool kIsMap = std::is_same<Container, PropertyMap>::value;
    auto typed = std::dynamic_pointer_cast<Property<Container>>(property);
    if (!typed) {
        return;
    }
    NestingGuard nesting;
    const auto entries = snapshot(*typed);
    parser.propertyToHead(property, writer, keyed);
    writer.Key("value");
    if (kIsMap) {
        writer.StartObject();
    } else {
        writer.StartArray();
    }
    for (const auto& entry : entries) {
        if (!entry) continue;
        if (auto entryParser = parserOf(*entry)) {
            entryParser->propertyToDom(entry, writer, kIsMap, passOn);
        }
    }
    if (kIsMap) {
        writer.EndObject();
    } else {
        writer.EndArray();
    }
    parser.handleMetaTable(property, writer);
    writer.EndObject();
}


// ------------------------------------------------------------------ script forms

// The records a script sees as userdata blocks holding one copy each.
template <typename T>
constexpr bool kIsScriptRecord = IsRecord<T>::value || std::is_same<T, RPY>::value;

template <typename T>
struct ListElement {
    using type = void;
};
template <typename E>
struct ListElement<std::vector<E>> {
    using type = E;
};

// The five list types whose elements are records.
template <typename T>
constexpr bool kIsRecordList = kIsScriptRecord<typename ListElement<T>::type>;

static_assert(std::is_trivially_copyable<Pose3D>::value && std::is_trivially_copyable<RPY>::value &&
                  std::is_trivially_copyable<Pose2D>::value && std::is_trivially_copyable<Vector4>::value,
              "records are copied into and out of userdata blocks bytewise");

lua_State* scriptStateOf(void* state) { return static_cast<lua_State*>(state); }

// The name the type registry gives the record type; its metatable is the
// script registry's entry under that name.
template <typename R>
std::string recordTypeName() {
    return v::common::traitTypeName(v::common::traitPropertyType<R>());
}

void pushScriptValue(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }
void pushScriptValue(lua_State* L, double value) { lua_pushnumber(L, value); }
void pushScriptValue(lua_State* L, int value) { lua_pushinteger(L, static_cast<lua_Integer>(value)); }
void pushScriptValue(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }

// A full userdata with a copy of the record. Without a registry entry under
// the type's name the metatable set is nil, which leaves it without one.
template <typename R, std::enable_if_t<kIsScriptRecord<R>, int> = 0>
void pushScriptValue(lua_State* L, const R& record) {
    void* block = lua_newuserdata(L, sizeof(R));
    std::memcpy(block, &record, sizeof(R));
    const std::string name = recordTypeName<R>();
    luaL_getmetatable(L, name.c_str());
    lua_setmetatable(L, -2);
}

// A new table with the elements at the keys 1..n.
template <typename E>
void pushScriptValue(lua_State* L, const std::vector<E>& list) {
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(list.size(), std::numeric_limits<int>::max())), 0);
    lua_Integer key = 1;
    for (const auto& element : list) {
        pushScriptValue(L, static_cast<const E&>(element));
        lua_rawseti(L, -2, key++);
    }
}

// What one read of a script value has spent of its bounds.
struct ScriptRead {
    CopyAllowance copy;
    const std::function<void()>& step;
};

// Where a script value is read: the argument slot that an error names, the
// stack index the value stands at (the slot itself or an element pushed on
// top of the stack), for an element its key, and the read it belongs to.
struct ScriptSlot {
    lua_State* L;
    int slot;
    int at;
    lua_Integer element;  // 0: the slot itself
    ScriptRead& read;
};

[[noreturn]] void raiseArgumentError(const ScriptSlot& s, const char* message) {
    luaL_argerror(s.L, s.slot, message);
    std::abort();  // not reached: the argument error unwinds into the running script
}

// Worded as the auxiliary library's own type checks, with the element named.
[[noreturn]] void refuseKind(const ScriptSlot& s, const char* expected) {
    const char* got = luaL_typename(s.L, s.at);
    raiseArgumentError(s, s.element == 0
                              ? lua_pushfstring(s.L, "%s expected, got %s", expected, got)
                              : lua_pushfstring(s.L, "%s expected at element %I, got %s", expected,
                                                static_cast<LUAI_UACINT>(s.element), got));
}

[[noreturn]] void refuseValue(const ScriptSlot& s, const char* reason) {
    raiseArgumentError(s, s.element == 0 ? lua_pushstring(s.L, reason)
                                         : lua_pushfstring(s.L, "%s at element %I", reason,
                                                           static_cast<LUAI_UACINT>(s.element)));
}

void requireKind(const ScriptSlot& s, int kind) {
    if (lua_type(s.L, s.at) != kind) {
        refuseKind(s, lua_typename(s.L, kind));
    }
}

// Raises the argument error once `bytes` more would pass the read's copy
// allowance; named for the value as a whole, as the other copies' refusals.
void takeCopy(const ScriptSlot& s, std::size_t bytes) {
    if (s.read.copy.take(bytes)) return;
    raiseArgumentError(s, lua_pushfstring(s.L, kCopyRefusal, static_cast<lua_Integer>(s.read.copy.limit())));
}

void readScriptValue(const ScriptSlot& s, std::string& out) {
    requireKind(s, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(s.L, s.at, &length);
    takeCopy(s, length);
    out.assign(text, length);
}

void readScriptValue(const ScriptSlot& s, double& out) {
    requireKind(s, LUA_TNUMBER);
    out = static_cast<double>(lua_tonumber(s.L, s.at));
}

// Only an exact 32-bit integer is an Int: a fraction or a value beyond 32
// bits would otherwise become some other number without a word.
void readScriptValue(const ScriptSlot& s, int& out) {
    requireKind(s, LUA_TNUMBER);
    int exact = 0;
    const lua_Integer number = lua_tointegerx(s.L, s.at, &exact);
    if (!exact) {
        refuseValue(s, "number has no integer representation");
    }
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        refuseValue(s, "number out of the 32-bit integer range");
    }
    out = static_cast<int>(number);
}

void readScriptValue(const ScriptSlot& s, bool& out) {
    requireKind(s, LUA_TBOOLEAN);
    out = lua_toboolean(s.L, s.at) != 0;
}

// A userdata under the record type's metatable. A block smaller than the
// record (made elsewhere under the same metatable) is refused rather than
// read past its end.
template <typename R, std::enable_if_t<kIsScriptRecord<R>, int> = 0>
void readScriptValue(const ScriptSlot& s, R& out) {
    const std::string name = recordTypeName<R>();
    const void* block = luaL_testudata(s.L, s.at, name.c_str());
    if (block == nullptr) {
        refuseKind(s, name.c_str());
    }
    if (lua_rawlen(s.L, s.at) < sizeof(R)) {
        refuseValue(s, lua_pushfstring(s.L, "%s userdata too small", name.c_str()));
    }
    std::memcpy(&out, block, sizeof(R));
}

// A table read up to its length as the length operator gives it (a __len
// metamethod counts); each element is taken raw and checked as a single
// value would be. Keys beyond the length and other keys are ignored. A
// length claimed beyond the elements ends at the first missing one (nil is
// no element), and every element's place in the list counts against the
// copy allowance before it is read, so the length never sizes the walk.
template <typename E>
void readScriptValue(const ScriptSlot& s, std::vector<E>& out) {
    requireKind(s, LUA_TTABLE);
    const lua_Integer length = luaL_len(s.L, s.at);
    out.clear();
    for (lua_Integer key = 1; key <= length; ++key) {
        if (s.read.step) s.read.step();
        takeCopy(s, sizeof(E));
        lua_rawgeti(s.L, s.at, key);
        E element{};
        readScriptValue(ScriptSlot{s.L, s.slot, lua_gettop(s.L), key, s.read}, element);
        out.push_back(std::move(element));
        lua_pop(s.L, 1);
    }
}

// A new property as the script operations make it: no name, no description.
template <typename T>
std::shared_ptr<PropertyBase> newScriptProperty(T value) {
    return std::make_shared<Property<T>>("", "", std::make_shared<T>(std::move(value)));
}

template <typename T>
std::shared_ptr<PropertyBase> readScriptProperty(void* state, int index, const ScriptValueBounds& bounds) {
    lua_State* L = scriptStateOf(state);
    const int slot = lua_absindex(L, index);
    ScriptRead read{CopyAllowance(bounds.copyLimit), bounds.step};
    T value{};
    readScriptValue(ScriptSlot{L, slot, slot, 0, read}, value);
    return newScriptProperty(std::move(value));
}

}  // namespace

// ------------------------------------------------------------------ BasicTypeParse<T>

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::propertyFromDom(const std::string& name,
                                                                 const rapidjson::Value& value) {
    if constexpr (kIsContainer<T>) {
        return containerFromDom<T>(*this, name, value);
    } else {
        const std::string description = requireDescription(name, value);
        auto property = std::make_shared<Property<T>>(name, description, T());
        parseMetaAndUUID(property, value);

        auto it = value.FindMember("value");
        if (it == value.MemberEnd() || (it->value.IsNull() && !kNullIsPresent<T>)) {
            return property;
        }
        T read{};
        switch (readValue(it->value, read)) {
            case Read::Refuse:
                return nullptr;
            case Read::KeepDefault:
                return property;
            case Read::Ok:
                break;
        }
        property->setValue(read);
        return property;
    }
}

template <typename T>
void BasicTypeParse<T>::propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool keyed,
                                      [[maybe_unused]] bool passOn) {
    if constexpr (kIsContainer<T>) {
        containerToDom<T>(*this, property, writer, keyed, passOn);
    } else {
        auto typed = std::dynamic_pointer_cast<Property<T>>(property);
        if (!typed) {
            return;  // not a property of this type: left out, like a type without a parser
        }
        const T value = copyUnderLock(*typed);
        propertyToHead(property, writer, keyed);
        writer.Key("value");
        writeValue(writer, value);
        handleMetaTable(property, writer);
        writer.EndObject();
    }
}

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::createObject() {
    return std::make_shared<Property<T>>("", "", std::make_shared<T>());
}

template <typename T>
void BasicTypeParse<T>::moveValue([[maybe_unused]] std::shared_ptr<PropertyBase> target,
                                  [[maybe_unused]] std::shared_ptr<PropertyBase> source) {
    // Containers change through their own operations: nothing to move.
    if constexpr (!kIsContainer<T>) {
        auto to = std::dynamic_pointer_cast<Property<T>>(target);
        auto from = std::dynamic_pointer_cast<Property<T>>(source);
        if (!to || !from) {
            return;
        }
        const T value = copyUnderLock(*from);
        to->setValue(value);
    }
}

template <typename T>
int BasicTypeParse<T>::toLuaMemory(void* state, std::shared_ptr<PropertyBase> property) {
    if constexpr (kIsContainer<T>) {
        return ValueTypeParseBase::toLuaMemory(state, property);
    } else {
        auto typed = std::dynamic_pointer_cast<Property<T>>(property);
        if (!typed) {
            return 0;
        }
        lua_State* L = scriptStateOf(state);
        luaL_checkstack(L, 3, "property value");
        if constexpr (kIsRecordList<T>) {
            moveUserDataList<typename ListElement<T>::type>(state, property);
        } else {
            pushScriptValue(L, copyUnderLock(*typed));
        }
        return 1;
    }
}

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::fromLuaMemory(void* state, int index) {
    return fromLuaMemory(state, index, ScriptValueBounds{});
}

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::fromLuaMemory(void* state, int index,
                                                                [[maybe_unused]] const ScriptValueBounds& bounds) {
    if constexpr (kIsContainer<T>) {
        return ValueTypeParseBase::fromLuaMemory(state, index);
    } else if constexpr (kIsRecordList<T>) {
        return fromLuaUserDataList<typename ListElement<T>::type>(state, index, bounds);
    } else {
        return readScriptProperty<T>(state, index, bounds);
    }
}

template <typename T>
void moveUserDataList(void* state, const std::shared_ptr<PropertyBase>& property) {
    lua_State* L = scriptStateOf(state);
    std::vector<T> list;
    if (auto typed = std::dynamic_pointer_cast<Property<std::vector<T>>>(property)) {
        list = copyUnderLock(*typed);
    }
    pushScriptValue(L, list);
}

template <typename T>
std::shared_ptr<PropertyBase> fromLuaUserDataList(void* state, int index, const ScriptValueBounds& bounds) {
    return readScriptProperty<std::vector<T>>(state, index, bounds);
}

template void moveUserDataList<Pose3D>(void*, const std::shared_ptr<PropertyBase>&);
template void moveUserDataList<Pose2D>(void*, const std::shared_ptr<PropertyBase>&);
template void moveUserDataList<Vector2>(void*, const std::shared_ptr<PropertyBase>&);
template void moveUserDataList<Vector3>(void*, const std::shared_ptr<PropertyBase>&);
template void moveUserDataList<Vector4>(void*, const std::shared_ptr<PropertyBase>&);
template std::shared_ptr<PropertyBase> fromLuaUserDataList<Pose3D>(void*, int, const ScriptValueBounds&);
template std::shared_ptr<PropertyBase> fromLuaUserDataList<Pose2D>(void*, int, const ScriptValueBounds&);
template std::shared_ptr<PropertyBase> fromLuaUserDataList<Vector2>(void*, int, const ScriptValueBounds&);
template std::shared_ptr<PropertyBase> fromLuaUserDataList<Vector3>(void*, int, const ScriptValueBounds&);
template std::shared_ptr<PropertyBase> fromLuaUserDataList<Vector4>(void*, int, const ScriptValueBounds&);

template class BasicTypeParse<PropertyMap>;
template class BasicTypeParse<PropertyList>;
template class BasicTypeParse<std::string>;
template class BasicTypeParse<std::vector<std::string>>;
template class BasicTypeParse<double>;
template class BasicTypeParse<std::vector<double>>;
template class BasicTypeParse<int>;
template class BasicTypeParse<std::vector<int>>;
template class BasicTypeParse<bool>;
template class BasicTypeParse<std::vector<bool>>;
template class BasicTypeParse<Pose3D>;
template class BasicTypeParse<std::vector<Pose3D>>;
template class BasicTypeParse<Pose2D>;
template class BasicTypeParse<std::vector<Pose2D>>;
template class BasicTypeParse<Vector3>;
template class BasicTypeParse<Vector2>;
template class BasicTypeParse<Vector4>;
template class BasicTypeParse<std::vector<Vector3>>;
template class BasicTypeParse<std::vector<Vector2>>;
template class BasicTypeParse<std::vector<Vector4>>;
template class BasicTypeParse<RPY>;

}  // namespace control
}  // namespace rc
