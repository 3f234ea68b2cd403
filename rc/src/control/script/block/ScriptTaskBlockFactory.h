#pragma once
// The tag table of block programs: turns a block's "tag" into a new, empty
// block object of its class: 66 tags, 57 classes (several tags share one).
// A tag outside the table gives an empty handle, and the caller skips the
// block with all blocks nested in it.
#include <memory>
#include <string>

namespace rc::control {

class ScriptTaskBlock;

class ScriptTaskBlockFactory {
public:
    ScriptTaskBlockFactory() = delete;
    // Exact, case-sensitive comparison; a new block on every call.
    static std::shared_ptr<ScriptTaskBlock> createTaskBlock(const std::string& tag);
};

}  // namespace rc::control
