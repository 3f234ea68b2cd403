#pragma once
// Helpers for the value-parser tests: the start-up registration (once per
// process), writing a property through the parser of its type and reading a
// JSON text back.
#include <memory>
#include <mutex>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/Property.h"
#include "common/ValueFactory.h"
#include "control/script/PropertyInit.h"
#include "control/script/ValueTypeParse.h"

namespace brix::test {

inline void registerPropertyTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { rc::control::registerPropertyTypes(); });
}

inline std::shared_ptr<v::common::ValueTypeParseBase> parser(const std::string& typeName) {
    return v::common::ValueFactory::getValueTypeParse(typeName);
}

// The property's object as the parser of its registered type writes it; in
// keyed form it is wrapped into an enclosing object, as a caller would.
inline std::string toJson(const std::shared_ptr<v::common::PropertyBase>& property, bool keyed = false) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (keyed) writer.StartObject();
    parser(v::common::traitTypeName(property->getType()))->propertyToDom(property, writer, keyed, false);
    if (keyed) writer.EndObject();
    return buffer.GetString();
}

// Reads a JSON text with the parser registered under typeName. Full-precision
// parsing: rapidjson's default number parsing may miss a double by one unit
// in the last place.
inline std::shared_ptr<v::common::PropertyBase> fromJson(const std::string& typeName, const std::string& name,
                                                         const std::string& json) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
    return parser(typeName)->propertyFromDom(name, doc);
}

// The generated "uuid" of every "meta" member replaced by a fixed marker.
inline std::string maskMetaUUIDs(std::string json) {
    const std::string head = R"("meta":{"description":"","uuid":")";
    for (auto pos = json.find(head); pos != std::string::npos; pos = json.find(head, pos + 1)) {
        const auto start = pos + head.size();
        if (json.size() > start + 36 && json[start + 36] == '"') json.replace(start, 36, "*");
    }
    return json;
}

template <typename T>
std::shared_ptr<v::common::Property<T>> as(const std::shared_ptr<v::common::PropertyBase>& p) {
    return std::dynamic_pointer_cast<v::common::Property<T>>(p);
}

}  // namespace brix::test
