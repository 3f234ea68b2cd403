/*
 * Reads a script call's arguments off the Lua stack into C++ values and raises the interpreter's
 * argument error for a value of the wrong kind. The element functions push one table element,
 * check it, copy it out and pop it, so a successful read leaves the stack as high as it found it.
 * Lengths come from luaL_len, which honours a __len metamethod, while elements are read raw.
 */
#include "control/channels/scriptlib/LuaArgs.h"

#include <exception>
#include <limits>

#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/ScriptMemory.h"

namespace rc::control {

ScriptType scriptTypeOf(int luaType) {
    switch (luaType) {
        case LUA_TNONE: return ScriptType::None;
        case LUA_TNIL: return ScriptType::Nil;
        case LUA_TBOOLEAN: return ScriptType::Boolean;
        case LUA_TNUMBER: return ScriptType::Number;
        case LUA_TSTRING: return ScriptType::String;
        case LUA_TTABLE: return ScriptType::Table;
        default: return ScriptType::Other;
    }
}

// The bound is inclusive: with most = 100 a length of 100 passes and 101 raises. luaL_argerror
// does not come back, so its return only completes the expression.
lua_Integer checkListLength(lua_State* state, int argument, lua_Integer length, lua_Integer most) {
    if (length <= most) return length;
    return luaL_argerror(state, argument,
                         lua_pushfstring(state, "at most %I elements expected, got %I", most, length));
}

// A state without a RobotCompilerHelp has no limit to ask for; the largest size_t then stands for
// none.
std::size_t LuaArgs::copyLimit() const {
    const compiler::RobotCompilerHelp* help = compiler::RobotCompilerHelp::of(L_);
    return help != nullptr ? help->memory().limit() : std::numeric_limits<std::size_t>::max();
}

void LuaArgs::refuseCopy(int pos, std::size_t limit) {
    luaL_argerror(L_, pos, lua_pushfstring(L_, kCopyRefusal, static_cast<lua_Integer>(limit)));
    std::terminate();  // luaL_argerror does not return
}

ScriptType LuaArgs::type(int pos) const { return pos > count_ ? ScriptType::None : scriptTypeOf(lua_type(L_, pos)); }

// Converts as Lua does: 3.0 and "7" give 3 and 7, while 2.5 returns false and leaves out
// untouched.
bool LuaArgs::toInteger(int pos, std::int64_t& out) const {
    if (pos > count_) return false;
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L_, pos, &isInteger);
    if (isInteger == 0) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

// Strict about the kind: the text "5" is refused here, where luaL_checknumber would convert it.
double LuaArgs::checkNumber(int pos) {
    luaL_checktype(L_, pos, LUA_TNUMBER);
    return lua_tonumber(L_, pos);
}

bool LuaArgs::checkBoolean(int pos) {
    luaL_checktype(L_, pos, LUA_TBOOLEAN);
    return lua_toboolean(L_, pos) != 0;
}

std::string LuaArgs::checkString(int pos) {
    luaL_checktype(L_, pos, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(L_, pos, &length);
    return std::string(text, length);
}

// Unlike checkString this takes a number too; luaL_checklstring then turns the value in its stack
// slot into a string.
std::string LuaArgs::checkText(int pos) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L_, pos, &length);
    return std::string(text, length);
}

std::int64_t LuaArgs::checkTable(int pos) {
    luaL_checktype(L_, pos, LUA_TTABLE);
    return static_cast<std::int64_t>(luaL_len(L_, pos));
}

std::int64_t LuaArgs::checkList(int pos, std::int64_t most) {
    return checkListLength(L_, pos, static_cast<lua_Integer>(checkTable(pos)), static_cast<lua_Integer>(most));
}

ScriptType LuaArgs::elementType(int pos, std::int64_t i) {
    const ScriptType t = scriptTypeOf(lua_rawgeti(L_, pos, static_cast<lua_Integer>(i)));
    lua_pop(L_, 1);
    return t;
}

void LuaArgs::pushElement(int pos, std::int64_t i, int kind) {
    if (lua_rawgeti(L_, pos, static_cast<lua_Integer>(i)) == kind) return;
    const char* got = luaL_typename(L_, -1);
    luaL_argerror(L_, pos,
                  lua_pushfstring(L_, "%s expected at element %I, got %s", lua_typename(L_, kind),
                                  static_cast<lua_Integer>(i), got));
}

double LuaArgs::elementNumber(int pos, std::int64_t i) {
    pushElement(pos, i, LUA_TNUMBER);
    const double v = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return v;
}

bool LuaArgs::elementBoolean(int pos, std::int64_t i) {
    pushElement(pos, i, LUA_TBOOLEAN);
    const bool v = lua_toboolean(L_, -1) != 0;
    lua_pop(L_, 1);
    return v;
}

std::string LuaArgs::elementString(int pos, std::int64_t i) {
    pushElement(pos, i, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(L_, -1, &length);
    // Copied before the pop, because Lua guarantees the pointer only while the string is on the
    // stack.
    std::string v(text, length);
    lua_pop(L_, 1);
    return v;
}

}  // namespace rc::control
