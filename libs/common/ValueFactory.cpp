#include "common/ValueFactory.h"

#include "common/ValueTypeParse.h"

namespace v {
namespace common {

std::map<std::string, std::shared_ptr<ValueTypeParseBase>> ValueFactory::_parse_map;
std::map<int, std::shared_ptr<ValueTypeParseBase>> ValueFactory::_type_map;
std::mutex ValueFactory::_mu;
int ValueFactory::type_num = 0;

void ValueFactory::registerValueTypeParse(const std::string& name, std::shared_ptr<ValueTypeParseBase> parser) {
    std::lock_guard<std::mutex> guard(_mu);
    _parse_map[name] = parser;
    _type_map[type_num] = parser;
    ++type_num;
}

std::shared_ptr<ValueTypeParseBase> ValueFactory::getValueTypeParse(const std::string& name) {
    std::lock_guard<std::mutex> guard(_mu);
    auto it = _parse_map.find(name);
    return it == _parse_map.end() ? nullptr : it->second;
}

std::shared_ptr<ValueTypeParseBase> ValueFactory::getValueTypeParse(int id) {
    std::lock_guard<std::mutex> guard(_mu);
    auto it = _type_map.find(id);
    return it == _type_map.end() ? nullptr : it->second;
}

}  // namespace common
}  // namespace v
