#pragma once
// The control-flow blocks that give a block program its structure. Built so
// far: the modules, Main (the program's statements, repeated with "repeat")
// and Thread (a Lua function started as a script thread). The conditions,
// loops, jumps, groups, sub-programs, scripts, stops and timers are not
// built yet: the tag table skips them.
#include "control/script/block/ScriptTaskBlock.h"

namespace rc::control {

// "--In Module: Main"; with `repeat` its children run in an endless loop
// that pauses 8 ms after each pass.
class MainTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;
};

// function thread_fun_def_<T>() ... end, then thread_id_<T>=threadCreate(...)
// unless "reentrant" prints something other than nil, true or false. T is
// "nameId" when it does not print nil, else the block's name; a T that
// makes no Lua name is left out (the function is thread_fun_def_) and a
// comment line says so.
class ThreadTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;

private:
    // The thread name, or empty when it makes no Lua name.
    std::string threadName(bool& refused) const;
};

}  // namespace rc::control
