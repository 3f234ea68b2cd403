// The torques the motion controller takes from the dynamics model, checked
// against Orocos KDL's recursive Newton-Euler solver on the same arm: the
// feed-forward of position control (the commanded motion plus offsets) and
// the reduced-mode torque band around the model torque of that motion with
// 1.5 times its acceleration. Band law, per joint with rated torque T,
// limit L, factor f at collision level c: bias += 0.004 (measured -
// expected), expected = model + 0.1 pi bias, w = max(f, 6 - c) T / 10,
// band = (max(expected - w, -L), min(expected + w, L)); (0, 0) and expected
// = measured while its conditions fail and for 1 s after they begin to hold.
#include <gtest/gtest.h>

#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "MotionTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ArmMotionController.h"
#include "control/motion/JointTorqueLimitInterface.h"
#include "kdl/test/KdlReference.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using motiontest::drainErrors;

// The joints of the test arm. RobotState arrays have kJointSlots entries, so tests loop to kArm
// for the arm's values and to kJointSlots where the slots beyond it must stay zero.
constexpr std::size_t kArm = 6;
// The robot and safety states in which the torque band may act. Tests write 5 and 11 in their
// place to make the condition fail.
constexpr int kEnabled = 6;
constexpr int kReduced = 12;

// Each test gets a fresh model and state, with the conditions of the band already met through the
// process-wide GlobalValue fields. A test changes the commanded motion or the measured torques,
// runs the controller or the band on them, and compares the result with reference(), which reads
// the same state.
class InverseDynamicsTorqueTest : public ::testing::Test {
protected:
    InverseDynamicsTorqueTest() : chain(kdltest::sixAxisArm()), kchain(kdltest::toKdlChain(chain)) {
        // The order here is the order in which the destructor reads saved back: joint count, robot
        // state, safety state, collision level. Change both together.
        saved = {GlobalValue::s_joint_count.load(), GlobalValue::s_state_robot.load(),
                 GlobalValue::s_state_safety.load(), GlobalValue::s_collision_level.load()};
        savedForceControl = GlobalValue::s_data_robot.forceControlActive;
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = kEnabled;
        GlobalValue::s_state_safety = kReduced;
        GlobalValue::s_collision_level = 5;
        GlobalValue::s_data_robot.forceControlActive = false;
        // The model keeps a pointer to the fixture's own chain, the one kchain was converted from,
        // so the tested code and KDL work on the same arm.
        model.chain = &chain;
        // A tilted mounting: gravity has components along all three axes.
        model.coordinate.update([&](RobotModel::CoordinateRecord& r) { r.gravity = gravity; });
        // Values vary from joint to joint so that mixed-up indices change the result. Rated
        // torques run from 100 to 150 N m and commanded positions from 0.3 down to -0.7 rad, while
        // the limit of 300 N m is wide enough not to clamp unless a test lowers it.
        for (std::size_t j = 0; j < kArm; ++j) {
            const double k = static_cast<double>(j);
            model.joints[j].ratedTorque = 100.0 + 10.0 * k;
            model.joints[j].maxTorque = 300.0;
            model.torqueBandFactor[j] = 0.5;
            state.commandPosition[j] = 0.3 - 0.2 * k;
            state.commandVelocity[j] = 0.1 * (k - 2.0);
            state.commandAcceleration[j] = 0.5 - 0.15 * k;
            state.offsetPosition[j] = 0.01 * (k + 1.0);
            state.offsetVelocity[j] = -0.02 * k;
            state.offsetAcceleration[j] = 0.03;
        }
        // Discards errors left by earlier tests, so that a later drain returns what this test
        // raised.
        drainErrors();
    }
    // Runs after a failed ASSERT too, so the globals are put back for the next test in the same
    // process.
    ~InverseDynamicsTorqueTest() override {
        GlobalValue::s_joint_count = saved[0];
        GlobalValue::s_state_robot = saved[1];
        GlobalValue::s_state_safety = saved[2];
        GlobalValue::s_collision_level = saved[3];
        GlobalValue::s_data_robot.forceControlActive = savedForceControl;
        drainErrors();
    }

