#pragma once
// The "req" object of a setup task's request (frames, external axes and the
// other setup families), read by the rules they share: a number of any JSON
// number type, an absent number 0; a 32-bit integer taken from a JSON
// integer, an absent one 0; a flag true only for the literal true; a text
// and a list that must be present (lists with at least the values a field
// needs, the rest ignored). A value that breaks a "must" throws
// std::logic_error naming the key, so the task is not submitted.
// Include only from .cpp files (it pulls in rapidjson).
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "control/task/RequestJson.h"

namespace rc::control {

class SetupRequest {
public:
    explicit SetupRequest(const rapidjson::Value& req) : req_(req) {}

    [[noreturn]] static void refuse(const char* key, const char* why) {
        throw std::logic_error(std::string("\"") + key + "\" " + why);
    }

    const rapidjson::Value* find(const char* key) const {
        const auto m = req_.FindMember(key);
        return m == req_.MemberEnd() ? nullptr : &m->value;
    }
    double number(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return 0.0;
        if (!v->IsNumber()) refuse(key, "is not a number");
        return v->GetDouble();
    }
    // A number given as a floating-point value or out of range is refused.
    std::int32_t int32(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return 0;
        if (!v->IsInt()) refuse(key, "is not a 32-bit integer");
        return v->GetInt();
    }
    std::uint32_t uint32(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return 0;
        if (!v->IsUint()) refuse(key, "is not an unsigned 32-bit integer");
        return v->GetUint();
    }
    bool flag(const char* key) const {
        const rapidjson::Value* v = find(key);
        return v != nullptr && v->IsTrue();
    }
    std::string text(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr || !v->IsString()) refuse(key, "is missing or not a text");
        return std::string(v->GetString(), v->GetStringLength());
    }
    template <std::size_t N>
    std::array<double, N> numbers(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr || !v->IsArray()) refuse(key, "is missing or not a list");
        if (v->Size() < N) refuse(key, "holds too few values");
        std::array<double, N> out{};
        for (rapidjson::SizeType i = 0; i < N; ++i) {
            const rapidjson::Value& e = (*v)[i];
            if (!e.IsNumber()) refuse(key, "holds a value that is not a number");
            out[i] = e.GetDouble();
        }
        return out;
    }

    // What a nested request must hold: each entry a key that must be present
    // with its kind (optional entries are checked only when present), lists
    // with at least `count` elements, objects (and lists of objects) with the
    // entries of `inner`. Numbers, integers and flags are the readers' own
    // business (absent: 0 or false); only what a "must" names is here.
    enum class ShapeKind { kText, kNumbers, kValues, kObject, kObjects };
    struct Shape {
        const char* key;
        ShapeKind kind;
        rapidjson::SizeType count = 0;
        const Shape* inner = nullptr;
        std::size_t innerCount = 0;
        bool optional = false;
    };
    template <std::size_t N>
    static constexpr Shape objectShape(const char* key, const Shape (&inner)[N], bool optional = false) {
        return Shape{key, ShapeKind::kObject, 0, inner, N, optional};
    }
    template <std::size_t N>
    static constexpr Shape objectsShape(const char* key, rapidjson::SizeType count, const Shape (&inner)[N],
                                        bool optional = false) {
        return Shape{key, ShapeKind::kObjects, count, inner, N, optional};
    }
    // Throws, naming the key, for the first entry `obj` breaks.
    static void requireShape(const rapidjson::Value& obj, const Shape* shape, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) requireOne(obj, shape[i]);
    }
    template <std::size_t N>
    static void requireShape(const rapidjson::Value& obj, const Shape (&shape)[N]) {
        requireShape(obj, shape, N);
    }

private:
    static void requireOne(const rapidjson::Value& obj, const Shape& s) {
        const auto m = obj.FindMember(s.key);
        if (m == obj.MemberEnd()) {
            if (s.optional) return;
            refuse(s.key, "is missing");
        }
        const rapidjson::Value& v = m->value;
        switch (s.kind) {
            case ShapeKind::kText:
                if (!v.IsString()) refuse(s.key, "is not a text");
                return;
            case ShapeKind::kObject:
                if (!v.IsObject()) refuse(s.key, "is not an object");
                requireShape(v, s.inner, s.innerCount);
                return;
            case ShapeKind::kNumbers:
            case ShapeKind::kValues:
            case ShapeKind::kObjects:
                break;
        }
        if (!v.IsArray()) refuse(s.key, "is not a list");
        if (v.Size() < s.count) refuse(s.key, "holds too few values");
        for (rapidjson::SizeType k = 0; k < s.count; ++k) {
            const rapidjson::Value& e = v[k];
            if (s.kind == ShapeKind::kNumbers && !e.IsNumber()) refuse(s.key, "holds a value that is not a number");
            if (s.kind == ShapeKind::kObjects) {
                if (!e.IsObject()) refuse(s.key, "holds a value that is not an object");
                requireShape(e, s.inner, s.innerCount);
            }
        }
    }

    const rapidjson::Value& req_;
};

// Parses the request and hands its "req" object to `read`; throws, with
// nothing read, when the text or "req" is not an object.
template <class Read>
void readSetupRequest(const std::string& text, Read&& read) {
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject()) throw std::logic_error("setup request is not a JSON object");
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) SetupRequest::refuse("req", "is missing or not an object");
    read(SetupRequest(req->value));
}

}  // namespace rc::control
