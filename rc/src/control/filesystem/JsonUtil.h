#pragma once
// Small rapidjson helpers for the documents of this folder (.cpp files only).
#include <string>

#include "rapidjson/document.h"

namespace rc::control::jsonutil {

inline const rapidjson::Value* member(const rapidjson::Value& obj, const char* key) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

inline std::string str(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

inline void addString(rapidjson::Value& obj, const char* key, const std::string& value,
                      rapidjson::Document::AllocatorType& a) {
    obj.AddMember(rapidjson::StringRef(key),
                  rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a), a);
}

}  // namespace rc::control::jsonutil
