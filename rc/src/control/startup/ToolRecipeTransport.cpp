#include "control/startup/ToolRecipeTransport.h"

#include <utility>

namespace rc::control {

ToolRecipeTransport::ToolRecipeTransport() : flow_(std::make_shared<FlowTransport>()) {
    flow_->limitFrames(kFrameLength);
    flow_->init(kFrameLength);
}

ToolRecipeTransport::ToolRecipeTransport(std::shared_ptr<FlowTransport> flow) : flow_(std::move(flow)) {
    if (flow_) flow_->limitFrames(kFrameLength);
}

int ToolRecipeTransport::changeRecipe(const std::string& path) {
    if (!flow_) return -1;
    // The transport cuts the loaded recipe's frames to the board's slot.
    return flow_->changeRecipe(path.c_str());
}

}  // namespace rc::control
