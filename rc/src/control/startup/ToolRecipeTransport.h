#pragma once
// The tool board's RS485 transport as the tool-board operations reach it: a
// byte-stream transport whose recipe they switch by path. The same transport
// carries the tool's frames in the bus cycle and runs its exchange in the
// interface cycle; those reach it through flow().
//
// Ownership and threading: shares the transport with whoever else holds it;
// changeRecipe is called under the tool-board operations' mutex, one caller
// at a time, as the transport requires.
#include <memory>
#include <string>

#include "control/cycle/BusCycle.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/startup/ToolBoardOperation.h"

namespace rc::control {

class ToolRecipeTransport : public ToolBoardOperation::Transport {
public:
    // Frame length the tool's raw writes are cut into: the tool board's
    // serial slot, so that the bus cycle never has to cut a frame.
    static constexpr int kFrameLength = static_cast<int>(BusCycle::kSerialBytes);

    // A transport made here, with an empty recipe.
    ToolRecipeTransport();
    // An existing transport (its frames limited to kFrameLength from its
    // next recipe on); null gives one that refuses every change.
    explicit ToolRecipeTransport(std::shared_ptr<FlowTransport> flow);

    // 0; -1 when the document cannot be loaded (the transport then runs an
    // empty recipe) or there is no transport. The empty path installs an
    // empty recipe. Either way raw writes go on being cut into kFrameLength.
    int changeRecipe(const std::string& path) override;

    const std::shared_ptr<FlowTransport>& flow() const { return flow_; }

private:
    std::shared_ptr<FlowTransport> flow_;
};

}  // namespace rc::control
