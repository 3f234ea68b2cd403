#include "control/startup/ToolRecipeTransport.h"

#include <utility>

namespace rc::control {

ToolRecipeTransport::ToolRecipeTransport() : flow_(std::make_shared<FlowTransport>()) { flow_->init(kFrameLength); }

ToolRecipeTransport::ToolRecipeTransport(std::shared_ptr<FlowTransport> flow) : flow_(std::move(flow)) {}

int ToolRecipeTransport::changeRecipe(const std::string& path) {
    return flow_ ? flow_->changeRecipe(path.c_str()) : -1;
}

}  // namespace rc::control
