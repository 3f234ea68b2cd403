#pragma once
// Process-wide registry that gives every property value type a dense integer
// id and a name. Filled once at start-up; lookups may come from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

namespace v {
namespace common {

// Id of a registered value type; -1 means "not registered".
using PropertyType = std::int32_t;

class RegisterCount {
public:
    static std::int32_t id;
    static std::mutex mu;
    static std::map<std::int32_t, std::string> _register_type_1;  // id -> name
    static std::map<std::string, std::int32_t> _register_type_2;  // name -> id
    static std::map<std::string, std::int32_t> _register_type_3;  // type identity -> id

    // Non-template cores of the template functions below, keyed by the
    // run-time type name, which is the same in every part of the process.
    static void registerIdentity(const std::string& identity, const std::string& name);
    static std::int32_t lookupIdentity(const std::string& identity);
};

template <typename T>
void registerType(std::string name) {
    RegisterCount::registerIdentity(typeid(T).name(), name);
}

template <typename T>
std::int32_t traitType() {
    return RegisterCount::lookupIdentity(typeid(T).name());
}

template <typename T>
PropertyType traitPropertyType() {
    return static_cast<PropertyType>(traitType<T>());
}

// The name registered under id, or "" when none is.
std::string traitTypeName(int id);

}  // namespace common
}  // namespace v
