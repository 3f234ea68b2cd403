#pragma once
// The tag table of block programs: turns a block's "tag" into a new, empty
// block object of its class. A tag outside the table (or one whose class is
// not built) gives an empty handle, and the caller skips the block with all
// blocks nested in it.
#include <memory>
#include <string>

namespace rc::control {

class ScriptTaskBlock;

class ScriptTaskBlockFactory {
public:
    ScriptTaskBlockFactory() = delete;
    // Exact, case-sensitive comparison; a new block on every call.
    static std::shared_ptr<ScriptTaskBlock> createTaskBlock(const std::string& tag);
    // Whether the tag is one of the 66 of the language (built or not).
    static bool isKnownTag(const std::string& tag);
};

}  // namespace rc::control
