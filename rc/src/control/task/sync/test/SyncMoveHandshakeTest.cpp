// Two robots' sync moves in one process: each side has its own register
// block and handshake step, and each 4 ms pass hands the registers a side
// publishes to the other side's block, as a delivered frame does; the
// process-wide role and step are swapped in before each side's 16 ms run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/task/sync/SyncMoveTask.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kEnabled = 6;
constexpr int kPassesPerRun = 4;  // 4 ms frames per 16 ms run

struct Robot {
    explicit Robot(int r) : role(r) {
        task = std::make_shared<SyncMoveTask>();
        task->syncType = 4;
        task->setRegisters(block);
    }
    int role;
    int step = 0;
    SyncRegisters block;
    Robot* peer = nullptr;
    bool sending = true;
    std::shared_ptr<SyncMoveTask> task;
    std::vector<int> steps{0};

    // What the 4 ms arm cycle publishes, then this side's frame to the peer.
    void pass() {
        block.publishOwnState(role, 0, kEnabled, static_cast<std::uint32_t>(step));
        if (!sending || peer == nullptr) return;
        const int first = role == 0 ? 0 : SyncRegisters::kC2SSafetyState;
        const int end = role == 0 ? SyncRegisters::kC2SSafetyState : SyncRegisters::kCount;
        for (int i = first; i < end; ++i) peer->block.deliver(i, block.getWord(i));
        peer->block.countDeliveredFrame();
    }
    void run() {
        GlobalValue::s_sync_move_role = role;
        GlobalValue::s_sync_move_state = step;
        task->run(nullptr);
        step = GlobalValue::s_sync_move_state.load();
        if (steps.back() != step) steps.push_back(step);
    }
};

class SyncMoveHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_sync_move_active = true;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        server.peer = &client;
        client.peer = &server;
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

TEST_F(SyncMoveHandshakeTest, TrackingSyncRunsTheWholeHandshake) {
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
}

// The client is lost after the sync started: the server's stop does not
// wait for it for ever.
TEST_F(SyncMoveHandshakeTest, ServerStopEndsAfterTheClientVanished) {
    ASSERT_TRUE(cycleUntil([&] { return server.step == 3 && client.step == 3; }));
    client.sending = false;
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

}  // namespace
}  // namespace rc::control
