#include "control/cycle/SyncPublish.h"

#include "control/base/SyncRegisters.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {
constexpr int kServerRole = 0;
}

void publishSyncRegisters(SyncRegisters& block, int role, std::uint32_t safetyState, std::uint32_t robotState,
                          std::uint32_t step, const RobotState* state, const DataBlock& data) {
    block.publishOwnState(role, safetyState, robotState, step);
    if (role != kServerRole) return;
    for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
        const auto k = static_cast<std::size_t>(i);
        block.setFloat(SyncRegisters::kCartPosToolWobj + i, data.tcpCommandPoseUser[k]);
        block.setFloat(SyncRegisters::kCartVelToolWobj + i, data.tcpCommandVelocityUser[k]);
    }
    if (state == nullptr) return;
    for (int j = 0; j < SyncRegisters::kJointSlots; ++j) {
        const auto k = static_cast<std::size_t>(j);
        block.setFloat(SyncRegisters::kJointPosCmd + j,
                       static_cast<float>(state->commandPosition[k] + state->offsetPosition[k]));
        block.setFloat(SyncRegisters::kJointVelCmd + j,
                       static_cast<float>(state->commandVelocity[k] + state->offsetVelocity[k]));
    }
    for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
        const auto k = static_cast<std::size_t>(i);
        block.setFloat(SyncRegisters::kCartPosFlangeBase + i,
                       static_cast<float>(state->cartCommandPose[k] + state->cartOffsetPose[k]));
        block.setFloat(SyncRegisters::kCartVelFlangeBase + i,
                       static_cast<float>(state->cartCommandVelocity[k] + state->cartOffsetVelocity[k]));
    }
}

}  // namespace rc::control
