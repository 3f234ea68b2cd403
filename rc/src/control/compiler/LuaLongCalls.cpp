#include "control/compiler/LuaLongCalls.h"

#include <lua.hpp>

namespace rc {
namespace compiler {

namespace {

// What a table argument must offer when it is no table: the metamethods
// that let a value stand in for one.
constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kLength = 4;

bool hasField(lua_State* L, int metatable, const char* name) {
    const bool present = lua_getfield(L, metatable, name) != LUA_TNIL;
    lua_pop(L, 1);
    return present;
}

// A table, or a value whose metatable has every metamethod `needs` names;
// else the argument error Lua's table functions raise.
void checkTable(lua_State* L, int arg, int needs) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    if (lua_getmetatable(L, arg)) {
        const int meta = lua_gettop(L);
        const bool fits = (!(needs & kRead) || hasField(L, meta, "__index")) &&
                          (!(needs & kWrite) || hasField(L, meta, "__newindex")) &&
                          (!(needs & kLength) || hasField(L, meta, "__len"));
        lua_pop(L, 1);
        if (fits) return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

// Sums as Lua's integers do: wrapping around.
lua_Integer wrapAdd(lua_Integer a, lua_Integer b) {
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(a) + static_cast<lua_Unsigned>(b));
}

// Counts the elements a loop handles and calls the stop check (upvalue 1
// of the running function) every kStopCheckSteps of them.
class Steps {
public:
    explicit Steps(lua_State* L)
        : L_(L), check_(*static_cast<LuaPattern::StopCheck*>(lua_touserdata(L, lua_upvalueindex(1)))) {}
    void step() {
        if (++count_ < LuaPattern::kStopCheckSteps) return;
        count_ = 0;
        if (check_ != nullptr) check_(L_);
    }

private:
    lua_State* L_;
    LuaPattern::StopCheck check_;
    unsigned count_ = 0;
};

// dst[to + i] = src[from + i] for i in [0, count), upwards or downwards.
void copyRange(lua_State* L, int src, lua_Integer from, int dst, lua_Integer to, lua_Integer count, bool upwards) {
    Steps steps(L);
    for (lua_Integer k = 0; k < count; ++k) {
        const lua_Integer i = upwards ? k : count - 1 - k;
        lua_geti(L, src, from + i);
        lua_seti(L, dst, to + i);
        steps.step();
    }
}

// table.insert(list, [pos,] value)
int tableInsert(lua_State* L) {
    checkTable(L, 1, kRead | kWrite | kLength);
    const lua_Integer end = wrapAdd(luaL_len(L, 1), 1);  // the first free position
    switch (lua_gettop(L)) {
        case 2:
            lua_seti(L, 1, end);
            return 0;
        case 3: {
            const lua_Integer pos = luaL_checkinteger(L, 2);
            luaL_argcheck(L, 1 <= pos && pos <= end, 2, "position out of bounds");
            copyRange(L, 1, pos, 1, pos + 1, end - pos, false);
            lua_seti(L, 1, pos);
            return 0;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
}

// table.remove(list [, pos])
int tableRemove(lua_State* L) {
    checkTable(L, 1, kRead | kWrite | kLength);
    const lua_Integer size = luaL_len(L, 1);
    const lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size) luaL_argcheck(L, 1 <= pos && pos <= wrapAdd(size, 1), 1, "position out of bounds");
    lua_geti(L, 1, pos);  // the result
    lua_Integer last = pos;
    if (pos < size) {
        copyRange(L, 1, pos + 1, 1, pos, size - pos, true);
        last = size;
    }
    lua_pushnil(L);
    lua_seti(L, 1, last);
    return 1;
}

// table.move(a1, f, e, t [, a2])
int tableMove(lua_State* L) {
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int dst = lua_isnoneornil(L, 5) ? 1 : 5;
    checkTable(L, 1, kRead);
    checkTable(L, dst, kWrite);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        // Into the same table over the source's tail: from the end, so that
        // no element is overwritten before it is read.
        const bool sameTable = dst == 1 || lua_compare(L, 1, dst, LUA_OPEQ);
        const bool upwards = t > e || t <= f || !sameTable;
        copyRange(L, 1, f, dst, t, n, upwards);
    }
    lua_pushvalue(L, dst);
    return 1;
}

// string.rep(s, n [, sep]). Upvalues: the check slot, Lua's string.rep.
int stringRep(lua_State* L) {
    std::size_t length = 0;
    std::size_t separator = 0;
    luaL_checklstring(L, 1, &length);
    luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separator);
    if (length == 0 && separator == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    lua_call(L, n, 1);
    return 1;
}

// Replaces field `name` of the global table `library` by `fn` with the
// check slot on top as its first upvalue and, when `original`, the
// replaced function as its second.
void replaceField(lua_State* L, const char* library, const char* name, lua_CFunction fn, bool original) {
    const int slot = lua_gettop(L);
    lua_getglobal(L, library);
    lua_pushvalue(L, slot);
    if (original) lua_getfield(L, -2, name);
    lua_pushcclosure(L, fn, original ? 2 : 1);
    lua_setfield(L, -2, name);
    lua_settop(L, slot);
}

}  // namespace

void LuaLongCalls::install(lua_State* state, LuaPattern::StopCheck check) {
    auto* slot = static_cast<LuaPattern::StopCheck*>(lua_newuserdata(state, sizeof(LuaPattern::StopCheck)));
    *slot = check;
    replaceField(state, "table", "insert", &tableInsert, false);
    replaceField(state, "table", "remove", &tableRemove, false);
    replaceField(state, "table", "move", &tableMove, false);
    replaceField(state, "string", "rep", &stringRep, true);
    lua_pop(state, 1);
}

}  // namespace compiler
}  // namespace rc
