#include "control/script/ValueTypeParse.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/ValueFactory.h"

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

// ------------------------------------------------------------------ writing values

void writeValue(JsonWriter& w, const std::string& value) { w.String(value.c_str()); }
void writeValue(JsonWriter& w, double value) { writeNumber(w, value); }
void writeValue(JsonWriter& w, int value) { w.Int(value); }
void writeValue(JsonWriter& w, bool value) { w.Bool(value); }

void writeValue(JsonWriter& w, const Pose3D& p) {
    w.StartObject();
    w.Key("x"); writeNumber(w, p.x);
    w.Key("y"); writeNumber(w, p.y);
    w.Key("z"); writeNumber(w, p.z);
    w.Key("rx"); writeNumber(w, p.rx);
    w.Key("ry"); writeNumber(w, p.ry);
    w.Key("rz"); writeNumber(w, p.rz);
    w.EndObject();
}

void writeValue(JsonWriter& w, const Pose2D& p) {
    w.StartObject();
    w.Key("x"); writeNumber(w, p.x);
    w.Key("y"); writeNumber(w, p.y);
    w.Key("theta"); writeNumber(w, p.theta);
    w.EndObject();
}

void writeValue(JsonWriter& w, const Vector2& v) {
    w.StartObject();
    w.Key("x"); writeNumber(w, v.x);
    w.Key("y"); writeNumber(w, v.y);
    w.EndObject();
}

void writeValue(JsonWriter& w, const Vector3& v) {
    w.StartObject();
    w.Key("x"); writeNumber(w, v.x);
    w.Key("y"); writeNumber(w, v.y);
    w.Key("z"); writeNumber(w, v.z);
    w.EndObject();
}

void writeValue(JsonWriter& w, const Vector4& v) {
    w.StartObject();
    w.Key("x"); writeNumber(w, v.x);
    w.Key("y"); writeNumber(w, v.y);
    w.Key("z"); writeNumber(w, v.z);
    w.Key("d"); writeNumber(w, v.d);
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

template <typename E>
void writeValue(JsonWriter& w, const std::vector<E>& list) {
    w.StartArray();
    for (const auto& element : list) {
        writeValue(w, static_cast<const E&>(element));
    }
    w.EndArray();
}

void writeValue(JsonWriter& w, const std::vector<bool>& list) {
    w.StartArray();
    for (bool element : list) {
        w.Bool(element);
    }
    w.EndArray();
}

// ------------------------------------------------------------------ reading values

Read readValue(const rapidjson::Value& v, std::string& out) {
    if (!v.IsString()) return Read::Refuse;
    out = textOf(v);
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, double& out) {
    if (!v.IsNumber()) return Read::Refuse;
    out = v.GetDouble();
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, int& out) {
    if (!v.IsInt()) return Read::Refuse;  // also refuses 5.0 and integers beyond 32 bits
    out = v.GetInt();
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, bool& out) {
    if (!v.IsBool()) return Read::Refuse;
    out = v.GetBool();
    return Read::Ok;
}

// Records: each coordinate from its key, a missing key reads 0.
bool readRecord(const rapidjson::Value& v, Pose3D& out) {
    if (!v.IsObject()) return false;
    out = Pose3D();  // the integers are not part of the JSON form: 0 and 1
    return readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y) && readCoordinate(v, "z", out.z) &&
           readCoordinate(v, "rx", out.rx) && readCoordinate(v, "ry", out.ry) && readCoordinate(v, "rz", out.rz);
}

bool readRecord(const rapidjson::Value& v, Pose2D& out) {
    if (!v.IsObject()) return false;
    return readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y) && readCoordinate(v, "theta", out.theta);
}

bool readRecord(const rapidjson::Value& v, Vector2& out) {
    if (!v.IsObject()) return false;
    return readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y);
}

