/*
 * Builds the host proper from the moved callbacks and deletes it with the facade.
 */
#include "control/compiler/RobotCompiler.h"

namespace rc {
namespace compiler {

RobotCompiler::RobotCompiler(LineHook lineHook, StateCallback registerFun, StateCallback preOpen, void* owner)
    : help_(new RobotCompilerHelp(std::move(lineHook), std::move(registerFun), std::move(preOpen), owner)) {
    // The host's constructor has already returned, so it ran without this pointer.
    help_->setCompiler(this);
}

RobotCompiler::~RobotCompiler() { delete help_; }

}  // namespace compiler
}  // namespace rc
