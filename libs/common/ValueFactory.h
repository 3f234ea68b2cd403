#pragma once
// Process-wide registry of the value parsers, by type name and by id. Filled
// at start-up; a lookup returns a shared copy that is used after the lock.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace v {
namespace common {

class ValueTypeParseBase;

class ValueFactory {
public:
    // Stores the parser under the name and under the next id; every call uses
    // up one id, also for a name registered before.
    static void registerValueTypeParse(const std::string& name, std::shared_ptr<ValueTypeParseBase> parser);
    static std::shared_ptr<ValueTypeParseBase> getValueTypeParse(const std::string& name);
    static std::shared_ptr<ValueTypeParseBase> getValueTypeParse(int id);

    static std::map<std::string, std::shared_ptr<ValueTypeParseBase>> _parse_map;
    static std::map<int, std::shared_ptr<ValueTypeParseBase>> _type_map;
    static std::mutex _mu;
    static int type_num;
};

}  // namespace common
}  // namespace v