    // Joint torques of the commanded motion plus offsets, the acceleration
    // scaled by accelerationScale, by Orocos KDL.
    std::array<double, kArm> reference(double accelerationScale) const {
        KDL::JntArray q(kArm), qd(kArm), qdd(kArm), tau(kArm);
        for (unsigned int j = 0; j < kArm; ++j) {
            // Position and velocity take the full offsets; accelerationScale acts on the sum of
            // commanded and offset acceleration. For joint 0 at scale 1.5 that is 1.5 x (0.5 +
            // 0.03) = 0.795.
            q(j) = state.commandPosition[j] + state.offsetPosition[j];
            qd(j) = state.commandVelocity[j] + state.offsetVelocity[j];
            qdd(j) = accelerationScale * (state.commandAcceleration[j] + state.offsetAcceleration[j]);
        }
        KDL::ChainIdSolver_RNE solver(kchain, KDL::Vector(gravity[0], gravity[1], gravity[2]));
        // KDL wants one external wrench per segment, not per joint, and returns an error if the
        // count differs. They are zero because the arm carries no outside load here.
        KDL::Wrenches none(kchain.getNrOfSegments(), KDL::Wrench::Zero());
        // An EXPECT, because the ASSERT macros return without a value and so cannot stand in a
        // function that returns the torques.
        EXPECT_GE(solver.CartToJnt(q, qd, qdd, none, tau), 0);
        std::array<double, kArm> out{};
        for (unsigned int j = 0; j < kArm; ++j) out[j] = tau(j);
        return out;
    }
    // The band's model torque plus a per-joint measured difference.
    void measureModelTorquePlus(const std::array<double, kArm>& difference) {
        // Uses the factor 1.5 of the band's model, not the 1.0 of the feed-forward. With 1.0 the
        // measured difference would also contain half the acceleration torque, and the worked bias
        // values would no longer fit.
        const std::array<double, kArm> tau = reference(1.5);
        for (std::size_t j = 0; j < kArm; ++j) state.jointTorque[j] = tau[j] + difference[j];
    }
    // One nonzero bound on one joint is enough for the band to count as acting, so joints left
    // without a band do not hide the others. The comparison with zero is exact.
    bool bandOff() const {
        for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) {
            if (state.torqueBandLower[j] != 0.0 || state.torqueBandUpper[j] != 0.0) return false;
        }
        return true;
    }
    // Runs the band until it has acted for one cycle.
    void runUntilBandActs(JointTorqueLimitInterface& band) {
        // Runs no cycle if the state already holds a band, so a test that needs a fresh start must
        // switch the band off first. The bound of 400 cycles is 1.6 s at 0.004 s each, beyond the
        // one second of delay, and keeps a band that never acts from hanging the test.
        for (int cycle = 0; cycle < 400 && bandOff(); ++cycle) band.execute();
        ASSERT_FALSE(bandOff());
    }

    const std::array<double, 3> gravity{0.8, -0.5, -9.76};
    // Must stay declared before kchain: members are initialised in declaration order, and kchain
    // is built from this one.
    v::kdl::Chain chain;
    KDL::Chain kchain;
    RobotModel model;
    RobotState state;
    std::array<int, 4> saved{};
    bool savedForceControl = false;
};

TEST_F(InverseDynamicsTorqueTest, PositionControlFeedsForwardTheInverseDynamicsOfTheCommandedMotion) {
    struct Case {
        const char* what;
        double speedScale, accelerationScale, offsetScale;
    };
    const Case cases[] = {
        {"at rest: gravity alone", 0.0, 0.0, 0.0},
        {"moving, no offsets", 1.0, 1.0, 0.0},
        {"moving with the tracking offsets", 1.0, 1.0, 1.0},
        {"fast and hard", 4.0, 6.0, 1.0},
    };
    const RobotState base = state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scales below multiply in place and the controller writes into the state, so each
        // case has to start from the untouched copy.
        state = base;
        for (std::size_t j = 0; j < kArm; ++j) {
            state.commandVelocity[j] *= c.speedScale;
            state.commandAcceleration[j] *= c.accelerationScale;
            state.offsetPosition[j] *= c.offsetScale;
            // The offset rates scale with the motion as well as with offsetScale. In the last case
            // joint 5 gets a commanded velocity of 0.3 x 4 = 1.2 and an offset velocity of -0.1 x
            // 4 = -0.4, so 0.8 is fed forward.
            state.offsetVelocity[j] *= c.offsetScale * c.speedScale;
            state.offsetAcceleration[j] *= c.offsetScale * c.accelerationScale;
        }
        ArmMotionController ctl(&model, &state);
        ctl.execute();
        // Read after execute(), so this also relies on the controller leaving the commanded motion
        // and the offsets as they were.
        const std::array<double, kArm> tau = reference(1.0);
        for (std::size_t j = 0; j < kArm; ++j) {
            SCOPED_TRACE(j);
            // A tolerance is needed because two separate solvers compute the torque. The sums
            // below are compared exactly, since adding the same two doubles gives the same result.
            EXPECT_NEAR(tau[j], state.commandTorque[j], 1e-9);
            EXPECT_EQ(state.commandPosition[j] + state.offsetPosition[j], state.feedForwardPosition[j]);
            EXPECT_EQ(state.commandVelocity[j] + state.offsetVelocity[j], state.feedForwardVelocity[j]);
            EXPECT_EQ(state.commandAcceleration[j] + state.offsetAcceleration[j], state.feedForwardAcceleration[j]);
            EXPECT_EQ(ArmMotionController::kCyclicPosition, state.motionModeCommand[j]);
        }
        for (std::size_t j = kArm; j < RobotState::kJointSlots; ++j) EXPECT_EQ(0.0, state.commandTorque[j]);
    }
}

