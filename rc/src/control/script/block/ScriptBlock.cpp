#include "control/script/block/ScriptBlock.h"

namespace rc::control {

std::shared_ptr<ScriptParam> ScriptBlock::getValue(const std::string& name) const {
    const auto it = m_values.find(name);
    if (it != m_values.end()) return it->second;
    return std::make_shared<NoneScriptParam>();
}

void ScriptBlock::appendChild(const std::shared_ptr<ScriptBlock>& block, const std::shared_ptr<ScriptBlock>& previous) {
    m_children.push_back(block);
    if (previous) {
        block->setPre(previous);
        previous->setNext(block);
    }
}

}  // namespace rc::control
