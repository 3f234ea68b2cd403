#include "control/task/io/IoRequest.h"

#include <rapidjson/document.h>

#include "common/JsonParse.h"

namespace rc::control::ioreq {

namespace {

std::int32_t intKey(const rapidjson::Value& req, const char* key) {
    auto it = req.FindMember(key);
    return it != req.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

}  // namespace

Fields readFields(const std::string& text) {
    Fields f;
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject()) return f;
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) return f;
    f.type = intKey(req->value, "type");
    f.num = intKey(req->value, "num");
    f.intValue = intKey(req->value, "value");
    f.fun = intKey(req->value, "fun");
    auto value = req->value.FindMember("value");
    if (value != req->value.MemberEnd() && value->value.IsNumber()) f.doubleValue = value->value.GetDouble();
    return f;
}

}  // namespace rc::control::ioreq
