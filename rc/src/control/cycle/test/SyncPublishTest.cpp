/*
 * Checks how one robot's cycle shares its motion values with a partner through a set of sync
 * registers. publishSyncRegisters fills the registers from a RobotState and a DataBlock, and
 * readPartnerRegisters turns received words back into a DataBlock. The second argument of both
 * calls selects the role, 0 for the server and 1 for the client, and decides which registers or
 * fields are touched. Both calls must run without allocating on the calling thread.
 */
#include "control/cycle/SyncPublish.h"

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/SyncRegisters.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"

namespace rc::control {
namespace {

TEST(SyncPublishTest, ServerWritesCommandsPlusOffsetsClientOnlyItsStates) {
    RobotState state;
    DataBlock data;
    // Command and offset differ so that a missing summand shows: joint 3 must publish 0.3 + 0.01 =
    // 0.31, and each velocity -0.5 + 0.25 = -0.25.
    for (std::size_t j = 0; j < 7; ++j) {
        state.commandPosition[j] = 0.1 * static_cast<double>(j);
        state.offsetPosition[j] = 0.01;
        state.commandVelocity[j] = -0.5;
        state.offsetVelocity[j] = 0.25;
    }
    for (std::size_t k = 0; k < 6; ++k) {
        state.cartCommandPose[k] = static_cast<double>(k);
        state.cartOffsetPose[k] = 0.5;
        state.cartCommandVelocity[k] = 2.0;
        state.cartOffsetVelocity[k] = -1.0;
        // The tool pose comes from the DataBlock, not from RobotState. Starting at 10 keeps it
        // apart from the flange pose, which is k + 0.5.
        data.tcpCommandPoseUser[k] = 10.0f + static_cast<float>(k);
        data.tcpCommandVelocityUser[k] = -3.0f;
    }
    SyncRegisters server;
    SyncRegisters client;
    // Opened after the registers are built, so that the count covers just the two publish calls.
    brix::test::ThreadAllocScope allocations;
    publishSyncRegisters(server, 0, 1, 6, 3, &state, data);
    // Same state and data as for the server, so the zero value words checked below result from the
    // role, not from empty input.
    publishSyncRegisters(client, 1, 2, 6, 2, &state, data);
    EXPECT_EQ(allocations.count(), 0u);

    for (int j = 0; j < 7; ++j) {
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kJointPosCmd + j), 0.1f * static_cast<float>(j) + 0.01f);
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kJointVelCmd + j), -0.25f);
    }
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kCartPosToolWobj + k), 10.0f + static_cast<float>(k));
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kCartVelToolWobj + k), -3.0f);
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kCartPosFlangeBase + k), static_cast<float>(k) + 0.5f);
        EXPECT_FLOAT_EQ(server.getFloat(SyncRegisters::kCartVelFlangeBase + k), 1.0f);
    }
    EXPECT_EQ(server.getState(SyncRegisters::kS2CSafetyState), 1);
    EXPECT_EQ(server.getState(SyncRegisters::kS2CRobotState), 6);
    EXPECT_EQ(server.getState(SyncRegisters::kS2CSyncMoveState), 3);
    EXPECT_EQ(server.getState(SyncRegisters::kC2SSyncMoveState), 0);

    EXPECT_EQ(client.getState(SyncRegisters::kC2SSafetyState), 2);
    EXPECT_EQ(client.getState(SyncRegisters::kC2SSyncMoveState), 2);
    // Compares raw words, so even a negative zero written by the client would fail here.
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) EXPECT_EQ(client.getWord(i), 0u) << i;
    EXPECT_EQ(client.getState(SyncRegisters::kS2CSyncMoveState), 0);
}

// What a server publishes reaches a client's record through the link's
// registers: the commanded flange pose in the base and the first six
// commanded joints, and the published snapshot with them. A server's own
// record is not touched.
TEST(SyncPublishTest, ClientReadsThePartnersPoseAndJointsIntoTheSnapshot) {
    RobotState state;
    DataBlock serverData;
    // Multiples of 0.25 and 0.125 are exact in float as well as double, so the values read back
    // can be compared with EXPECT_EQ.
    for (std::size_t j = 0; j < 7; ++j) state.commandPosition[j] = 0.25 * static_cast<double>(j + 1);
    for (std::size_t k = 0; k < 6; ++k) {
        state.cartCommandPose[k] = 0.5 * static_cast<double>(k);
        state.cartOffsetPose[k] = 0.125;
    }
    SyncRegisters server;
    publishSyncRegisters(server, 0, 5, 6, 3, &state, serverData);
    SyncRegisters link;
    // Carries over the value words alone; the state registers lie outside this range and stay
    // unset in link.
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) link.deliver(i, server.getWord(i));

    DataBlock client;
    brix::test::ThreadAllocScope allocations;
    readPartnerRegisters(link, 1, client);
    EXPECT_EQ(allocations.count(), 0u);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(client.syncTcpPoseBase[k], 0.5 * static_cast<double>(k) + 0.125) << k;
        EXPECT_EQ(client.syncJointPosition[k], 0.25 * static_cast<double>(k + 1)) << k;
    }

    // The status snapshot takes the record as the status publisher does:
    // the partner's values reach it with the tick that read them.
    DataBlock snapshot;
    snapshot.copyPublishedFrom(client);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(snapshot.syncTcpPoseBase[k], 0.5 * static_cast<double>(k) + 0.125) << k;
        EXPECT_EQ(snapshot.syncJointPosition[k], 0.25 * static_cast<double>(k + 1)) << k;
    }

    // The link still holds nonzero values for every entry checked, so zeros here show that role 0
    // skips the read.
    DataBlock asServer;
    readPartnerRegisters(link, 0, asServer);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(asServer.syncTcpPoseBase[k], 0.0);
        EXPECT_EQ(asServer.syncJointPosition[k], 0.0);
    }
}

}  // namespace
}  // namespace rc::control
