#pragma once
// Reading and writing helpers shared by the robot model documents of this
// folder (.cpp files only). Every accessor checks the JSON kind first: the
// JSON library aborts on a kind mismatch, and documents come from files that
// people edit by hand.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "rapidjson/document.h"

namespace rc::control::robotjson {

using Value = rapidjson::Value;
using Alloc = rapidjson::Document::AllocatorType;

inline const Value* member(const Value* obj, const char* key) {
    if (obj == nullptr || !obj->IsObject()) return nullptr;
    auto it = obj->FindMember(key);
    return it == obj->MemberEnd() ? nullptr : &it->value;
}
inline const Value* member(const Value& obj, const char* key) { return member(&obj, key); }

inline const Value* array(const Value* obj, const char* key) {
    const Value* v = member(obj, key);
    return (v != nullptr && v->IsArray()) ? v : nullptr;
}
inline const Value* object(const Value* obj, const char* key) {
    const Value* v = member(obj, key);
    return (v != nullptr && v->IsObject()) ? v : nullptr;
}

// Any JSON number (integer, unsigned, 64-bit or double) as a double.
inline bool number(const Value* v, double& out) {
    if (v == nullptr || !v->IsNumber()) return false;
    out = v->GetDouble();
    return true;
}
inline double numberOr(const Value* v, double fallback) {
    double d;
    return number(v, d) ? d : fallback;
}
// The value of a JSON integer that fits 32 bits.
inline bool int32(const Value* v, std::int32_t& out) {
    if (v == nullptr || !v->IsInt()) return false;
    out = v->GetInt();
    return true;
}
inline std::int32_t int32Or(const Value* v, std::int32_t fallback) {
    std::int32_t i;
    return int32(v, i) ? i : fallback;
}
inline bool string(const Value* v, std::string& out) {
    if (v == nullptr || !v->IsString()) return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}

// Truncation toward zero into 32 bits; values beyond the range saturate.
inline std::int32_t truncToInt32(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

// Element k of `arr` into out[k] for every k below both the array's length
// and `capacity`; elements that are not numbers leave their slot alone.
inline void numbersInto(const Value* arr, double* out, std::size_t capacity) {
    if (arr == nullptr || !arr->IsArray()) return;
    const std::size_t n = arr->Size() < capacity ? arr->Size() : capacity;
    for (std::size_t k = 0; k < n; ++k) number(&(*arr)[static_cast<rapidjson::SizeType>(k)], out[k]);
}

// Exactly the first `n` elements of `arr` into out[0..n-1]; false (out
// untouched) when `arr` is not an array of at least n numbers.
inline bool requiredNumbers(const Value* arr, double* out, std::size_t n) {
    if (arr == nullptr || !arr->IsArray() || arr->Size() < n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!(*arr)[static_cast<rapidjson::SizeType>(k)].IsNumber()) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = (*arr)[static_cast<rapidjson::SizeType>(k)].GetDouble();
    return true;
}

// Writing. Keys are string literals that outlive the document.
inline void addDouble(Value& obj, const char* key, double v, Alloc& a) {
    obj.AddMember(rapidjson::StringRef(key), Value().SetDouble(v), a);
}
inline void addInt(Value& obj, const char* key, std::int64_t v, Alloc& a) {
    obj.AddMember(rapidjson::StringRef(key), Value().SetInt64(v), a);
}
inline void addString(Value& obj, const char* key, const std::string& v, Alloc& a) {
    obj.AddMember(rapidjson::StringRef(key), Value(v.c_str(), static_cast<rapidjson::SizeType>(v.size()), a), a);
}
inline Value doubles(const double* v, std::size_t n, Alloc& a) {
    Value arr(rapidjson::kArrayType);
    arr.Reserve(static_cast<rapidjson::SizeType>(n), a);
    for (std::size_t k = 0; k < n; ++k) arr.PushBack(Value().SetDouble(v[k]), a);
    return arr;
}

}  // namespace rc::control::robotjson
