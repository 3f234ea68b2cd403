#pragma once
// One node of the globals view: a copy of a Lua value and, for a table, its
// entries (key text, node) in Lua's iteration order. Copies are deep.
//
// type: 0 boolean (flag), 1 number (number), 2 string (text), 3 table
// (children), -1 not set. A node's name is the key it was found under
// ("1.000000" for the array index 1: number keys print with "%f").
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rc {
namespace compiler {

struct GStackValue {
    static constexpr std::int8_t kBoolean = 0;
    static constexpr std::int8_t kNumber = 1;
    static constexpr std::int8_t kString = 2;
    static constexpr std::int8_t kTable = 3;
    static constexpr std::int8_t kNotSet = -1;

    std::int8_t type = kNotSet;
    double number = 0.0;
    bool flag = false;
    std::string text;
    std::string name;
    std::vector<std::pair<std::string, GStackValue>> children;
};

}  // namespace compiler
}  // namespace rc
