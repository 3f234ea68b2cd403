#pragma once
// A browser task's reply as the end-to-end peers report it
// ({"res": {"success": ..., "error": ...}}), read without trusting its shape.
#include <rapidjson/document.h>

#include <string>

namespace rc::control::e2e {

inline bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"].IsObject() &&
           reply["res"].HasMember("success") && reply["res"]["success"].IsTrue();
}

// The reply's error text, or what stands in its place when there is none.
inline std::string errorOf(const rapidjson::Value& reply) {
    if (!reply.IsObject() || !reply.HasMember("res") || !reply["res"].IsObject()) return "<no res>";
    const auto it = reply["res"].FindMember("error");
    return it != reply["res"].MemberEnd() && it->value.IsString() ? it->value.GetString() : "<no error>";
}

}  // namespace rc::control::e2e
