#include "common/ValueTypeParse.h"

#include <limits>
#include <stdexcept>
#include <type_traits>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/Property.h"
#include "common/ValueFactory.h"

static_assert(std::is_same<v::common::JsonWriter, rapidjson::Writer<rapidjson::StringBuffer>>::value,
              "JsonWriter must be the default compact writer over a string buffer");

namespace v {
namespace common {

namespace {
rapidjson::SizeType lengthOf(const std::string& text) {
    if (text.size() > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw std::length_error("a text of " + std::to_string(text.size()) + " bytes has no JSON form here");
    }
    return static_cast<rapidjson::SizeType>(text.size());
}
}  // namespace

void writeText(JsonWriter& writer, const std::string& text) { writer.String(text.data(), lengthOf(text)); }
void writeKey(JsonWriter& writer, const std::string& text) { writer.Key(text.data(), lengthOf(text)); }

std::shared_ptr<PropertyBase> ValueTypeParseBase::propertyFromDom(const std::string& /*name*/,
                                                                  const rapidjson::Value& /*value*/) {
    return std::make_shared<Property<int>>("unknown", "unknown", 0);
}

void ValueTypeParseBase::propertyToDom(std::shared_ptr<PropertyBase> property, JsonWriter& writer, bool /*keyed*/,
                                       bool /*passOn*/) {
    if (!property) {
        return;
    }
    propertyToHead(property, writer, true);
    writer.Key("value");
    writer.Int(0);
    writer.EndObject();
}

std::shared_ptr<PropertyBase> ValueTypeParseBase::createObject() { return nullptr; }

void ValueTypeParseBase::moveValue(std::shared_ptr<PropertyBase> /*target*/,
                                   std::shared_ptr<PropertyBase> /*source*/) {}

std::string ValueTypeParseBase::toBinary(std::shared_ptr<PropertyBase> /*property*/, std::string& /*out*/) {
    return std::string();
}

std::vector<std::string> ValueTypeParseBase::toBinaryList(std::shared_ptr<PropertyBase> /*property*/,
                                                          std::vector<std::string>& /*out*/) {
    return {};
}

int ValueTypeParseBase::toLuaMemory(void* /*state*/, std::shared_ptr<PropertyBase> /*property*/) { return 0; }

std::shared_ptr<PropertyBase> ValueTypeParseBase::fromLuaMemory(void* /*state*/, int /*index*/) {
    return nullptr;
}

int ValueTypeParseBase::propertyToHead(const std::shared_ptr<PropertyBase>& property, JsonWriter& writer,
                                       bool keyed) {
    if (keyed) {
        writeKey(writer, property->getName());
        writer.StartObject();
    } else {
        writer.StartObject();
        writer.Key("name");
        writeText(writer, property->getName());
    }
    writer.Key("description");
    writeText(writer, property->getDescription());
    writer.Key("uuid");
    writeText(writer, property->getUUID());
    const std::string typeName = traitTypeName(property->getType());
    writer.Key("type");
    writer.String(typeName.c_str());
    return 0;
}

void ValueTypeParseBase::handleMetaTable(const std::shared_ptr<PropertyBase>& property, JsonWriter& writer) {
    std::shared_ptr<PropertyMap> table = property->getMetaTable();
    if (!table) {
        return;
    }
    auto meta = std::make_shared<Property<PropertyMap>>("meta", "", table);
    std::shared_ptr<ValueTypeParseBase> parser = ValueFactory::getValueTypeParse("PropertyMap");
    bool hasEntries = false;
    {
        std::lock_guard<const PropertyBase> guard(*meta);
        hasEntries = !meta->getValue().empty();
    }
    if (hasEntries && parser) {
        parser->propertyToDom(meta, writer, true, false);
    }
}

void ValueTypeParseBase::parseMetaAndUUID(const std::shared_ptr<PropertyBase>& property,
                                          const rapidjson::Value& value) {
    if (!property || !value.IsObject()) {
        return;
    }
    auto uuid = value.FindMember("uuid");
    if (uuid != value.MemberEnd() && uuid->value.IsString()) {
        property->setUUID(std::string(uuid->value.GetString(), uuid->value.GetStringLength()));
    }
    auto meta = value.FindMember("meta");
    if (meta == value.MemberEnd() || !meta->value.IsObject()) {
        return;
    }
    std::shared_ptr<ValueTypeParseBase> parser = ValueFactory::getValueTypeParse("PropertyMap");
    if (!parser) {
        return;
    }
    auto parsed = std::dynamic_pointer_cast<Property<PropertyMap>>(parser->propertyFromDom("meta", meta->value));
    if (!parsed) {
        return;
    }
    std::shared_ptr<PropertyMap> table;
    {
        std::lock_guard<const PropertyBase> guard(*parsed);
        table = parsed->getValuePtr();
    }
    property->setMetaTable(table);
}

}  // namespace common
}  // namespace v
