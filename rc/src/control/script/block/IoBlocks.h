#pragma once
// The I/O, communication and message blocks: outputs and variables (Set),
// waits on inputs, expressions, threads and time (Wait), script sockets,
// RS485 and CAN, log entries and messages, and the Plugin family that wraps
// its children in Lua texts the block program carries ("enter", "exit").
// Each supplies only its hooks; the frame writes the rest. Receiving blocks
// deliver their data through the frame's result assignment.
//
// Standard I/O is numbered 1 to 100, tool-board I/O from 101 (101 is tool
// I/O 1); analog outputs 1 to 100 are driven as currents, 101 and up as
// voltages. Names and messages are written as escaped string literals;
// values and expressions stay Lua text.
#include "control/script/block/ScriptTaskBlock.h"

namespace rc::control {

class SetTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// A delay, a wait without time-out, or a wait with a time-out ("timeout"
// ms, counted in passes of 100 ms): when it runs out before the awaited
// condition, "timeout_ret" is set true and the wait ends, in manual mode
// after pausing the program through the host's wait message. A delay has
// no condition, so its time-out adds nothing.
class WaitTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;

private:
    // The loop head of the awaited condition ("" for a type without one);
    // `closed` ends the loop on the same line, else the body follows.
    std::string conditionLoop(bool closed) const;
    void writeTimeoutWait(std::ostream& out, const std::string& loopHead) const;
    void writeResult(std::ostream& out, bool value) const;
    // The name of the thread variable waited on, or empty when "val" does
    // not make a Lua name of it.
    std::string threadVariable() const;
};

class SocketOpenTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SocketSendTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SocketRecvTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SocketCloseTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// "type" "485", "can" or "tool" (the tool board's RS485 line).
class CommSendTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class CommRecvTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class LogTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class MessageTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

// Writes "enter" as its content and "exit" as its tail line, each unless it
// prints nil; its children come between.
class PluginTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
    void toLuaTailHook(std::ostream& out) override;
};

// The blocks that behave exactly as Plugin and differ only in their tags.
class PalletTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class ForceTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class ForceGuardTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class ForceSetZeroTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
// Also "ForceMove" and "CollisionDetect".
class ForceWaitTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class GetListElementTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class RemoveListElementTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class RecordPoseTransTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};
class CombineMotionTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
};

}  // namespace rc::control
