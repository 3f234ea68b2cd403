// The follower of a synchronised pair (sync move type 4) on the six-axis arm
// cycle: the planned flange pose, re-expressed in the leader's work object,
// is solved into the joint commands; a leader frame the arm cannot follow
// (no solution, a joint beyond its range, a step beyond the joint's speed in
// one tick) holds the commands and tells the sync move why, until the sync
// has ended. The planned poses are the chain's forward kinematics of joints
// chosen here, the leader's frame and every other frame the identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArmCycleFixture.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/JointRange.h"
#include "control/task/sync/SyncTrackingFault.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"

namespace rc::control::cycletest {
namespace {

using Joints = std::array<double, 6>;
using rc::control::test::drainErrors;

constexpr int kSyncRunning = 3;
constexpr int kFollower = 1;
constexpr double kSpeedLimit = 2.0;  // rad/s, every joint
constexpr double kTickReach = kSpeedLimit * ArmCycle::kCycleTime;  // rad
constexpr std::uint32_t kJointLimitCode = (JointRange::kCategory << 16) | JointRange::kNumber;

class SyncFollowerTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        ASSERT_TRUE(arm.initParam());
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointSpeedLimit[j] = kSpeedLimit;
            model.joints[j].posRange[0] = -JointRange::kHardBound;
            model.joints[j].posRange[1] = JointRange::kHardBound;
        }
        // Joint 3 may turn a little above the start only.
        model.joints[2].posRange[1] = kStart[2] + 0.5 * kTickReach;
        GlobalValue::s_sync_move_role = kFollower;
        GlobalValue::s_sync_move_state = kSyncRunning;
        GlobalValue::s_sync_track_wobj = {};
        arm.planResult = PlanResult{};
        for (std::size_t j = 0; j < 6; ++j) {
            state.commandPosition[j] = kStart[j];
            state.commandVelocity[j] = 0.0;
            state.commandAcceleration[j] = 0.0;
        }
        (void)SyncTrackingFault::take();
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_sync_move_state = 0;
        GlobalValue::s_sync_move_role = 0;
        (void)SyncTrackingFault::take();
        drainErrors();
        ArmOnBusTest::TearDown();
    }

    // The planned flange pose (m, rad) of joints q (rad), from the chain.
    void planFlangeOf(const Joints& q) {
        v::mbl::Vector10 in;
        for (std::size_t j = 0; j < 6; ++j) in[static_cast<int>(j)] = q[j];
        v::kdl::ChainFKSolverPos fk(*model.chain, ArmCycle::kCycleTime);
        v::mbl::Frame f;
        fk.JntToCart(in, f, -1);
        arm.planResult.motion.flange_pos = f.toCartVector(v::mbl::XYZ_FIXED);
    }
    Joints commanded() const {
        Joints q{};
        for (std::size_t j = 0; j < 6; ++j) q[j] = state.commandPosition[j];
        return q;
    }
    static Joints plus(const Joints& q, std::size_t joint, double by) {
        Joints out = q;
        out[joint] += by;
        return out;
    }

    static constexpr Joints kStart{0.2, -1.2, 1.1, -1.0, -1.5, 0.3};
};

TEST_F(SyncFollowerTest, AReachableFrameIsFollowed) {
    const Joints next = plus(plus(kStart, 0, 0.5 * kTickReach), 4, -0.5 * kTickReach);
    planFlangeOf(next);
    arm.kinematicsCompletion();
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.commandPosition[j], next[j], 1e-6) << "joint " << j + 1;
    EXPECT_EQ(SyncTrackingFault::take(), nullptr);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(SyncFollowerTest, AFrameTheArmCannotFollowHoldsTheCommandsUntilTheSyncEnds) {
    struct Case {
        const char* name;
        Joints planned;   // the joints of the planned flange pose
        bool unreachable; // the pose is moved 5 m away instead
        const char* reason;
        bool jointLimitRecord;
    } const cases[] = {
        {"no solution", kStart, true, ArmCycle6::kFollowerUnreachable, false},
        {"joint 3 beyond its range", plus(kStart, 2, 0.9 * kTickReach), false, ArmCycle6::kFollowerBeyondRange,
         true},
        {"joint 1 beyond its speed in one tick", plus(kStart, 0, 2.0 * kTickReach), false,
         ArmCycle6::kFollowerStepTooFar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state.commandVelocity[0] = 0.01;  // a held tick keeps the velocity too
        planFlangeOf(c.planned);
        if (c.unreachable) arm.planResult.motion.flange_pos[0] += 5.0;
        arm.kinematicsCompletion();
        EXPECT_EQ(commanded(), kStart) << "held";
        EXPECT_EQ(state.commandVelocity[0], 0.01);
        EXPECT_STREQ(SyncTrackingFault::take(), c.reason);
        const std::vector<RCError> errors = drainErrors();
        if (c.jointLimitRecord) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code & 0xFFFFFFu, kJointLimitCode);
            EXPECT_NE(std::string(errors[0].detail).find("joint 3:"), std::string::npos) << errors[0].detail;
        } else {
            EXPECT_TRUE(errors.empty());
        }

        // A frame that could be followed again does not move the held arm
        // while the sync still runs.
        planFlangeOf(plus(kStart, 0, 0.5 * kTickReach));
        arm.kinematicsCompletion();
        EXPECT_EQ(commanded(), kStart) << "still held";
        // Once the sync has ended, the next sync follows from the commands.
        GlobalValue::s_sync_move_state = 0;
        arm.kinematicsCompletion();
        GlobalValue::s_sync_move_state = kSyncRunning;
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = kStart[j];
        const Joints next = plus(kStart, 0, 0.5 * kTickReach);
        planFlangeOf(next);
        arm.kinematicsCompletion();
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.commandPosition[j], next[j], 1e-6) << j + 1;
        EXPECT_EQ(SyncTrackingFault::take(), nullptr);
    }
}

// A joint whose speed limit is not configured (0) does not hold every step:
// its step is held to the planned moves' outer bound, 500 deg/s, instead.
TEST_F(SyncFollowerTest, AJointWithoutASpeedLimitIsHeldToTheOuterBound) {
    constexpr double kOuterReach = 500.0 * v::mbl::deg2rad * ArmCycle::kCycleTime;  // rad in one tick
    struct Case {
        const char* name;
        double step;  // rad, joint 1
        const char* reason;
    } const cases[] = {
        {"a step within the joint limits others have", 0.5 * kTickReach, nullptr},
        {"a step just inside the outer bound", 0.9 * kOuterReach, nullptr},
        {"a step beyond the outer bound", 1.5 * kOuterReach, ArmCycle6::kFollowerStepTooFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        model.jointSpeedLimit[0] = 0.0;
        const Joints next = plus(kStart, 0, c.step);
        planFlangeOf(next);
        arm.kinematicsCompletion();
        EXPECT_STREQ(SyncTrackingFault::take(), c.reason);
        const Joints expected = c.reason == nullptr ? next : kStart;
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.commandPosition[j], expected[j], 1e-6) << j + 1;
        EXPECT_TRUE(drainErrors().empty());
    }
}

}  // namespace
}  // namespace rc::control::cycletest
