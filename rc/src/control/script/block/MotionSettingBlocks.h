#pragma once
// The blocks that change how later moves run or replay a recorded path: the
// motion configuration (five option switches and the blend look-ahead,
// always all of them), the work-object offset, the payload and the replay.
#include "control/script/block/IoBlocks.h"

namespace rc::control {

// Keeps the plugin's "exit" tail after its children.
class MotionConfigTaskBlock : public PluginTaskBlock {
public:
    using PluginTaskBlock::PluginTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class CoordOffsetTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class SetLoadTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

class ReplayTaskBlock : public ScriptTaskBlock {
public:
    using ScriptTaskBlock::ScriptTaskBlock;
    void toLuaContentHook(std::ostream& out) override;
};

}  // namespace rc::control
