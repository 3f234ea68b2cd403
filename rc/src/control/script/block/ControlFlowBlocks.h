#pragma once
// The control-flow blocks that give a block program its structure: the
// modules (Main, Thread), the start move, conditions (If, Elsif, Else),
// loops (While), jumps (Goto, Label), groups, sub-programs, scripts, stop,
// abort and the timer.
//
// Conditions and loop expressions are Lua text by design; the names a block
// writes as code (thread, label, loop counter) must be Lua names, else a
// comment says so; sub-program names, file names and ids are escaped
// literals.
#include "control/script/block/IoBlocks.h"

namespace rc::control {

// "--In Module: Main"; with `repeat` its children run in an endless loop
// that pauses 8 ms after each pass.
class MainTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;
};

// function thread_fun_def_<T>() ... end, then thread_id_<T>=threadCreate(...),
// under the thread's tag when "reentrant" is false or 0. T is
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

// movej2(pose, v in rad/s, 5.2359875, 0, true[, op]): the start move; "v"
// is degrees per second, a number converted here, a variable when the
// program runs (math.rad); no speed at all is written nil.
class StartTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;

private:
    std::string speed() const;
};

// The closing rule of If and Elsif: "end" unless the chain goes on in an
// enabled Elsif or Else after it (disabled ones are passed over).
class ConditionTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaTailHook(std::ostream& out) override;
};

// "type" "expr" (is_valid of "val") or "di" (input "var" equal to "val").
class IfTaskBlock : public ConditionTaskBlock {
public:
    using ConditionTaskBlock::ConditionTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class ElsifTaskBlock : public ConditionTaskBlock {
public:
    using ConditionTaskBlock::ConditionTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class ElseTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;
};

// "type" "count" ("val" passes, counter "loopVar" or a generated name),
// "inf" or "expr"; every loop pauses 8 ms per pass.
class WhileTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;

private:
    std::string counterName;  // set by the content hook for the tail
};

class GotoTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// The label, then its line marker, so that a jump to it passes the marker.
class LabelTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class GroupTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// An inline file sub-program ("type" "file", "inline" true) between two
// comments, else a sub_program call with the block's id.
class SubprogramTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;

private:
    bool isInline() const;
};

// A script file ("type" "file") or the Lua text of "val" itself.
class TaskScriptBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class StopTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class AbortTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// The timer blocks keep the plugin's "exit" tail.
class TimerStartTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class TimerEndTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

}  // namespace rc::control
