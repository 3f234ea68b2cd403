#pragma once
// The library calls of the script hosts whose native loop runs as long as
// the program's arguments ask, with no hook event inside: table.insert and
// table.remove shift every element up to the table's length (a __len
// metamethod may claim any length), table.move copies any range, and
// string.rep repeats an empty string any number of times without
// producing a byte. A program stuck in one of them would hold the
// interpreter past any stop.
//
// The replacements do what Lua 5.3's do (results, metamethods, argument
// errors and their messages) and call the state's stop check every
// LuaPattern::kStopCheckSteps elements; string.rep of an empty string and
// an empty separator answers "" at once.
#include "control/compiler/LuaPattern.h"

struct lua_State;

namespace rc {
namespace compiler {

class LuaLongCalls {
public:
    LuaLongCalls() = delete;

    // Replaces the state's table.insert, table.remove, table.move and
    // string.rep; `check` may be null: no check.
    static void install(lua_State* state, LuaPattern::StopCheck check);
};

}  // namespace compiler
}  // namespace rc
