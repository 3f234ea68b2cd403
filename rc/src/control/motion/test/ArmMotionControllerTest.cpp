// The motion controller on the six-axis test arm: the mode protocol (a mode
// asked for in position control starts after one more position cycle, two
// torque modes change without a stop, the way back to position control runs
// the damped stop until every joint is at or below 0.5 deg/s, a mode the
// controller does not serve is never taken), the brake-test drive modes, and
// the damped stop against its law written out here: per joint under torque
// control, with
// v = measured speed in deg/s, T the rated and L the limit torque,
// I += 0.004 (-v), tau = model torque + (-v) T/400 + I T/25 clamped to
// [-L, L], nothing new at |v| <= 0.5. The commanded flange pose comes from
// the chain's own forward kinematics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "AllocCounter.h"
#include "MotionTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ArmMotionController.h"
#include "rtl/planner/test/PlannerTestArm.h"

namespace rc::control {
namespace {

using motiontest::kToDeg;
using Mode = ArmMotionController::ControlMode;

constexpr double kT = 0.004;
constexpr std::uint8_t kPosition = 8;
constexpr std::uint8_t kTorque = 10;
constexpr std::uint8_t kUntouched = 3;  // a drive mode neither side writes

class ArmMotionControllerTest : public ::testing::Test {
protected:
    ArmMotionControllerTest() : chain(plannertest::buildArm()) {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        model.chain = &chain;
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            model.joints[j].ratedTorque = 100.0 + 10.0 * static_cast<double>(j);
            model.joints[j].maxTorque = 300.0;
        }
        for (std::size_t j = 0; j < 6; ++j) {
            state.jointPosition[j] = plannertest::kStartJoints[j] / kToDeg;
            state.commandPosition[j] = state.jointPosition[j];
        }
        state.motionModeCommand.fill(kUntouched);
    }
    ~ArmMotionControllerTest() override { GlobalValue::s_joint_count = savedJoints; }

