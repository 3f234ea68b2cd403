#pragma once
// The breakpoint table of running programs: per running file, written from
// "/program/" on (a block program's generated ".script"), the breakpoints
// set on it. A negative line number stops when the block with that line
// code starts; a positive one stops at that line.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rc::control {

struct BreakPointLine {
    std::string line_code;
    std::int32_t line_number = 0;
};

using BreakPointMap = std::map<std::string, std::vector<BreakPointLine>>;

}  // namespace rc::control