TEST_F(InverseDynamicsTorqueTest, AJointAStreamDrivesByTorqueKeepsTheStreamsCommand) {
    struct Case {
        const char* what;
        int controlMode;  // 1 while a stream or servo move drives the arm
        bool kept;
    };
    const Case cases[] = {
        {"a stream drives the arm: joint 3 keeps its torque and torque mode", 1, true},
        {"the planner drives the arm: every joint in position control", 0, false},
    };
    // The fixture does not save the control mode, so this test restores it itself at its end.
    const int savedControlMode = GlobalValue::s_robot_control_mode.load();
    const RobotState base = state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state = base;
        GlobalValue::s_robot_control_mode = c.controlMode;
        state.motionModeCommand.fill(ArmMotionController::kCyclicPosition);
        // Both cases start with joint 3 in torque mode at 12.5 N m, so the control mode alone
        // decides whether that survives the cycle or is overwritten by the model torque and
        // position mode.
        state.motionModeCommand[2] = ArmMotionController::kCyclicTorque;
        state.commandTorque[2] = 12.5;
        ArmMotionController ctl(&model, &state);
        ctl.execute();
        // The reference covers the motion of the whole arm: the other joints get their full model
        // torque even while joint 3 is driven by its own torque.
        const std::array<double, kArm> tau = reference(1.0);
        for (std::size_t j = 0; j < kArm; ++j) {
            SCOPED_TRACE(j);
            if (j == 2 && c.kept) {
                EXPECT_EQ(12.5, state.commandTorque[j]);
                EXPECT_EQ(ArmMotionController::kCyclicTorque, state.motionModeCommand[j]);
            } else {
                EXPECT_NEAR(tau[j], state.commandTorque[j], 1e-9);
                EXPECT_EQ(ArmMotionController::kCyclicPosition, state.motionModeCommand[j]);
            }
        }
    }
    GlobalValue::s_robot_control_mode = savedControlMode;
}

