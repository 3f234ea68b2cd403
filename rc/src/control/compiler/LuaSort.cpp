#include "control/compiler/LuaSort.h"

#include <lua.hpp>

namespace rc {
namespace compiler {

namespace {

// The order function given to Lua's sort. Upvalues: the check slot, the
// count of comparisons since the last check.
int lessThan(lua_State* L) {
    lua_Integer count = lua_tointeger(L, lua_upvalueindex(2)) + 1;
    if (count >= static_cast<lua_Integer>(LuaPattern::kStopCheckSteps)) {
        count = 0;
        const auto check = *static_cast<LuaPattern::StopCheck*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (check != nullptr) check(L);
    }
    lua_pushinteger(L, count);
    lua_replace(L, lua_upvalueindex(2));
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

// table.sort(list [, comp]). Upvalues: Lua's sort, the check slot.
int sort(lua_State* L) {
    // The argument errors Lua's sort would raise, raised here so that they
    // name this function as the program called it.
    if (lua_type(L, 1) != LUA_TTABLE) {
        // A value with a metatable may act as a table: Lua's sort decides.
        if (!lua_getmetatable(L, 1)) luaL_checktype(L, 1, LUA_TTABLE);
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    if (!lua_isnil(L, 2) && luaL_len(L, 1) > 1) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    if (lua_isnil(L, 2)) {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_pushinteger(L, 0);
        lua_pushcclosure(L, &lessThan, 2);
    } else {
        lua_pushvalue(L, 2);
    }
    lua_call(L, 2, 0);
    return 0;
}

}  // namespace

void LuaSort::install(lua_State* state, LuaPattern::StopCheck check) {
    lua_getglobal(state, "table");
    const int library = lua_gettop(state);
    lua_getfield(state, library, "sort");
    auto* slot = static_cast<LuaPattern::StopCheck*>(lua_newuserdata(state, sizeof(LuaPattern::StopCheck)));
    *slot = check;
    lua_pushcclosure(state, &sort, 2);
    lua_setfield(state, library, "sort");
    lua_settop(state, library - 1);
}

}  // namespace compiler
}  // namespace rc
