// libFuzzer harness of the property value parsers: the input is parsed as
// JSON and handed to the parser of every registered value type. Refusal is
// an empty result or std::logic_error. What a parser accepts must write out
// as JSON that the same parser reads back and writes out unchanged (but for
// the generated identifiers of meta tables); anything
// else, an escaping exception of another kind or a sanitizer report is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/JsonParse.h"
#include "common/Property.h"
#include "common/ValueFactory.h"
#include "common/ValueTypeParse.h"
#include "control/script/PropertyInit.h"

namespace {

using v::common::PropertyBase;
using v::common::ValueTypeParseBase;

std::string write(ValueTypeParseBase& parser, const std::shared_ptr<PropertyBase>& property) {
    rapidjson::StringBuffer buffer;
    v::common::JsonWriter writer(buffer);
    parser.propertyToDom(property, writer, false, false);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A meta table gets a fresh identifier on every write: masked for comparing.
std::string maskMetaIdentifiers(std::string json) {
    static const std::string head = R"("meta":{"description":"","uuid":")";
    constexpr std::size_t kUuidLength = 36;
    for (auto pos = json.find(head); pos != std::string::npos; pos = json.find(head, pos + 1)) {
        const auto start = pos + head.size();
        if (json.size() > start + kUuidLength && json[start + kUuidLength] == '"') json.replace(start, kUuidLength, "*");
    }
    return json;
}

std::shared_ptr<PropertyBase> read(ValueTypeParseBase& parser, const rapidjson::Value& value) {
    try {
        return parser.propertyFromDom("p", value);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rc::control::registerPropertyTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, reinterpret_cast<const char*>(data), size)) return 0;
    for (int id = 0;; ++id) {
        const auto parser = v::common::ValueFactory::getValueTypeParse(id);
        if (!parser) break;
        const auto property = read(*parser, doc);
        if (!property) continue;
        const std::string first = write(*parser, property);
        rapidjson::Document again;
        if (!v::common::parseJson(again, first.data(), first.size())) std::abort();
        const auto reread = read(*parser, again);
        if (!reread || maskMetaIdentifiers(write(*parser, reread)) != maskMetaIdentifiers(first)) std::abort();
    }
    return 0;
}
