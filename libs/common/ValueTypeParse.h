#pragma once
// Base of the per-type value parsers that write a property into its JSON
// object form and read it back. Only rapidjson's forward declarations are
// needed here; the parsers' sources include the full rapidjson headers.
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/fwd.h>

namespace v {
namespace common {

class PropertyBase;

// The same type as rapidjson::Writer<rapidjson::StringBuffer>: compact UTF-8 output.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<char>, rapidjson::UTF8<char>,
                                     rapidjson::CrtAllocator, 0>;

// Writes `text` as a JSON string, or as a key, with its length: a text may
// hold any bytes, a zero byte among them, and JSON carries each one
// ("\u0000"). The writer counts in 32 bits: a longer text is refused with
// std::length_error rather than written cut.
void writeText(JsonWriter& writer, const std::string& text);
void writeKey(JsonWriter& writer, const std::string& text);

class ValueTypeParseBase {
public:
    virtual ~ValueTypeParseBase() = default;

    // Slots in this order. The defaults stand for a type that has no parser of its own.
    virtual std::shared_ptr<PropertyBase> propertyFromDom(const std::string& name, const rapidjson::Value& value);
    virtual void propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool keyed,
                               bool passOn);
    virtual std::shared_ptr<PropertyBase> createObject();
    virtual void moveValue(std::shared_ptr<PropertyBase> target, std::shared_ptr<PropertyBase> source);
    virtual std::string toBinary(std::shared_ptr<PropertyBase> property, std::string& out);
    virtual std::vector<std::string> toBinaryList(std::shared_ptr<PropertyBase> property,
                                                  std::vector<std::string>& out);
    // state is a Lua 5.3 interpreter state.
    virtual int toLuaMemory(void* state, std::shared_ptr<PropertyBase> property);
    virtual std::shared_ptr<PropertyBase> fromLuaMemory(void* state, int index);

    // Opens the property's object and writes "name" (unkeyed form only),
    // "description", "uuid" and "type"; the object stays open. Returns 0.
    int propertyToHead(const std::shared_ptr<PropertyBase>& property, JsonWriter& writer, bool keyed);
    // Writes "meta" when the property's meta table has entries.
    void handleMetaTable(const std::shared_ptr<PropertyBase>& property, JsonWriter& writer);
    // Takes "uuid" and "meta" from the property's JSON object. Members of the
    // wrong kind are ignored; an error in the meta table's own form propagates.
    void parseMetaAndUUID(const std::shared_ptr<PropertyBase>& property, const rapidjson::Value& value);
};

}  // namespace common
}  // namespace v
