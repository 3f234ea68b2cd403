#pragma once
// Arguments whose tables hold tables (point lists, per-scheme targets): a
// table at some position is opened as an argument list of its own, whose
// positions are the table's elements and whose count is its length (#): a
// length beyond the positions an int holds is refused when the table is
// opened ("at most <n> elements expected"), a negative one counts none.
// Reading an opened list follows the same rules as the call's own
// arguments; a value of the wrong kind raises the interpreter's argument
// error for the call's argument that holds it.
//
// LuaTableArgs reads a Lua state: the call's arguments, or a table opened
// from them. An opened table stays on the state's stack while its list
// lives; lists are closed in the reverse order of their opening (scoped
// use), and the stack is left alone while an error unwinds.
//
// Threading: as ScriptArgs, the calling state's thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <lua.hpp>

#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptArgs.h"

namespace rc::control {

class TableArgs : public ScriptArgs {
public:
    // The table at pos as a list of its own; another kind of value raises
    // the argument error.
    virtual std::unique_ptr<TableArgs> open(int pos) = 0;
};

class LuaTableArgs : public TableArgs {
public:
    // The arguments of the native function running on `state`.
    explicit LuaTableArgs(lua_State* state);
    ~LuaTableArgs() override;
    LuaTableArgs(const LuaTableArgs&) = delete;
    LuaTableArgs& operator=(const LuaTableArgs&) = delete;

    int count() const override;
    ScriptType type(int pos) const override;
    bool convertsToNumber(int pos) const override;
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
    std::size_t copyLimit() const override { return stack_.copyLimit(); }
    [[noreturn]] void refuseCopy(int pos, std::size_t limit) override;

    std::unique_ptr<TableArgs> open(int pos) override;
    double toNumber(int pos) const override;

private:
    // The table at stack index `table`, opened from argument `argument`
    // along `path` (element numbers joined by "."), of `count` positions;
    // `restoreTop` is the stack top before it was pushed.
    LuaTableArgs(lua_State* state, int table, int argument, std::string path, int count, int restoreTop);

    bool opened() const { return table_ != 0; }
    // Pushes the value at pos (nil past the end).
    int push(int pos) const;
    // Pushes the value at pos, which must be of `kind`.
    void pushChecked(int pos, int kind);
    // Pushes element i of the table at pos, which must be of `kind`.
    void pushElement(int pos, std::int64_t i, int kind);
    [[noreturn]] void wrongKind(const std::string& where, int kind);
    // The argument error for the table at pos: `length` is beyond `most`.
    [[noreturn]] void refuseLength(int pos, std::int64_t most, std::int64_t length);
    std::string at(int pos) const;

    lua_State* L_;
    LuaArgs stack_;    // the call's own arguments
    int table_ = 0;    // stack index of the opened table, 0 for the call's arguments
    int argument_ = 0;
    std::string path_;
    int count_ = 0;
    int restoreTop_ = 0;
    int uncaught_ = 0;
};

}  // namespace rc::control
