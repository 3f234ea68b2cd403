#pragma once
// A node of a parsed block program: the program's root, its variables and
// plugins blocks and every statement block. The base owns the tree structure
// and the block's named parameters; subclasses read their JSON object and
// write their Lua text.
//
// Ownership: strong references point only down (children) and forward
// (next); back (pre) and up (parent) are weak, so the tree has no cycle and
// releasing the root releases every block exactly once. Every block except
// the root is held through a shared handle (getSharedFromThis needs one).
//
// A tree is built, written and destroyed by one thread, the one that runs
// the translation; nothing here locks.
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <rapidjson/fwd.h>

#include "control/script/block/ScriptParam.h"

namespace rc::control {

class ScriptBlock : public std::enable_shared_from_this<ScriptBlock> {
public:
    ScriptBlock() = default;
    ScriptBlock(const ScriptBlock&) = delete;
    ScriptBlock& operator=(const ScriptBlock&) = delete;
    virtual ~ScriptBlock() = default;

    // Writes this block's Lua text.
    virtual void toLua(std::ostream& out) = 0;
    // Reads this block from its JSON value.
    virtual void jsonParse(const rapidjson::Value& object) = 0;

    void setNext(std::shared_ptr<ScriptBlock> block) { m_next = std::move(block); }
    void setPre(std::shared_ptr<ScriptBlock> block) { m_pre = block; }
    std::shared_ptr<ScriptBlock> next() const { return m_next; }
    // Empty when there is none or it is gone.
    std::shared_ptr<ScriptBlock> pre() const { return m_pre.lock(); }
    void setParent(std::shared_ptr<ScriptBlock> block) { m_parent = block; }
    std::shared_ptr<ScriptBlock> getParent() const { return m_parent.lock(); }
    // Throws std::bad_weak_ptr for a block no shared handle owns (the root).
    std::shared_ptr<ScriptBlock> getSharedFromThis() { return shared_from_this(); }

    // The stored parameter of that name, or a fresh NoneScriptParam (printed
    // "nil"); asking never adds the name.
    std::shared_ptr<ScriptParam> getValue(const std::string& name) const;

    const std::vector<std::shared_ptr<ScriptBlock>>& getChildren() const { return m_children; }

protected:
    // Members in this order, so that destruction releases the parent link,
    // the children, the previous and next links, then the parameters.
    std::map<std::string, std::shared_ptr<ScriptParam>> m_values;
    std::shared_ptr<ScriptBlock> m_next;
    std::weak_ptr<ScriptBlock> m_pre;
    std::vector<std::shared_ptr<ScriptBlock>> m_children;
    std::weak_ptr<ScriptBlock> m_parent;

    // Appends `block` to the children and links it behind `previous` (the
    // last block appended to the same list so far, may be empty).
    void appendChild(const std::shared_ptr<ScriptBlock>& block, const std::shared_ptr<ScriptBlock>& previous);
};

}  // namespace rc::control