    // The flange pose of the first six joints (m, rad), from the chain.
    std::array<double, 6> flangePose(const JointVector& q) const { return motiontest::flangePoseSi(chain, q); }
    // Drive modes of the ten slots as a vector, for readable failures.
    std::vector<int> driveModes() const {
        return std::vector<int>(state.motionModeCommand.begin(), state.motionModeCommand.end());
    }
    static std::vector<int> modes(std::initializer_list<int> firstSix) {
        std::vector<int> out(firstSix);
        out.resize(RobotState::kJointSlots, kUntouched);
        return out;
    }

    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
    int savedJoints = 0;
};

TEST_F(ArmMotionControllerTest, ModesFollowTheRequestAsTheProtocolSays) {
    struct Step {
        const char* what;
        int request;         // written before the cycle
        double speedDeg;     // joint 2's measured speed in this cycle
        int activeAfter;     // activeMode after the cycle
        std::vector<int> drives;  // drive modes after the cycle
    };
    const auto pos = modes({8, 8, 8, 8, 8, 8});
    const auto brake = modes({8, 8, 10, 8, 8, 8});
    const std::vector<Step> steps = {
        {"position control puts every arm drive in position mode", Mode::kPositionControlMode, 0.0, 0, pos},
        {"hand guiding is not served: it is never taken", Mode::kJointHandTeachMode, 0.0, 0, pos},
        {"zero force is not served either", Mode::kZeroForceMode, 0.0, 0, pos},
        {"the brake test starts after one more position cycle", Mode::kBrakeTestControlMode, 0.0, 6, pos},
        {"in the brake test joint 3 is in torque mode", Mode::kBrakeTestControlMode, 0.0, 6, brake},
        {"a request for an unserved mode leaves the brake test running", Mode::kZeroForceMode, 0.0, 6, brake},
        {"back to position: the stop runs while joint 2 turns at 1 deg/s", Mode::kPositionControlMode, 1.0, 6, brake},
        {"and goes on at -0.6 deg/s", Mode::kPositionControlMode, -0.6, 6, brake},
        {"at exactly 0.5 deg/s the joint counts as at rest", Mode::kPositionControlMode, 0.5, 0, brake},
        {"the next cycle is position control", Mode::kPositionControlMode, 0.0, 0, pos},
    };
    ArmMotionController ctl(&model, &state);
    ctl.init();
    ctl.setTargetBrakeTestAxis(2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ctl.requestMode(s.request);
        state.jointVelocity[1] = s.speedDeg / kToDeg;
        ctl.execute();
        EXPECT_EQ(s.activeAfter, ctl.currentMode());
        EXPECT_EQ(s.drives, driveModes());
    }
}

TEST_F(ArmMotionControllerTest, BrakeTestPutsOnlyTheTargetJointUnderTorque) {
    struct Case {
        int axis;
        std::vector<int> drives;
    };
    const std::vector<Case> cases = {
        {0, modes({10, 8, 8, 8, 8, 8})},
        {5, modes({8, 8, 8, 8, 8, 10})},
        // Beyond the configured joints or negative: no joint in torque mode.
        {6, modes({8, 8, 8, 8, 8, 8})},
        {-1, modes({8, 8, 8, 8, 8, 8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        ArmMotionController ctl(&model, &state);
        ctl.setTargetBrakeTestAxis(c.axis);
        ctl.requestMode(Mode::kBrakeTestControlMode);
        ctl.execute();
        ctl.execute();
        EXPECT_EQ(Mode::kBrakeTestControlMode, ctl.currentMode());
        EXPECT_EQ(c.drives, driveModes());
    }
}

TEST_F(ArmMotionControllerTest, InitForcesPositionControlAndLeavesTheTorquesAlone) {
    ArmMotionController ctl(&model, &state);
    ctl.setTargetBrakeTestAxis(2);
    ctl.requestMode(Mode::kBrakeTestControlMode);
    ctl.execute();
    ctl.execute();
    ASSERT_EQ(Mode::kBrakeTestControlMode, ctl.currentMode());
    state.jointVelocity[2] = 3.0 / kToDeg;
    ctl.requestMode(Mode::kPositionControlMode);
    ctl.execute();
    ASSERT_EQ(Mode::kBrakeTestControlMode, ctl.currentMode()) << "the stop runs while joint 3 turns";
    ASSERT_NE(0.0, ctl.stopIntegralValues()[2]);
    for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) state.jointTorque[j] = 1.5 * static_cast<double>(j) - 4.0;
    const JointVector commanded = state.commandTorque;
    ctl.requestMode(Mode::kBrakeTestControlMode);
    ctl.init();
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    EXPECT_EQ(Mode::kPositionControlMode, ctl.requestedMode.load());
    // Position control writes no torque: a copy of the measured ones would
    // stay on the drives.
    EXPECT_EQ(commanded, state.commandTorque);
    for (double i : ctl.stopIntegralValues()) EXPECT_EQ(0.0, i);
}

TEST_F(ArmMotionControllerTest, DampedStopFollowsItsLawPerJoint) {
    struct Joint {
        double speedDeg;   // measured, deg/s
        double model;      // model torque, N m
        double limit;      // torque limit, N m
        double previous;   // commanded torque before the stop
    };
    // Turning both ways, exactly at and just above the rest speed, and one
    // joint whose torque runs into its limit.
    const std::array<Joint, 6> joints = {{
        {10.0, 7.0, 300.0, -1.0},
        {-3.0, -2.0, 300.0, 4.0},
        {0.5, 5.0, 300.0, 9.0},
        {-0.5000001, 1.0, 300.0, 2.0},
        {4000.0, 0.0, 5.0, 0.0},
        {-4000.0, 0.0, 5.0, 0.0},
    }};
    ArmMotionController ctl(&model, &state);
    state.motionModeCommand.fill(kTorque);
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointVelocity[j] = joints[j].speedDeg / kToDeg;
        state.dynamicTorque[j] = joints[j].model;
        state.commandTorque[j] = joints[j].previous;
        state.jointPosition[j] += 0.01 * static_cast<double>(j + 1);
        state.commandVelocity[j] = state.feedForwardVelocity[j] = 0.3;
        state.commandAcceleration[j] = state.feedForwardAcceleration[j] = 0.7;
        model.joints[j].maxTorque = joints[j].limit;
    }
    std::array<double, 6> integral{};
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_FALSE(ctl.stopTorqueControl());
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            const double v = joints[j].speedDeg;
            const double T = model.joints[j].ratedTorque;
            const double L = joints[j].limit;
            if (std::fabs(v) > 0.5) {
                integral[j] += kT * (-v);
                const double tau = std::clamp(joints[j].model + (-v) * T / 400.0 + integral[j] * T / 25.0, -L, L);
                EXPECT_NEAR(tau, state.commandTorque[j], 1e-9);
            } else {
                EXPECT_EQ(joints[j].previous, state.commandTorque[j]);
            }
            EXPECT_NEAR(integral[j], ctl.stopIntegralValues()[j], 1e-12);
            EXPECT_EQ(kTorque, state.motionModeCommand[j]);
            EXPECT_EQ(ArmMotionController::kStopControlType, model.jointControl[j].mode);
            EXPECT_DOUBLE_EQ(T / 400.0, model.jointControl[j].gain[0]);
            EXPECT_DOUBLE_EQ(T / 25.0, model.jointControl[j].gain[1]);
            EXPECT_EQ(state.jointPosition[j], state.commandPosition[j]);
            EXPECT_EQ(state.jointPosition[j], state.feedForwardPosition[j]);
            EXPECT_EQ(0.0, state.commandVelocity[j]);
            EXPECT_EQ(0.0, state.feedForwardVelocity[j]);
            EXPECT_EQ(0.0, state.commandAcceleration[j]);
            EXPECT_EQ(0.0, state.feedForwardAcceleration[j]);
        }
        const std::array<double, 6> pose = flangePose(state.jointPosition);
        for (std::size_t c = 0; c < 6; ++c) {
            EXPECT_NEAR(pose[c], state.cartCommandPose[c], 1e-9) << "component " << c;
            EXPECT_NEAR(0.0, state.cartCommandVelocity[c], 1e-12) << "component " << c;
            EXPECT_NEAR(0.0, state.cartCommandAcceleration[c], 1e-12) << "component " << c;
        }
    }
    // Every joint at or below the rest speed: the stop is over and forgets
    // its integrals; the torques stay as the last moving cycle left them.
    const JointVector last = state.commandTorque;
    for (std::size_t j = 0; j < 6; ++j) state.jointVelocity[j] = (j % 2 == 0 ? 0.5 : -0.5) / kToDeg;
    EXPECT_TRUE(ctl.stopTorqueControl());
    EXPECT_EQ(last, state.commandTorque);
    for (double i : ctl.stopIntegralValues()) EXPECT_EQ(0.0, i);
}

