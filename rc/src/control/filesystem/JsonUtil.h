#pragma once
// rapidjson helpers for the documents of this folder. Only .cpp files include
// this header, so that rapidjson stays out of the headers other parts include.
//
// The readers that take a `const Value*` check the JSON kind first and report
// a mismatch or a missing value (null, false, or the fallback): the JSON
// library aborts on a kind mismatch, and documents come from files that people
// edit by hand. A null `obj` reads like a missing member, so lookups chain.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "rapidjson/document.h"

namespace rc::control::jsonutil {

using Value = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// ---- Lookup

inline const Value* member(const Value* obj, const char* key) {
    if (obj == nullptr || !obj->IsObject()) return nullptr;
    auto it = obj->FindMember(key);
    return it == obj->MemberEnd() ? nullptr : &it->value;
}
inline const Value* member(const Value& obj, const char* key) { return member(&obj, key); }

// Member `key` when it is an array (object), else null.
inline const Value* array(const Value* obj, const char* key) {
    const Value* v = member(obj, key);
    return (v != nullptr && v->IsArray()) ? v : nullptr;
}
inline const Value* object(const Value* obj, const char* key) {
    const Value* v = member(obj, key);
    return (v != nullptr && v->IsObject()) ? v : nullptr;
}

// ---- Single values. On false, `out` keeps what it held.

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
// For a value the caller has already found to be a string (it also keeps
// embedded NULs); anything else aborts in the JSON library.
inline std::string uncheckedText(const Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// Truncation toward zero into 32 bits; values beyond the range saturate.
inline std::int32_t truncToInt32(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

// ---- Strict reading, for documents refused whole when a value that is
// present has the wrong kind: these throw Refused; a missing value reads as
// zero (a missing object as null, which reads like an empty one).
struct Refused {};

inline const Value* objectOrRefuse(const Value* obj, const char* key) {
    const Value* v = member(obj, key);
    if (v != nullptr && !v->IsObject()) throw Refused{};
    return v;
}

inline double strictNumber(const Value* v) {
    if (v == nullptr) return 0.0;
    if (!v->IsNumber()) throw Refused{};
    return v->GetDouble();
}

inline std::int32_t strictInt32(const Value* v) {
    if (v == nullptr) return 0;
    if (!v->IsInt()) throw Refused{};
    return v->GetInt();
}

// ---- Arrays of numbers, under two policies.

// All or nothing: exactly the first `n` elements of `arr` into out[0..n-1];
// false (out untouched) when `arr` is not an array of at least n numbers.
inline bool requiredNumbers(const Value* arr, double* out, std::size_t n) {
    if (arr == nullptr || !arr->IsArray() || arr->Size() < n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!(*arr)[static_cast<rapidjson::SizeType>(k)].IsNumber()) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = (*arr)[static_cast<rapidjson::SizeType>(k)].GetDouble();
    return true;
}

// As far as it goes: element k into out[k] for every k below both the
// array's length and `capacity`; elements that are not numbers, and slots the
// array does not reach, keep what they held. Nothing happens for a non-array.
inline void numbersAsFar(const Value* arr, double* out, std::size_t capacity) {
    if (arr == nullptr || !arr->IsArray()) return;
    const std::size_t n = arr->Size() < capacity ? arr->Size() : capacity;
    for (std::size_t k = 0; k < n; ++k) number(&(*arr)[static_cast<rapidjson::SizeType>(k)], out[k]);
}

// ---- Writing. Keys are string literals that outlive the document; values
// are copied into the document's allocator.

inline Value stringValue(const std::string& s, Allocator& a) {
    return Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}
inline Value doubles(const double* v, std::size_t n, Allocator& a) {
    Value arr(rapidjson::kArrayType);
    arr.Reserve(static_cast<rapidjson::SizeType>(n), a);
    for (std::size_t k = 0; k < n; ++k) arr.PushBack(Value(v[k]), a);
    return arr;
}

inline void add(Value& obj, const char* key, Value&& v, Allocator& a) {
    obj.AddMember(rapidjson::StringRef(key), v, a);
}
inline void addDouble(Value& obj, const char* key, double v, Allocator& a) { add(obj, key, Value(v), a); }
inline void addInt(Value& obj, const char* key, std::int64_t v, Allocator& a) { add(obj, key, Value(v), a); }
inline void addString(Value& obj, const char* key, const std::string& s, Allocator& a) {
    add(obj, key, stringValue(s, a), a);
}
inline void addArray(Value& obj, const char* key, const double* v, std::size_t n, Allocator& a) {
    add(obj, key, doubles(v, n, a), a);
}

// ---- Records of doubles, each under its own key: one table of keys serves
// the writer and the reader alike.

template <typename R>
struct DoubleField {
    const char* key;
    double R::*member;
};

template <typename R, std::size_t N>
Value doublesObject(const R& record, const DoubleField<R> (&fields)[N], Allocator& a) {
    Value obj(rapidjson::kObjectType);
    for (const auto& f : fields) addDouble(obj, f.key, record.*f.member, a);
    return obj;
}

// Every field from its key; a missing key or a value that is not a number
// reads `fallback`, also when `obj` itself is missing.
template <typename R, std::size_t N>
void readDoubles(const Value* obj, R& record, const DoubleField<R> (&fields)[N], double fallback = 0.0) {
    for (const auto& f : fields) record.*f.member = numberOr(member(obj, f.key), fallback);
}

// ---- Named records: an array under one key of objects that each carry the
// record's "name" and its members; held in a map by name.

// The records in name order; `write(object, record)` adds the members after "name".
template <typename Record, typename Write>
void addNamedRecords(Value& obj, const char* key, const std::map<std::string, Record>& records, Allocator& a,
                     Write write) {
    Value list(rapidjson::kArrayType);
    for (const auto& [name, record] : records) {
        Value o(rapidjson::kObjectType);
        addString(o, "name", name, a);
        write(o, record);
        list.PushBack(o, a);
    }
    add(obj, key, std::move(list), a);
}

// Adds the records of the array `key` to `records`; a name already held, or
// met earlier in the array, keeps its record. Each object element is read by
// `read(element, record)` into a default record; elements that are not
// objects are skipped, and nothing happens without such an array.
template <typename Record, typename Read>
void readNamedRecords(const Value& obj, const char* key, std::map<std::string, Record>& records, Read read) {
    const Value* list = array(&obj, key);
    if (list == nullptr) return;
    for (const Value& e : list->GetArray()) {
        if (!e.IsObject()) continue;
        std::string name;
        Record record;
        string(member(e, "name"), name);
        read(e, record);
        records.emplace(std::move(name), std::move(record));
    }
}

}  // namespace rc::control::jsonutil
