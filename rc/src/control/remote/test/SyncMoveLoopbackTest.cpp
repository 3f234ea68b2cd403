// Two robots' sync moves in one process, talking over loopback UDP: each
// side has its own register block, link and handshake step; the process-wide
// role and step are swapped in before each side's 16 ms run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/model/RealtimeControlData.h"
#include "control/remote/SyncMoveLink.h"
#include "control/remote/SyncMoveTransport.h"
#include "control/task/sync/SyncMoveTask.h"

namespace rc::control {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::uint32_t kEnabled = 6;
constexpr int kPassesPerRun = 4;  // 4 ms frames per 16 ms run

struct Robot {
    explicit Robot(int r) : role(r), link(block) {
        task = std::make_shared<SyncMoveTask>();
        task->syncType = 4;
        task->setRegisters(block);
    }
    int role;
    int step = 0;
    SyncRegisters block;
    SyncMoveLink link;
    std::shared_ptr<SyncMoveTask> task;
    std::vector<int> steps{0};

    // What the 4 ms arm cycle publishes, then one frame each way.
    void pass() {
        block.publishOwnState(role, 0, kEnabled, static_cast<std::uint32_t>(step));
        link.exchange();
    }
    void run() {
        GlobalValue::s_sync_move_role = role;
        GlobalValue::s_sync_move_state = step;
        task->run(nullptr);
        step = GlobalValue::s_sync_move_state.load();
        if (steps.back() != step) steps.push_back(step);
    }
};

class SyncMoveLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_sync_move_active = true;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        ASSERT_TRUE(server.link.requestServer(0, kLoopback));
        server.link.exchange();
        ASSERT_TRUE(client.link.requestClient(kLoopback, server.link.localPort()));
    }
    void TearDown() override {
        GlobalValue::s_sync_move_active = false;
        GlobalValue::s_sync_move_state = 0;
        GlobalValue::s_sync_move_role = 1;
        GlobalValue::s_sync_base_trans = {};
    }
    // One 16 ms run of both robots, with their 4 ms frames in between.
    void cycle() {
        for (int i = 0; i < kPassesPerRun; ++i) {
            server.pass();
            client.pass();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        server.run();
        client.run();
    }
    template <class Done>
    bool cycleUntil(Done done, int limit = 400) {
        for (int i = 0; i < limit; ++i) {
            cycle();
            if (done()) return true;
        }
        return false;
    }

    Robot server{0};
    Robot client{1};
};

TEST_F(SyncMoveLoopbackTest, TrackingSyncRunsTheWholeHandshake) {
    // The client's base is 2 m along x from the server's, turned half a turn
    // about z: the server's TCP at (1.5, 0.25, 0.75) is at (0.5, -0.25, 0.75)
    // for the client, turned by -pi about z.
    const double half = std::acos(-1.0);
    GlobalValue::s_sync_base_trans = {2.0, 0.0, 0.0, 0.0, 0.0, half};
    const float tcp[6] = {1.5f, 0.25f, 0.75f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i) server.block.setFloat(SyncRegisters::kCartPosToolWobj + i, tcp[i]);

    ASSERT_TRUE(cycleUntil([&] { return server.step == 3 && client.step == 3; }));
    cycle();
    EXPECT_EQ(server.task->getTaskState(), Task::Interrupt);
    EXPECT_EQ(client.task->getTaskState(), Task::Interrupt);
    const std::array<double, 3> position = {0.5, -0.25, 0.75};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(GlobalValue::s_sync_track_wobj[i], position[i], 1e-6) << i;
    EXPECT_NEAR(std::fabs(GlobalValue::s_sync_track_wobj[5]), half, 1e-6);

    // Both programs end the sync.
    server.task->setTaskStateCommand(TSC_Stop);
    client.task->setTaskStateCommand(TSC_Stop);
    ASSERT_TRUE(cycleUntil([&] { return server.task->isEnded() && client.task->isEnded(); }));
    EXPECT_EQ(server.task->getTaskState(), Task::Finished);
    EXPECT_EQ(client.task->getTaskState(), Task::Finished);
    const std::vector<int> full = {0, 1, 2, 3, 4, 5, 6, 0};
    EXPECT_EQ(server.steps, full);
    EXPECT_EQ(client.steps, full);
    EXPECT_EQ(server.link.droppedFrames(), 0u);
    EXPECT_EQ(client.link.droppedFrames(), 0u);
}

