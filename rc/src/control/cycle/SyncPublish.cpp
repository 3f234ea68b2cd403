/*
 * Moves motion values between this robot's records and the sync block, with the role deciding the
 * direction. The server fills the registers from its set-points, and the client picks up flange
 * pose and joint positions from the same register bases. Values cross as floats, so the client's
 * doubles carry only float precision.
 */
#include "control/cycle/SyncPublish.h"

#include "control/base/SyncRegisters.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {
constexpr int kServerRole = 0;
constexpr int kClientRole = 1;
}  // namespace

void readPartnerRegisters(const SyncRegisters& block, int role, DataBlock& data) {
    if (role != kClientRole) return;
    // One index serves pose and joints, so joint slots from kPoseValues on are not read.
    for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
        const auto k = static_cast<std::size_t>(i);
        data.syncTcpPoseBase[k] = static_cast<double>(block.getFloat(SyncRegisters::kCartPosFlangeBase + i));
        data.syncJointPosition[k] = static_cast<double>(block.getFloat(SyncRegisters::kJointPosCmd + i));
    }
}

void publishSyncRegisters(SyncRegisters& block, int role, std::uint32_t safetyState, std::uint32_t robotState,
                          std::uint32_t step, const RobotState* state, const DataBlock& data) {
    // Comes before the role check, so a client's states go out too.
    block.publishOwnState(role, safetyState, robotState, step);
    if (role != kServerRole) return;
    for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
        const auto k = static_cast<std::size_t>(i);
        block.setFloat(SyncRegisters::kCartPosToolWobj + i, data.tcpCommandPoseUser[k]);
        block.setFloat(SyncRegisters::kCartVelToolWobj + i, data.tcpCommandVelocityUser[k]);
    }
    // Without a state the TCP registers above are already updated, while the joint and flange
    // registers keep their earlier values.
    if (state == nullptr) return;
    for (int j = 0; j < SyncRegisters::kJointSlots; ++j) {
        const auto k = static_cast<std::size_t>(j);
        // Command and offset are summed before narrowing to float: a command of 1.5 with an offset
        // of 0.25 is sent as 1.75.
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