TEST_F(ArmMotionControllerTest, DampedStopLeavesJointsInPositionControlAlone) {
    // The brake test's other joints hold in position mode; their torque
    // command is stale and must not reach a drive in torque mode.
    ArmMotionController ctl(&model, &state);
    state.motionModeCommand = {8, 8, 10, 8, 8, 8, 8, 8, 8, 8};
    for (std::size_t j = 0; j < 6; ++j) {
        state.commandTorque[j] = -3.0;
        state.commandVelocity[j] = 0.2;
        state.jointPosition[j] += 0.01;
    }
    const RobotState before = state;
    state.jointVelocity[4] = 2.0 / kToDeg;  // a position joint still moving
    EXPECT_FALSE(ctl.stopTorqueControl());
    for (std::size_t j : {0u, 1u, 3u, 4u, 5u}) {
        SCOPED_TRACE(j);
        EXPECT_EQ(kPosition, state.motionModeCommand[j]);
        EXPECT_EQ(before.commandTorque[j], state.commandTorque[j]);
        EXPECT_EQ(before.commandPosition[j], state.commandPosition[j]);
        EXPECT_EQ(before.commandVelocity[j], state.commandVelocity[j]);
        EXPECT_EQ(0.0, ctl.stopIntegralValues()[j]);
    }
    EXPECT_EQ(kTorque, state.motionModeCommand[2]);
    EXPECT_EQ(state.jointPosition[2], state.commandPosition[2]);
    EXPECT_EQ(0.0, state.commandVelocity[2]);
    state.jointVelocity[4] = 0.0;
    EXPECT_TRUE(ctl.stopTorqueControl());
}

TEST_F(ArmMotionControllerTest, ExecuteAndTheStopAllocateNothing) {
    ArmMotionController ctl(&model, &state);
    ctl.init();
    ctl.setTargetBrakeTestAxis(3);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 20; ++k) ctl.execute();
    ctl.requestMode(Mode::kBrakeTestControlMode);
    for (int k = 0; k < 20; ++k) ctl.execute();
    state.jointVelocity[3] = 2.0 / kToDeg;
    ctl.requestMode(Mode::kPositionControlMode);
    for (int k = 0; k < 20; ++k) ctl.execute();
    state.jointVelocity[3] = 0.0;
    ctl.execute();
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    EXPECT_EQ(0u, scope.count());
}

}  // namespace
}  // namespace rc::control
