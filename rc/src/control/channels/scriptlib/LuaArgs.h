#pragma once
// ScriptArgs over the arguments of a native function called from Lua: the
// values on the called function's stack, positions from 1. A value of the
// wrong kind raises the interpreter's own argument error ("bad argument #n
// to '<function>' (...)"), which unwinds to the protected call.
//
// Threading: the calling state's thread, with the host's interpreter mutex
// held (as every script function runs).
#include <lua.hpp>

#include "control/channels/scriptlib/ScriptArgs.h"

namespace rc::control {

// The length of the table argument at `argument`, `length` as the reader
// counts it (# or raw), when it is at most `most`; a longer one raises the
// interpreter's argument error "at most <most> elements expected, got
// <length>" (naming the function and the argument). The one bound on the
// tables a script function reads element by element (ScriptArgs::checkList).
lua_Integer checkListLength(lua_State* state, int argument, lua_Integer length, lua_Integer most);

// The kind of value a lua_type result names; a kind ScriptArgs does not
// tell apart (functions, userdata, threads) is Other.
ScriptType scriptTypeOf(int luaType);

class LuaArgs : public ScriptArgs {
public:
    explicit LuaArgs(lua_State* state) : L_(state), count_(lua_gettop(state)) {}

    int count() const override { return count_; }
    ScriptType type(int pos) const override;
    bool convertsToNumber(int pos) const override { return lua_isnumber(L_, pos) != 0; }
    double toNumber(int pos) const override { return pos > count_ ? 0.0 : lua_tonumber(L_, pos); }
    bool toInteger(int pos, std::int64_t& out) const override;

    double checkNumber(int pos) override;
    bool checkBoolean(int pos) override;
    std::string checkString(int pos) override;
    std::string checkText(int pos) override;
    std::int64_t checkTable(int pos) override;
    std::int64_t checkList(int pos, std::int64_t most) override;

    ScriptType elementType(int pos, std::int64_t i) override;
    double elementNumber(int pos, std::int64_t i) override;
    bool elementBoolean(int pos, std::int64_t i) override;
    std::string elementString(int pos, std::int64_t i) override;

    std::size_t copyLimit() const override;
    [[noreturn]] void refuseCopy(int pos, std::size_t limit) override;

private:
    // Pushes element i of the table at pos; raises the argument error when
    // it is not of `kind` (the element is left pushed for the caller to pop).
    void pushElement(int pos, std::int64_t i, int kind);

    lua_State* L_;
    int count_;
};

}  // namespace rc::control