// The client is lost after the sync started: the server's stop does not
// wait for it for ever.
TEST_F(SyncMoveLoopbackTest, ServerStopEndsAfterTheClientVanished) {
    ASSERT_TRUE(cycleUntil([&] { return server.step == 3 && client.step == 3; }));
    client.link.requestClose();
    client.link.exchange();
    server.task->setTaskStateCommand(TSC_Stop);
    int runs = 0;
    while (!server.task->isEnded() && runs < 4 * SyncMoveTask::kPeerSilentRuns) {
        for (int i = 0; i < kPassesPerRun; ++i) server.pass();
        server.run();
        ++runs;
    }
    EXPECT_TRUE(server.task->isEnded());
    EXPECT_EQ(server.task->getTaskState(), Task::Finished);
    EXPECT_EQ(server.step, 0);
    EXPECT_GE(runs, SyncMoveTask::kPeerSilentRuns);
}

// The transport's pass hands the server's values to the client's stream
// while the client is synchronised, and copies the server's states.
TEST(SyncMoveTransportTest, ClientStreamGetsTheServerValuesAtStep3) {
    SyncRegisters serverBlock;
    SyncMoveLink server(serverBlock);
    ASSERT_TRUE(server.requestServer(0, kLoopback));
    server.exchange();
    SyncRegisters clientBlock;
    SyncMoveTransport transport(clientBlock);
    ASSERT_EQ(transport.openClient("robot", server.localPort()), -1);
    ASSERT_EQ(transport.openClient(kLoopback, server.localPort()), 0);
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) serverBlock.setFloat(i, static_cast<float>(i) + 0.5f);
    serverBlock.publishOwnState(0, 1, kEnabled, 3);

    RealtimeControlData drained;
    while (RealtimeControlStream::s_real_data.dequeue(drained)) {
    }
    GlobalValue::s_sync_move_active = true;
    GlobalValue::s_sync_move_role = 1;
    GlobalValue::s_sync_move_state = 2;
    for (int i = 0; i < 500 && !clientBlock.received(SyncRegisters::kS2CSyncMoveState); ++i) {
        server.exchange();
        transport.exchange();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(clientBlock.received(SyncRegisters::kS2CSyncMoveState));
    // Not synchronised yet: nothing is streamed.
    EXPECT_FALSE(RealtimeControlStream::s_real_data.dequeue(drained));
    EXPECT_EQ(GlobalValue::s_server_state[0], kEnabled);
    EXPECT_EQ(GlobalValue::s_server_state[1], 1);
    EXPECT_EQ(GlobalValue::s_server_state[2], 3);

    GlobalValue::s_sync_move_state = 3;
    transport.exchange();
    RealtimeControlData record;
    ASSERT_TRUE(RealtimeControlStream::s_real_data.dequeue(record));
    EXPECT_TRUE(record.status);
    for (std::size_t j = 0; j < 7; ++j) {
        EXPECT_EQ(record.joint_pos_cmd[j], static_cast<double>(j) + 0.5);
        EXPECT_EQ(record.joint_vel_cmd[j], static_cast<double>(j + 7) + 0.5);
    }
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(record.cart_pos_tool_wobj_cmd[k], static_cast<double>(k + 14) + 0.5);
        EXPECT_EQ(record.cart_vel_tool_wobj_cmd[k], static_cast<double>(k + 20) + 0.5);
        EXPECT_EQ(record.cart_ft_cmd[k], 0.0);
    }
    EXPECT_EQ(record.joint_pos_cmd[7], 0.0);
    while (RealtimeControlStream::s_real_data.dequeue(drained)) {
    }
    GlobalValue::s_sync_move_active = false;
    GlobalValue::s_sync_move_state = 0;
}

}  // namespace
}  // namespace rc::control