TEST_F(InverseDynamicsTorqueTest, BandIsOffWhileAConditionFails) {
    struct Case {
        const char* what;
        int safety;
        int collisionLevel;
        int robot;
        bool forceControl;
    };
    const Case cases[] = {
        {"safety state normal, not reduced", 11, 5, kEnabled, false},
        {"collision detection off", kReduced, 0, kEnabled, false},
        {"robot not enabled", kReduced, 5, 5, false},
        {"force control or move correction on", kReduced, 5, kEnabled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores all four conditions, because the case before left one of them failing. Each
        // case then breaks a single one, which ties the switch-off to that condition.
        GlobalValue::s_state_safety = kReduced;
        GlobalValue::s_collision_level = 5;
        GlobalValue::s_state_robot = kEnabled;
        GlobalValue::s_data_robot.forceControlActive = false;
        // Differences other than zero make the check below meaningful: expected torque equal to
        // measured torque can then come from the reset, not from a model that happens to agree.
        measureModelTorquePlus({4.0, -3.0, 2.5, -1.0, 0.5, 1.5});
        JointTorqueLimitInterface band(&model, &state);
        // The band has to act first; otherwise its being off afterwards would show nothing.
        runUntilBandActs(band);
        GlobalValue::s_state_safety = c.safety;
        GlobalValue::s_collision_level = c.collisionLevel;
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_data_robot.forceControlActive = c.forceControl;
        for (int cycle = 0; cycle < 3; ++cycle) {
            band.execute();
            EXPECT_TRUE(bandOff());
            for (std::size_t j = 0; j < kArm; ++j) {
                EXPECT_EQ(state.jointTorque[j], band.expectedTorques()[j]) << "joint " << j;
                EXPECT_EQ(0.0, band.biasIntegrals()[j]) << "joint " << j;
            }
        }
    }
    // Switching the band off is not an error in any of the four cases.
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(InverseDynamicsTorqueTest, BandStartsAboutOneSecondAfterItsConditionsHold) {
    measureModelTorquePlus({1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
    JointTorqueLimitInterface band(&model, &state);
    band.execute();
    EXPECT_FALSE(bandOff()) << "at process start the conditions count as long held";
    // One failing cycle is enough to start the one-second delay anew.
    GlobalValue::s_state_safety = 11;
    band.execute();
    ASSERT_TRUE(bandOff());
    GlobalValue::s_state_safety = kReduced;
    int offCycles = 0;
    while (offCycles < 400) {
        band.execute();
        if (!bandOff()) break;
        // Counts cycles that left the band off; the first acting cycle is not included. A band
        // that never acts ends at 400 and fails the upper bound.
        ++offCycles;
    }
    // From 0.004 s up to 1 s in steps of 0.004 s: 249 steps, one more where
    // the sum of the steps falls just short of 1.
    EXPECT_GE(offCycles, 249);
    EXPECT_LE(offCycles, 250);
}

TEST_F(InverseDynamicsTorqueTest, BandLiesAroundTheModelTorqueWithinTheLimits) {
    struct Case {
        const char* what;
        int collisionLevel;
        std::array<double, kArm> factors;
        int clampedJoint;  // its limit lies 2 N m beyond its model torque; -1 none
    };
    // Half-widths by max(f, 6 - c) T / 10: at level 5, joint 0 gets max(0.5, 1) x 100 / 10 = 10 N
    // m and joint 1 gets 2 x 110 / 10 = 22. At level 1, joint 4 gets 7 x 140 / 10 = 98 instead of
    // 70. At level 7, 6 - c is -1, so the factor decides: joint 2 gets 0.25 x 120 / 10 = 3.
    const Case cases[] = {
        {"level 5: a tenth of the rated torque, or the factor where it is larger", 5,
         {0.5, 2.0, 0.5, 3.0, 0.5, 0.5}, -1},
        {"level 1: half the rated torque", 1, {0.5, 0.5, 2.0, 0.5, 7.0, 0.5}, -1},
        {"level 7: the factor alone", 7, {0.5, 1.5, 0.25, 0.5, 0.5, 0.9}, -1},
        {"a factor of 0.005 leaves its joint without a band", 5, {0.5, 0.005, 0.5, 0.5, 0.005, 0.5}, -1},
        {"the bound on the model torque's side is clamped to the limit", 5, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1},
    };
    const std::array<double, kArm> measuredDifference = {6.0, -4.0, 3.0, -2.0, 8.0, -5.0};
    // Computed once for all cases, as it depends on the commanded motion and not on the level,
    // factors or limits the cases change.
    const std::array<double, kArm> tau = reference(1.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_collision_level = c.collisionLevel;
        for (std::size_t j = 0; j < kArm; ++j) {
            model.torqueBandFactor[j] = c.factors[j];
            // Two N m beyond the model torque is less than the half-width of joint 1, max(0.5, 1)
            // x 110 / 10 = 11, so the bound on that side must hit the limit.
            model.joints[j].maxTorque = static_cast<int>(j) == c.clampedJoint ? std::fabs(tau[j]) + 2.0 : 300.0;
        }
        measureModelTorquePlus(measuredDifference);
        JointTorqueLimitInterface band(&model, &state);
        // Reset while the conditions fail, then a second of holding.
        GlobalValue::s_state_safety = 11;
        // Also clears the bounds the previous case left in the state; without that the loop below
        // would stop before running a cycle.
        band.execute();
        GlobalValue::s_state_safety = kReduced;
        for (int cycle = 0; cycle < 400 && bandOff(); ++cycle) band.execute();
        for (int cycle = 1; cycle <= 2; ++cycle) {
            SCOPED_TRACE(cycle);
            // The first pass checks the cycle the loop above ended on, so a new cycle is run for
            // the second pass alone.
            if (cycle == 2) band.execute();
            for (std::size_t j = 0; j < kArm; ++j) {
                SCOPED_TRACE(j);
                const double T = model.joints[j].ratedTorque;
                const double L = model.joints[j].maxTorque;
                // The same sum that measureModelTorquePlus() stored, which is why the exact
                // comparison below holds.
                const double measured = tau[j] + measuredDifference[j];
                if (c.factors[j] < 0.01) {
                    EXPECT_EQ(0.0, state.torqueBandLower[j]);
                    EXPECT_EQ(0.0, state.torqueBandUpper[j]);
                    EXPECT_EQ(measured, band.expectedTorques()[j]);
                    continue;
                }
                // The first band cycle starts from expected = measured, so
                // its bias integral stays 0; the second integrates the
                // difference to the model torque once.
                const double bias = cycle == 1 ? 0.0 : 0.004 * (measured - tau[j]);
                const double expected = tau[j] + 0.1 * v::mbl::PI * bias;
                const double w = std::max(c.factors[j], 6.0 - c.collisionLevel) * T / 10.0;
                EXPECT_NEAR(bias, band.biasIntegrals()[j], 1e-9);
                EXPECT_NEAR(expected, band.expectedTorques()[j], 1e-8);
                EXPECT_NEAR(std::max(expected - w, -L), state.torqueBandLower[j], 1e-8);
                EXPECT_NEAR(std::min(expected + w, L), state.torqueBandUpper[j], 1e-8);
            }
        }
        if (c.clampedJoint >= 0) {
            const auto j = static_cast<std::size_t>(c.clampedJoint);
            const double L = model.joints[j].maxTorque;
            // Exact, because a clamped bound is the limit itself and not a computed value. The
            // sign of the model torque tells which of the two bounds is clamped.
            EXPECT_EQ(L, tau[j] > 0 ? state.torqueBandUpper[j] : -state.torqueBandLower[j]);
        }
    }
}

TEST_F(InverseDynamicsTorqueTest, EnablingWithAWrongModelRaisesThePauseErrorOnce) {
    // The check judges the drives of the real bus.
    struct Hardware {
        Hardware() { GlobalValue::s_use_hardware = true; }
        // A destructor clears the flag even when an ASSERT below leaves the test early.
        ~Hardware() { GlobalValue::s_use_hardware = false; }
    } hardware;
    struct Case {
        const char* what;
        double difference;  // joint 3's measured minus model torque, share of its rated torque
        bool raised;
    };
    const Case cases[] = {
        {"measured torques within half the rated torque", 0.49, false},
        {"joint 3 beyond half its rated torque", 0.51, true},
        {"joint 3 beyond it the other way", -0.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double rated3 = model.joints[2].ratedTorque;
        // Joint 3 has a rated torque of 120 N m, so the threshold is 60: 0.49 gives 58.8, 0.51
        // gives 61.2 and -0.6 gives -72. The 5 N m on the first two joints stays far below their
        // 50 and 55.
        measureModelTorquePlus({5.0, -5.0, c.difference * rated3, 0.0, 0.0, 0.0});
        // One cycle in a state other than enabled is needed first, so that the next cycle sees the
        // robot become enabled.
        GlobalValue::s_state_robot = 5;
        JointTorqueLimitInterface band(&model, &state);
        band.execute();
        ASSERT_TRUE(bandOff());
        // A band left by an earlier cycle shows whether the enabling cycle
        // touches it.
        std::fill_n(state.torqueBandLower.begin(), kArm, -7.0);
        std::fill_n(state.torqueBandUpper.begin(), kArm, 7.0);
        GlobalValue::s_state_robot = kEnabled;
        band.execute();
        const std::vector<RCError> errors = drainErrors();
        if (c.raised) {
            ASSERT_EQ(1u, errors.size());
            // The code holds 161 in its upper 16 bits and 7 in the lower ones.
            EXPECT_EQ((161u << 16) | 7u, errors[0].code);
            EXPECT_EQ(RCError::PAUSE, errors[0].getRCErrorEvent());
            // The raising cycle leaves the band as it found it, while the cycle without an error
            // sets it to zero.
            EXPECT_EQ(-7.0, state.torqueBandLower[0]);
            EXPECT_EQ(7.0, state.torqueBandUpper[5]);
            // The joints before the failing one were taken over.
            EXPECT_EQ(state.jointTorque[0], band.expectedTorques()[0]);
            EXPECT_EQ(state.jointTorque[1], band.expectedTorques()[1]);
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(bandOff()) << "the robot was not enabled a second ago";
        }
        // The check is made once per enable.
        for (int cycle = 0; cycle < 5; ++cycle) band.execute();
        EXPECT_TRUE(drainErrors().empty());
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