bool readRecord(const rapidjson::Value& v, Vector3& out) {
    if (!v.IsObject()) return false;
    return readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y) && readCoordinate(v, "z", out.z);
}

bool readRecord(const rapidjson::Value& v, Vector4& out) {
    if (!v.IsObject()) return false;
    return readCoordinate(v, "x", out.x) && readCoordinate(v, "y", out.y) && readCoordinate(v, "z", out.z) &&
           readCoordinate(v, "d", out.d);
}

Read readValue(const rapidjson::Value& v, Pose3D& out) { return readRecord(v, out) ? Read::Ok : Read::Refuse; }
Read readValue(const rapidjson::Value& v, Pose2D& out) { return readRecord(v, out) ? Read::Ok : Read::Refuse; }
Read readValue(const rapidjson::Value& v, Vector2& out) { return readRecord(v, out) ? Read::Ok : Read::Refuse; }
Read readValue(const rapidjson::Value& v, Vector3& out) { return readRecord(v, out) ? Read::Ok : Read::Refuse; }
Read readValue(const rapidjson::Value& v, Vector4& out) { return readRecord(v, out) ? Read::Ok : Read::Refuse; }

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

Read readValue(const rapidjson::Value& v, std::vector<std::string>& out) {
    if (!v.IsArray()) return Read::Refuse;
    out.clear();
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        if (!element.IsString()) return Read::Refuse;
        out.push_back(textOf(element));
    }
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, std::vector<double>& out) {
    if (!v.IsArray()) return Read::Refuse;
    out.clear();
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        double number = 0.0;
        if (!readNumber(element, number)) return Read::Refuse;
        out.push_back(number);
    }
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, std::vector<int>& out) {
    if (!v.IsArray()) return Read::Refuse;
    out.clear();
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        if (!element.IsInt()) return Read::Refuse;
        out.push_back(element.GetInt());
    }
    return Read::Ok;
}

// Only JSON true is true; every other element is false.
Read readValue(const rapidjson::Value& v, std::vector<bool>& out) {
    if (!v.IsArray()) return Read::Refuse;
    out.clear();
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        out.push_back(element.IsTrue());
    }
    return Read::Ok;
}

// Record lists: a "value" that is not an array leaves the list empty; an
// element that is not a proper record refuses the whole property.
template <typename R>
Read readRecordList(const rapidjson::Value& v, std::vector<R>& out) {
    out.clear();
    if (!v.IsArray()) return Read::KeepDefault;
    out.reserve(v.Size());
    for (const auto& element : v.GetArray()) {
        R record{};
        if (!readRecord(element, record)) return Read::Refuse;
        out.push_back(record);
    }
    return Read::Ok;
}

Read readValue(const rapidjson::Value& v, std::vector<Pose3D>& out) { return readRecordList(v, out); }
Read readValue(const rapidjson::Value& v, std::vector<Pose2D>& out) { return readRecordList(v, out); }
Read readValue(const rapidjson::Value& v, std::vector<Vector2>& out) { return readRecordList(v, out); }
Read readValue(const rapidjson::Value& v, std::vector<Vector3>& out) { return readRecordList(v, out); }
Read readValue(const rapidjson::Value& v, std::vector<Vector4>& out) { return readRecordList(v, out); }

template <typename T>
constexpr bool kNullIsPresent = std::is_same<T, RPY>::value;

template <typename T>
T copyUnderLock(const Property<T>& property) {
    std::lock_guard<const PropertyBase> guard(property);
    return property.getValue();
}

}  // namespace

