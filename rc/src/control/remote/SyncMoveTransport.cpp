/*
 * Set-up calls post open and close requests to the link, and the periodic pass carries them out,
 * so a result of 0 means the request was posted, not that a socket is open. Each pass swaps frames
 * first and then reads the register block that the link fills. The role decides which peer states
 * are copied out; only the client role also feeds the motion stream.
 */
#include "control/remote/SyncMoveTransport.h"

#include "control/base/GlobalValue.h"
#include "control/model/RealtimeControlData.h"

#include <utility>

namespace rc::control {

namespace {
constexpr int kServerRole = 0;
constexpr int kClientRole = 1;
constexpr int kSynchronisedStep = 3;
}  // namespace

SyncMoveTransport::SyncMoveTransport(SyncRegisters& block) : block_(block), link_(block) {}

int SyncMoveTransport::openClient(const std::string& ip, std::uint16_t port) {
    // A refused address returns before wanted_ changes, so the earlier role stays on record.
    if (!link_.requestClient(ip.c_str(), port)) return -1;
    wanted_.store(SyncMoveLink::Mode::Client, std::memory_order_release);
    return 0;
}

void SyncMoveTransport::closeClient() {
    // A server link stays: closing is the client role's request only.
    SyncMoveLink::Mode client = SyncMoveLink::Mode::Client;
    // The swap succeeds only from Client: after openClient and then openServer, wanted_ is Server
    // and no close is posted.
    if (wanted_.compare_exchange_strong(client, SyncMoveLink::Mode::Closed)) link_.requestClose();
}

int SyncMoveTransport::openServer(std::uint16_t port) {
    if (!link_.requestServer(port)) return -1;
    wanted_.store(SyncMoveLink::Mode::Server, std::memory_order_release);
    return 0;
}

void SyncMoveTransport::exchange() {
    link_.exchange();
    // Frames are exchanged even while the sync is inactive; only the hand-over is gated.
    if (GlobalValue::s_sync_move_active.load(std::memory_order_relaxed)) applyReceived();
}

void SyncMoveTransport::applyReceived() {
    const int role = GlobalValue::s_sync_move_role.load(std::memory_order_relaxed);
    if (role == kClientRole) {
        RealtimeControlData record;
        for (int i = 0; i < SyncRegisters::kJointSlots; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            // Position and velocity are separate runs of registers: with bases 0 and 7, slot 2
            // reads registers 2 and 9.
            record.joint_pos_cmd[slot] = block_.getFloat(SyncRegisters::kJointPosCmd + i);
            record.joint_vel_cmd[slot] = block_.getFloat(SyncRegisters::kJointVelCmd + i);
        }
        for (int i = 0; i < SyncRegisters::kPoseValues; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            record.cart_pos_tool_wobj_cmd[slot] = block_.getFloat(SyncRegisters::kCartPosToolWobj + i);
            record.cart_vel_tool_wobj_cmd[slot] = block_.getFloat(SyncRegisters::kCartVelToolWobj + i);
        }
        record.status = true;
        // A full ring drops the record.
        if (GlobalValue::s_sync_move_state.load(std::memory_order_relaxed) == kSynchronisedStep) {
            (void)RealtimeControlStream::s_real_data.enqueue(std::move(record));
        }
        // Copied at every step, in the order robot, safety, step, whereas the frame carries safety
        // first.
        GlobalValue::s_server_state = {block_.getState(SyncRegisters::kS2CRobotState),
                                       block_.getState(SyncRegisters::kS2CSafetyState),
                                       block_.getState(SyncRegisters::kS2CSyncMoveState)};
    } else if (role == kServerRole) {
        GlobalValue::s_client_state = {block_.getState(SyncRegisters::kC2SRobotState),
                                       block_.getState(SyncRegisters::kC2SSafetyState),
                                       block_.getState(SyncRegisters::kC2SSyncMoveState)};
    }
}

}  // namespace rc::control
