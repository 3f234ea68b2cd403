#pragma once
// Reading helpers shared by the block readers of this folder (rapidjson is
// included only by the readers' sources).
#include <string>

#include <rapidjson/document.h>

namespace rc::control::blockjson {

// The whole string value, embedded NUL bytes included.
inline std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// The string member `key` of an object, or "" when absent or no string.
inline std::string member(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? text(it->value) : std::string();
}

}  // namespace rc::control::blockjson