// ------------------------------------------------------------------ BasicTypeParse<T>

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::propertyFromDom(const std::string& name,
                                                                 const rapidjson::Value& value) {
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

template <typename T>
void BasicTypeParse<T>::propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool keyed,
                                      bool /*passOn*/) {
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

template <typename T>
std::shared_ptr<PropertyBase> BasicTypeParse<T>::createObject() {
    return std::make_shared<Property<T>>("", "", std::make_shared<T>());
}

template <typename T>
void BasicTypeParse<T>::moveValue(std::shared_ptr<PropertyBase> target, std::shared_ptr<PropertyBase> source) {
    auto to = std::dynamic_pointer_cast<Property<T>>(target);
    auto from = std::dynamic_pointer_cast<Property<T>>(source);
    if (!to || !from) {
        return;
    }
    const T value = copyUnderLock(*from);
    to->setValue(value);
}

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

// ------------------------------------------------------------------ containers

namespace {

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

}  // namespace

std::shared_ptr<PropertyBase> PropertyMapTypeParse::propertyFromDom(const std::string& name,
                                                                    const rapidjson::Value& value) {
    NestingGuard nesting;
    const std::string description = requireDescription(name, value);
    auto map = std::make_shared<PropertyMap>(name);
    auto property = std::make_shared<Property<PropertyMap>>(name, description, map);
    parseMetaAndUUID(property, value);

    auto entries = value.FindMember("value");
    if (entries == value.MemberEnd() || !entries->value.IsObject()) {
        return nullptr;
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
            map->add(entry);
        }
    }
    return property;
}

void PropertyMapTypeParse::propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool keyed,
                                         bool passOn) {
    auto typed = std::dynamic_pointer_cast<Property<PropertyMap>>(property);
    if (!typed) {
        return;
    }
    NestingGuard nesting;
    const auto entries = snapshot(*typed);
    propertyToHead(property, writer, keyed);
    writer.Key("value");
    writer.StartObject();
    for (const auto& entry : entries) {
        if (!entry) continue;
        if (auto parser = parserOf(*entry)) {
            parser->propertyToDom(entry, writer, true, passOn);
        }
    }
    writer.EndObject();
    handleMetaTable(property, writer);
    writer.EndObject();
}

std::shared_ptr<PropertyBase> PropertyMapTypeParse::createObject() {
    return std::make_shared<Property<PropertyMap>>("", "", std::make_shared<PropertyMap>());
}

void PropertyMapTypeParse::moveValue(std::shared_ptr<PropertyBase> /*target*/,
                                     std::shared_ptr<PropertyBase> /*source*/) {}

std::shared_ptr<PropertyBase> PropertyListTypeParse::propertyFromDom(const std::string& name,
                                                                     const rapidjson::Value& value) {
    NestingGuard nesting;
    const std::string description = requireDescription(name, value);
    auto list = std::make_shared<PropertyList>();
    auto property = std::make_shared<Property<PropertyList>>(name, description, list);
    parseMetaAndUUID(property, value);

    auto elements = value.FindMember("value");
    if (elements == value.MemberEnd() || elements->value.IsNull()) {
        return property;
    }
    if (!elements->value.IsArray()) {
        return nullptr;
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
            list->add(entry);
        }
    }
    return property;
}

void PropertyListTypeParse::propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool keyed,
                                          bool passOn) {
    auto typed = std::dynamic_pointer_cast<Property<PropertyList>>(property);
    if (!typed) {
        return;
    }
    NestingGuard nesting;
    const auto entries = snapshot(*typed);
    propertyToHead(property, writer, keyed);
    writer.Key("value");
    writer.StartArray();
    for (const auto& entry : entries) {
        if (!entry) continue;
        if (auto parser = parserOf(*entry)) {
            parser->propertyToDom(entry, writer, false, passOn);
        }
    }
    writer.EndArray();
    handleMetaTable(property, writer);
    writer.EndObject();
}

std::shared_ptr<PropertyBase> PropertyListTypeParse::createObject() {
    return std::make_shared<Property<PropertyList>>("", "", std::make_shared<PropertyList>());
}

void PropertyListTypeParse::moveValue(std::shared_ptr<PropertyBase> /*target*/,
                                      std::shared_ptr<PropertyBase> /*source*/) {}

}  // namespace control
}  // namespace rc
