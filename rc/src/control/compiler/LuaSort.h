#pragma once
// table.sort of the script hosts: Lua's own sort, whose comparisons without
// an order function run inside one native call that no hook event
// interrupts (seconds for the millions of elements a memory budget
// allows). Without an order function the replacement hands Lua's sort a
// native one that compares as Lua does ("<", metamethods included) and
// calls the state's stop check every LuaPattern::kStopCheckSteps
// comparisons; an order function of the program's own is Lua code, where
// the hook already sees a stop. The order of the result, and the errors,
// are Lua's, except that "array too big" and "invalid order function for
// sorting" carry no position of the calling line.
#include "control/compiler/LuaPattern.h"

struct lua_State;

namespace rc {
namespace compiler {

class LuaSort {
public:
    LuaSort() = delete;

    // Replaces the state's table.sort; `check` may be null: no check.
    static void install(lua_State* state, LuaPattern::StopCheck check);
};

}  // namespace compiler
}  // namespace rc
