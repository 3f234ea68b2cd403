#pragma once
// JSON pieces shared by the cell and record documents of this folder
// (.cpp files only: pulls in rapidjson).
#include <cstddef>
#include <string>

#include "rapidjson/document.h"

namespace rc::control::docjson {

using Allocator = rapidjson::Document::AllocatorType;

// Member `key` of an object, or null (also when `obj` is no object).
inline const rapidjson::Value* find(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

inline std::string text(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// The first n elements of an array of numbers into out. False (out untouched)
// when v is no array, is shorter than n, or one of those elements is no number.
inline bool numbers(const rapidjson::Value* v, double* out, std::size_t n) {
    if (v == nullptr || !v->IsArray() || v->Size() < n) return false;
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        if (!(*v)[i].IsNumber()) return false;
    }
    for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = (*v)[i].GetDouble();
    return true;
}

// Element by element, as far as the array reaches and at most n: elements
// that are no number leave their slot as it was.
inline void numbersAsFar(const rapidjson::Value* v, double* out, std::size_t n) {
    if (v == nullptr || !v->IsArray()) return;
    const std::size_t count = v->Size() < n ? v->Size() : n;
    for (rapidjson::SizeType i = 0; i < count; ++i) {
        if ((*v)[i].IsNumber()) out[i] = (*v)[i].GetDouble();
    }
}

inline rapidjson::Value string(const std::string& s, Allocator& a) {
    return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

inline rapidjson::Value array(const double* v, std::size_t n, Allocator& a) {
    rapidjson::Value arr(rapidjson::kArrayType);
    arr.Reserve(static_cast<rapidjson::SizeType>(n), a);
    for (std::size_t i = 0; i < n; ++i) arr.PushBack(rapidjson::Value(v[i]), a);
    return arr;
}

inline void add(rapidjson::Value& obj, const char* key, rapidjson::Value&& v, Allocator& a) {
    obj.AddMember(rapidjson::StringRef(key), v, a);
}

inline void addString(rapidjson::Value& obj, const char* key, const std::string& s, Allocator& a) {
    add(obj, key, string(s, a), a);
}

inline void addArray(rapidjson::Value& obj, const char* key, const double* v, std::size_t n, Allocator& a) {
    add(obj, key, array(v, n, a), a);
}

}  // namespace rc::control::docjson
