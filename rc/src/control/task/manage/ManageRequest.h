#pragma once
// The "req" object of a management task's request, read the way every
// management task reads it: strings must be strings (else std::logic_error,
// and the task is not submitted), an absent int reads 0 and a number that
// is no 32-bit integer is refused, an absent or non-literal-true bool reads
// false; an absent "req" reads as an empty object, so that tasks whose keys
// are all optional parse. Used by the management and the Modbus task sources.
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/task/RequestJson.h"

namespace rc::control {

class ManageRequest {
public:
    // The document is the request's own while its server lends it
    // (RequestJson), else parsed here.
    explicit ManageRequest(const std::string& text);
    std::string text(const char* key) const;
    std::int32_t int32(const char* key) const;
    bool flag(const char* key) const;
    // Any JSON number as a double; absent reads 0, anything else is refused.
    double number(const char* key) const;
    // An array of strings in its order; absent reads empty, anything else
    // (another value, an element that is no string) is refused.
    std::vector<std::string> textList(const char* key) const;
    // An array, element by element: flags true only for the literal true,
    // numbers any JSON number (else refused). Absent reads empty; a value
    // that is no array is refused.
    std::vector<bool> flags(const char* key) const;
    std::vector<double> numbers(const char* key) const;
    // Whether "req" has the key, whatever its value.
    bool has(const char* key) const { return find(key) != nullptr; }

private:
    const rapidjson::Value* find(const char* key) const;
    RequestJson json_;
    const rapidjson::Value* req_ = nullptr;
};

// A management task's reply with its own `keys` (already JSON: ,"k":v...)
// appended inside "res", after "error"; `base` is Task::toString().
std::string withReplyKeys(std::string base, const std::string& keys);

}  // namespace rc::control
