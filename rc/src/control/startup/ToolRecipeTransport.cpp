#include "control/startup/ToolRecipeTransport.h"

#include <utility>

namespace rc::control {

ToolRecipeTransport::ToolRecipeTransport() : flow_(std::make_shared<FlowTransport>()) { flow_->init(kFrameLength); }

ToolRecipeTransport::ToolRecipeTransport(std::shared_ptr<FlowTransport> flow) : flow_(std::move(flow)) {}

int ToolRecipeTransport::changeRecipe(const std::string& path) {
    if (!flow_) return -1;
    const int rc = flow_->changeRecipe(path.c_str());
    // A loaded recipe starts with the byte-stream ports' frame length, which
    // the tool board's slot cannot carry.
    flow_->setFrameLen(kFrameLength);
    return rc;
}

}  // namespace rc::control
