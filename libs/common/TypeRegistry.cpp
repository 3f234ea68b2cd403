#include "common/TypeRegistry.h"

namespace v {
namespace common {

std::int32_t RegisterCount::id = 0;
std::mutex RegisterCount::mu;
std::map<std::int32_t, std::string> RegisterCount::_register_type_1;
std::map<std::string, std::int32_t> RegisterCount::_register_type_2;
std::map<std::string, std::int32_t> RegisterCount::_register_type_3;

void RegisterCount::registerIdentity(const std::string& identity, const std::string& name) {
    std::lock_guard<std::mutex> guard(mu);
    // A repeated registration simply takes the next id: the start-up registers
    // every type once, and the newest registration is the one that counts.
    _register_type_3[identity] = id;
    _register_type_2[name] = id;
    _register_type_1[id] = name;
    ++id;
}

std::int32_t RegisterCount::lookupIdentity(const std::string& identity) {
    std::lock_guard<std::mutex> guard(mu);
    auto it = _register_type_3.find(identity);
    return it == _register_type_3.end() ? -1 : it->second;
}

std::string traitTypeName(int id) {
    std::lock_guard<std::mutex> guard(RegisterCount::mu);
    auto it = RegisterCount::_register_type_1.find(id);
    return it == RegisterCount::_register_type_1.end() ? std::string() : it->second;
}

}  // namespace common
}  // namespace v
