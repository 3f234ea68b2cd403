/*
 * Reads typed values out of the "req" object of a task request. The constructor finds that object
 * once in the document json_ holds and keeps a pointer into it. The typed readers then look up
 * their key through find() and throw std::logic_error on a value of the wrong type, except that a
 * boolean just reads false. Of the two free functions, one reads several required strings at a
 * time and the other adds keys to a finished reply.
 */
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/TextRequestTask.h"

#include <stdexcept>


namespace rc::control {

using rapidjson::Value;

ManageRequest::ManageRequest(const std::string& text) : json_(text) {
    const rapidjson::Document& doc = json_.doc();
    if (!doc.IsObject()) throw std::logic_error("task request is not a JSON object");
    auto it = doc.FindMember("req");
    if (it != doc.MemberEnd()) {
        if (!it->value.IsObject()) throw std::logic_error("task request's \"req\" is not an object");
        req_ = &it->value;
    }
}

// A missing key throws here just as a wrong type does, so a caller with an optional string asks
// has() first.
std::string ManageRequest::text(const char* key) const {
    const Value* v = find(key);
    if (v == nullptr || !v->IsString()) throw std::logic_error(std::string("\"") + key + "\" is not a string");
    return std::string(v->GetString(), v->GetStringLength());
}

// A number that is no 32-bit integer is refused rather than cut, so that a
// level or a type never silently turns into another one.
std::int32_t ManageRequest::int32(const char* key) const {
    const Value* v = find(key);
    if (v == nullptr) return 0;
    // IsInt goes by the parsed value: 7 passes, while 7.0 and 3000000000 throw.
    if (!v->IsInt()) throw std::logic_error(std::string("\"") + key + "\" is not a 32-bit integer");
    return v->GetInt();
}

double ManageRequest::number(const char* key) const {
    const Value* v = find(key);
    if (v == nullptr) return 0.0;
    if (!v->IsNumber()) throw std::logic_error(std::string("\"") + key + "\" is not a number");
    return v->GetDouble();
}

std::vector<std::string> ManageRequest::textList(const char* key) const {
    std::vector<std::string> list;
    const Value* v = find(key);
    if (v == nullptr) return list;
    if (!v->IsArray()) throw std::logic_error(std::string("\"") + key + "\" is not an array");
    for (const Value& e : v->GetArray()) {
        if (!e.IsString()) throw std::logic_error(std::string("\"") + key + "\" holds a non-string");
        list.emplace_back(e.GetString(), e.GetStringLength());
    }
    return list;
}

bool ManageRequest::flag(const char* key) const {
    const Value* v = find(key);
    return v != nullptr && v->IsTrue();
}

namespace {

// Null passes through, so that an absent key yields an empty list in both callers and only a
// present value can be refused.
const Value* arrayOf(const Value* v, const char* key) {
    if (v != nullptr && !v->IsArray()) throw std::logic_error(std::string("\"") + key + "\" is not an array");
    return v;
}

}  // namespace

std::vector<bool> ManageRequest::flags(const char* key) const {
    std::vector<bool> out;
    if (const Value* v = arrayOf(find(key), key))
        for (const Value& e : v->GetArray()) out.push_back(e.IsTrue());
    return out;
}

std::vector<double> ManageRequest::numbers(const char* key) const {
    std::vector<double> out;
    if (const Value* v = arrayOf(find(key), key)) {
        for (const Value& e : v->GetArray()) {
            if (!e.IsNumber()) throw std::logic_error(std::string("\"") + key + "\" holds a value that is no number");
            out.push_back(e.GetDouble());
        }
    }
    return out;
}

// Null means that the key or "req" itself is absent. A key whose value is JSON null gives a real
// pointer, so int32() refuses it instead of reading 0.
const Value* ManageRequest::find(const char* key) const {
    if (req_ == nullptr) return nullptr;
    auto it = req_->FindMember(key);
    return it == req_->MemberEnd() ? nullptr : &it->value;
}

std::vector<std::string> requestTexts(const std::string& text, const char* const* keys, std::size_t n) {
    const ManageRequest req(text);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.push_back(req.text(keys[k]));
    return out;
}

// Needs a base that ends in two braces: {"res":{"error":""}} with ,"k":1 becomes
// {"res":{"error":"","k":1}}.
std::string withReplyKeys(std::string base, const std::string& keys) {
    base.resize(base.size() - 2);  // the close of "res" and of the object
    return base + keys + "}}";
}

}  // namespace rc::control
