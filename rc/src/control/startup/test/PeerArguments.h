#pragma once
// What an end-to-end test hands its independent clients: joints as a client
// writes them (a JSON list, a Lua table; nine decimals, rad) and the ports
// the test home was given (its system settings).
#include <array>
#include <cstdio>
#include <string>

#include <rapidjson/document.h>

#include "TempDir.h"
#include "common/JsonParse.h"

namespace rc::control::e2e {

template <std::size_t N>
std::string jointsJson(const std::array<double, N>& q) {
    std::string out = "[";
    char buf[40];
    for (std::size_t i = 0; i < N; ++i) {
        std::snprintf(buf, sizeof buf, "%.9f", q[i]);
        out += (i ? "," : "") + std::string(buf);
    }
    return out + "]";
}

template <std::size_t N>
std::string jointsLua(const std::array<double, N>& q) {
    std::string s = jointsJson(q);
    s.front() = '{';
    s.back() = '}';
    return s;
}

// The integer object.key of the home's system settings; 0 when missing.
inline int systemSettingInteger(const std::string& home, const char* object, const char* key) {
    rapidjson::Document doc;
    const std::string text = brix::test::readText(home + "/util/system.json");
    if (!v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject() || !doc.HasMember(object) ||
        !doc[object].HasMember(key) || !doc[object][key].IsInt())
        return 0;
    return doc[object][key].GetInt();
}

}  // namespace rc::control::e2e
