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
#include <cmath>
#include <cstdint>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "MotionTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ArmMotionController.h"
#include "control/motion/MoveControl6New.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::mbl::rad2deg;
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
            state.jointPosition[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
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
    const auto torque = modes({10, 10, 10, 10, 10, 10});
    const auto brake = modes({8, 8, 10, 8, 8, 8});
    const std::vector<Step> steps = {
        {"position control puts every arm drive in position mode", Mode::kPositionControlMode, 0.0, 0, pos},
        {"a negative mode is not served: it is never taken", -1, 0.0, 0, pos},
        {"nor is a value outside the table", 9, 0.0, 0, pos},
        {"hand guiding starts after one more position cycle", Mode::kJointHandTeachMode, 0.0, 3, pos},
        {"hand guiding puts every drive in torque mode", Mode::kJointHandTeachMode, 0.0, 3, torque},
        {"an unserved request leaves hand guiding running", 7, 0.0, 3, torque},
        {"zero force follows in the next cycle, without a stop", Mode::kZeroForceMode, 2.0, 5, torque},
        {"zero force runs", Mode::kZeroForceMode, 2.0, 5, torque},
        {"the model-torque mode follows without a stop", Mode::kModelTorqueMode, 2.0, 1, torque},
        {"the dual-encoder torque mode likewise", Mode::kDualEncoderTorqueMode, 2.0, 2, torque},
        {"the brake test is taken at once from a torque mode", Mode::kBrakeTestControlMode, 2.0, 6, torque},
        {"in the brake test joint 3 is in torque mode", Mode::kBrakeTestControlMode, 0.0, 6, brake},
        {"back to position: the stop runs while joint 2 turns at 1 deg/s", Mode::kPositionControlMode, 1.0, 6, brake},
        {"and goes on at -0.6 deg/s", Mode::kPositionControlMode, -0.6, 6, brake},
        {"at exactly 0.5 deg/s the joint counts as at rest", Mode::kPositionControlMode, 0.5, 0, brake},
        {"the next cycle is position control", Mode::kPositionControlMode, 0.0, 0, pos},
        {"zero force from position control after one position cycle", Mode::kZeroForceMode, 0.0, 5, pos},
        {"zero force holds every drive in torque mode", Mode::kZeroForceMode, 3.0, 5, torque},
        {"leaving zero force runs the stop on every joint", Mode::kPositionControlMode, 3.0, 5, torque},
        {"until joint 2 has come to rest", Mode::kPositionControlMode, 0.2, 0, torque},
        {"then position control again", Mode::kPositionControlMode, 0.0, 0, pos},
    };
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.setTargetBrakeTestAxis(2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ctl.requestMode(s.request);
        state.jointVelocity[1] = s.speedDeg / v::mbl::rad2deg;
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

TEST_F(ArmMotionControllerTest, InitForcesPositionControlAndTakesTheMeasuredTorques) {
    ArmMotionController ctl(&model, &state);
    ctl.setTargetBrakeTestAxis(2);
    ctl.requestMode(Mode::kBrakeTestControlMode);
    ctl.execute();
    ctl.execute();
    ASSERT_EQ(Mode::kBrakeTestControlMode, ctl.currentMode());
    state.jointVelocity[2] = 3.0 / v::mbl::rad2deg;
    ctl.requestMode(Mode::kPositionControlMode);
    ctl.execute();
    ASSERT_EQ(Mode::kBrakeTestControlMode, ctl.currentMode()) << "the stop runs while joint 3 turns";
    ASSERT_NE(0.0, ctl.stopIntegralValues()[2]);
    for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) state.jointTorque[j] = 1.5 * static_cast<double>(j) - 4.0;
    ctl.requestMode(Mode::kBrakeTestControlMode);
    ctl.initCycle();
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    EXPECT_EQ(Mode::kPositionControlMode, ctl.requestedMode.load());
    // The drives take over from the torque they carry now, in all ten
    // slots; the next position cycle writes its own feed-forward.
    EXPECT_EQ(state.jointTorque, state.commandTorque);
    for (double i : ctl.stopIntegralValues()) EXPECT_EQ(0.0, i);
}

TEST_F(ArmMotionControllerTest, TheTasksInitEndsTheModeAtOnceAndResetsInTheNextCycle) {
    // Zero force with a joint released and its integral running.
    JointVector savedRecovery = GlobalValue::s_move_recovery_pos;
    GlobalValue::s_move_recovery_pos.fill(0.0);
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    state.jointPosition[1] = 8.0 / v::mbl::rad2deg;
    state.jointVelocity[1] = 2.0 / v::mbl::rad2deg;
    ctl.requestMode(Mode::kZeroForceMode);
    ctl.execute();
    ctl.execute();
    ASSERT_TRUE(ctl.releasedJoints()[1]);
    ASSERT_NE(0.0, ctl.zeroForceIntegralValues()[1]);
    const JointVector commanded = state.commandTorque;
    ctl.requestMode(Mode::kZeroForceMode);
    ctl.init();
    // What the arm cycle works on stays as it is until its next cycle ...
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    EXPECT_EQ(Mode::kPositionControlMode, ctl.requestedMode.load());
    EXPECT_EQ(commanded, state.commandTorque);
    EXPECT_TRUE(ctl.releasedJoints()[1]);
    // ... which starts from the reset and runs position control.
    state.jointVelocity[1] = 0.0;
    ctl.execute();
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    EXPECT_FALSE(ctl.releasedJoints()[1]);
    EXPECT_EQ(0.0, ctl.zeroForceIntegralValues()[1]);
    EXPECT_EQ(modes({8, 8, 8, 8, 8, 8}), driveModes());
    GlobalValue::s_move_recovery_pos = savedRecovery;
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
        state.jointVelocity[j] = joints[j].speedDeg / v::mbl::rad2deg;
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
    for (std::size_t j = 0; j < 6; ++j) state.jointVelocity[j] = (j % 2 == 0 ? 0.5 : -0.5) / v::mbl::rad2deg;
    EXPECT_TRUE(ctl.stopTorqueControl());
    EXPECT_EQ(last, state.commandTorque);
    for (double i : ctl.stopIntegralValues()) EXPECT_EQ(0.0, i);
}

// The planner, whose points the ring still holds from where guiding began,
// counting its re-synchronisations.
class ReBasedPlanner : public MoveControl6New {
public:
    using MoveControl6New::MoveControl6New;
    int config() override {
        ++configs;
        return MoveControl6New::config();
    }
    int configs = 0;
};

// At the stop's end the planner must take the arm from the measured joints
// the stop holds. Its state belongs to the slow cycle, whose planning step
// may be running while this cycle ends the stop: the stop only asks, the
// hand-over waits, and the slow cycle's re-base fills the ring with the
// joints as the stop left them.
TEST_F(ArmMotionControllerTest, TheStopsEndAsksTheSlowCycleToReBaseThePlannerOnTheMeasuredJoints) {
    ReBasedPlanner planner(&model, &state, kT, 4 * kT);
    ASSERT_EQ(0, planner.config());
    planner.configs = 0;
    GlobalValue::s_move_control = &planner;
    ArmMotionController ctl(&model, &state);
    state.motionModeCommand.fill(kTorque);
    // Guided away from where the planner stands.
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointPosition[j] += 0.05 * static_cast<double>(j + 1);
        state.jointVelocity[j] = 2.0 / rad2deg;
    }
    EXPECT_FALSE(ctl.stopTorqueControl());
    EXPECT_FALSE(planner.resetPending()) << "asked while the arm still moves";
    state.jointVelocity.fill(0.0);
    EXPECT_TRUE(ctl.stopTorqueControl());
    EXPECT_EQ(0, planner.configs) << "re-based on this cycle's thread";
    EXPECT_TRUE(planner.resetPending());
    planner.takeResetRequest();  // the slow cycle's next run
    EXPECT_EQ(1, planner.configs);
    EXPECT_FALSE(planner.resetPending());
    int points = 0;
    while (!planner.point_queue.is_empty()) {
        PlanResult p;
        planner.executeFast(p);
        ++points;
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_EQ(state.jointPosition[j], p.motion.joint_pos[static_cast<int>(j)]) << j;
    }
    EXPECT_GT(points, 0);
    GlobalValue::s_move_control = nullptr;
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
    state.jointVelocity[4] = 2.0 / v::mbl::rad2deg;  // a position joint still moving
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

// A drive that records the friction-model temperature it is given.
class TemperatureProbeAxis : public v::busdevice::AxisControlOld {
public:
    TemperatureProbeAxis() : AxisControlOld(nullptr, 0.004) {}
    void setManualTemperture(double const& t) override { temperature = t; }
    double temperature = -1.0;
};

// One step of the second-order low-pass y = (1 - 2 e1 c + e2) x + 2 e1 c y1
// - e2 y2 (w = 2 pi fc, e1 = exp(-zeta w T), e2 = exp(-2 zeta w T),
// c = cos(w T sqrt(1 - zeta^2))), from a history primed with y0.
double lowPassFromPrimed(double fc, double zeta, double x, double y0) {
    const double w = 2.0 * v::mbl::PI * fc;
    const double e1 = std::exp(-zeta * w * kT);
    const double e2 = std::exp(-2.0 * zeta * w * kT);
    const double c = std::cos(w * kT * std::sqrt(1.0 - zeta * zeta));
    return (1.0 - 2.0 * e1 * c + e2) * x + 2.0 * e1 * c * y0 - e2 * y0;
}

TEST_F(ArmMotionControllerTest, HandGuidingFollowsItsTorqueLawPerJoint) {
    struct Joint {
        const char* what;
        double primedDeg, positionDeg;  // auxiliary position when the mode starts, and a cycle later
        double primedSpeed, speedDeg;   // auxiliary speed (deg/s), likewise
        double measured;                // measured torque (both cycles), N m
        double modelTorque;             // N m
        double antiExt;                 // anti_ext_coe
        double limit;                   // torque limit, N m
        int advanced;                   // joint_teach_scale_advanced, percent
    };
    // Limits: -100 .. 100 deg, margin 10 deg, so the walls are at -90 and 90.
    const std::array<Joint, 6> joints = {{
        {"beyond the upper wall: the wall pushes back, no speed", 91.0, 92.5, 0.0, 4.0, 3.0, 10.0, 3.0, 300.0, 40},
        {"below the lower wall", -91.0, -93.0, 0.0, -6.0, -2.0, -8.0, 2.0, 300.0, 20},
        {"free, slower than its bound", 10.0, 10.4, 2.0, 3.0, 1.0, 5.0, 0.5, 300.0, 0},
        {"free, faster than its bound: the speed is clamped", -20.0, -18.0, 200.0, 300.0, 0.0, 2.0, 1.0, 300.0, 100},
        {"free, the difference to the measured torque amplified", 30.0, 30.2, -1.0, -1.5, 4.0, 6.0, 3.0, 300.0, 50},
        {"free, the torque runs into the limit", 0.0, 0.1, 0.0, 0.5, 0.0, 4000.0, 1.0, 50.0, 10},
    }};
    const double margin = 10.0;
    model.jointLimitMargin = margin / v::mbl::rad2deg;
    HandteachControlParam p;
    for (std::size_t j = 0; j < 6; ++j) {
        const double k = static_cast<double>(j);
        model.jointPosMax[j] = 100.0 / v::mbl::rad2deg;
        model.jointPosMin[j] = -100.0 / v::mbl::rad2deg;
        model.joints[j].maxTorque = joints[j].limit;
        p.joint_vel_filt_band[j] = 8.0 + k;
        p.joint_vel_filt_damp[j] = 0.6 + 0.05 * k;
        p.joint_torq_filt_band[j] = 15.0 - k;
        p.joint_torq_filt_damp[j] = 0.5 + 0.04 * k;
        p.anti_ext_coe[j] = joints[j].antiExt;
        p.ff_vel_band[j] = 0.4 + 0.1 * k;  // rad/s
        p.joint_damp[j] = 2.0 + k;
        state.jointTorque[j] = joints[j].measured;
        state.dynamicTorque[j] = joints[j].modelTorque;
        state.auxPosition[j] = joints[j].primedDeg / v::mbl::rad2deg;
        state.auxVelocity[j] = joints[j].primedSpeed / v::mbl::rad2deg;
    }
    const HandTeachParam savedTeach = GlobalValue::s_handteach_param;
    GlobalValue::s_handteach_param.joint_teach_scale = 60;
    for (std::size_t j = 0; j < 6; ++j) GlobalValue::s_handteach_param.joint_teach_scale_advanced[j] = joints[j].advanced;

    v::busdevice::BusControl bus{std::vector<v::busdevice::EcSlave*>{}, 0.004};
    std::array<TemperatureProbeAxis, 6> axes;
    for (TemperatureProbeAxis& axis : axes) bus.axis_controls.push_back(&axis);
    v::busdevice::BusControl* savedBus = GlobalValue::s_buscontrol;
    GlobalValue::s_buscontrol = &bus;

    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.setHandteachControlParam(p);
    ctl.requestMode(Mode::kJointHandTeachMode);
    ctl.execute();  // position control; the filters start at the present values
    ASSERT_EQ(Mode::kJointHandTeachMode, ctl.currentMode());
    for (std::size_t j = 0; j < 6; ++j) {
        state.auxPosition[j] = joints[j].positionDeg / v::mbl::rad2deg;
        state.auxVelocity[j] = joints[j].speedDeg / v::mbl::rad2deg;
    }
    ctl.execute();

    for (std::size_t j = 0; j < 6; ++j) {
        const Joint& c = joints[j];
        SCOPED_TRACE(c.what);
        const double s = (60.0 + c.advanced) / 100.0 * 0.5;
        EXPECT_DOUBLE_EQ(s, ArmMotionController::teachScale(j));
        EXPECT_DOUBLE_EQ(50.0 - 25.0 * s * s, axes[j].temperature);
        const double T = model.joints[j].ratedTorque;
        const double P = c.positionDeg, W = c.speedDeg;
        const bool atWall = P > 90.0 || P < -90.0;
        const double e = P > 90.0 ? 90.0 - P : (P < -90.0 ? -90.0 - P : 0.0);
        const double wall = atWall ? e * T / 10.0 + T / 100.0 * (-W) : 0.0;
        const double damping = -(1.0 - s) * (1.0 - s) * p.joint_damp[j] * T / 100.0 * W;
        const double pos = lowPassFromPrimed(p.joint_vel_filt_band[j], p.joint_vel_filt_damp[j], P, c.primedDeg);
        const double vel = lowPassFromPrimed(p.joint_vel_filt_band[j], p.joint_vel_filt_damp[j], W, c.primedSpeed);
        const double bound = s * p.ff_vel_band[j];
        const double speed = atWall ? 0.0 : std::clamp(vel / v::mbl::rad2deg, -bound, bound);
        const double tau = wall + c.modelTorque + damping;
        const double x = atWall ? tau : (tau - c.measured) * std::max(c.antiExt, 1.0) + c.measured;
        const double torque = std::clamp(
            lowPassFromPrimed(p.joint_torq_filt_band[j], p.joint_torq_filt_damp[j], x, c.measured), -c.limit, c.limit);

        EXPECT_EQ(kTorque, state.motionModeCommand[j]);
        EXPECT_NEAR(pos / v::mbl::rad2deg, state.commandPosition[j], 1e-12);
        EXPECT_NEAR(pos / v::mbl::rad2deg, state.feedForwardPosition[j], 1e-12);
        EXPECT_NEAR(speed, state.commandVelocity[j], 1e-12);
        EXPECT_NEAR(speed, state.feedForwardVelocity[j], 1e-12);
        EXPECT_EQ(0.0, state.commandAcceleration[j]);
        EXPECT_EQ(0.0, state.feedForwardAcceleration[j]);
        EXPECT_NEAR(torque, state.commandTorque[j], 1e-9);
    }
    EXPECT_EQ(50.0, state.commandTorque[5]) << "the last joint's torque is clamped to its limit";
    EXPECT_NE(0.0, state.commandVelocity[2]);
    const double bound3 = (60.0 + 100.0) / 100.0 * 0.5 * p.ff_vel_band[3];
    EXPECT_DOUBLE_EQ(bound3, state.commandVelocity[3]) << "joint 4 runs at its speed bound";
    // The Cartesian command follows the commanded joints.
    const std::array<double, 6> pose = flangePose(state.commandPosition);
    for (std::size_t c = 0; c < 6; ++c) {
        EXPECT_NEAR(pose[c], state.cartCommandPose[c], 1e-9) << "component " << c;
        EXPECT_EQ(0.0, state.cartCommandAcceleration[c]) << "component " << c;
    }
    GlobalValue::s_handteach_param = savedTeach;
    GlobalValue::s_buscontrol = savedBus;
    bus.axis_controls.clear();
}

TEST_F(ArmMotionControllerTest, HandGuidingWithTheDefaultFilterDampingStaysFinite) {
    // The hand-guiding defaults damp every filter ten times critically.
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.setHandteachControlParam(HandteachControlParam{});
    ctl.requestMode(Mode::kJointHandTeachMode);
    state.auxPosition = state.jointPosition;
    ctl.execute();
    for (int cycle = 0; cycle < 50; ++cycle) {
        for (std::size_t j = 0; j < 6; ++j) {
            state.auxPosition[j] = state.jointPosition[j] + 0.001 * cycle;
            state.auxVelocity[j] = 0.25;
            state.jointTorque[j] = 3.0;
            state.dynamicTorque[j] = 2.0;
        }
        ctl.execute();
    }
    ASSERT_EQ(Mode::kJointHandTeachMode, ctl.currentMode());
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(std::isfinite(state.commandPosition[j]));
        EXPECT_TRUE(std::isfinite(state.commandVelocity[j]));
        EXPECT_TRUE(std::isfinite(state.commandTorque[j]));
        // The filtered position lags the hand, but not by more than it moved.
        EXPECT_LE(state.commandPosition[j], state.auxPosition[j] + 1e-12);
        EXPECT_GE(state.commandPosition[j], state.jointPosition[j] - 1e-12);
    }
}

// The torque hand-guiding law's brake, with the law's own torque held at
// the model torque inside the position limits (no damping, no
// amplification, the measured torque equal to it): beyond 0.8 of the speed
// a joint may have the command blends into the torque limit L against the
// motion, reached at the kept speed k (1.0 - 0.1 rad/s); towards a bound
// the speed it may have is min(k, sqrt(2 A d)). Past a bound by e the law's
// torque M' is the wall's (at the bound, margin 0) through the torque
// filter's first step from M; with w = k 4 ms, p = min(e / w, 1) and
// b = clamp(v / (0.5 k), -1, 1) the command is
// (1 - p) ((1 - |b|) M' - b L) + p L back into the range.
TEST_F(ArmMotionControllerTest, HandGuidingTorqueIsBrakedTowardsTheKeptSpeedAndPushedBackPastTheRange) {
    constexpr double kLimit = 1.0, kTolerance = 0.1, kKept = kLimit - kTolerance;  // rad/s
    constexpr double kLow = -1.0, kHigh = 1.2;                                       // rad, the position limits
    constexpr double kL = 300.0, kModel = 20.0;                                      // N m
    constexpr double kW = kKept * kT;                                                // rad
    constexpr double kBand = 10.0, kDamp = 0.7;                                      // the torque filter
    struct Case {
        const char* what;
        double x, v;        // rad, rad/s (auxiliary encoder)
        double acc;         // rad/s^2; 0: not configured
        double speedLimit;  // rad/s; 0: not configured
    };
    const Case cases[] = {
        {"slower than 0.8 k: the law's torque", 0.0, 0.7, 0.0, kLimit},
        {"half way from 0.8 k to k", 0.0, 0.81, 0.0, kLimit},
        {"half way, turning the other way", 0.0, -0.81, 0.0, kLimit},
        {"past the kept speed: the whole limit against it", 0.0, 1.5, 0.0, kLimit},
        {"near the upper bound the acceleration limit lowers the speed it may have", kHigh - 0.02, 0.6, 10.0, kLimit},
        {"moving away from that bound: not braked", kHigh - 0.02, -0.6, 10.0, kLimit},
        {"past the upper bound, at rest: pushed back", kHigh + 0.01, 0.0, 0.0, kLimit},
        {"past the lower bound, going on: pushed back", kLow - 0.01, -0.01, 0.0, kLimit},
        {"past the lower bound, coming back: still pushed back", kLow - 0.01, 0.81, 0.0, kLimit},
        {"half of w past the upper bound, at rest: half the push-back", kHigh + 0.5 * kW, 0.0, 0.0, kLimit},
        {"a quarter of w past the lower bound, going on slowly", kLow - 0.25 * kW, -0.1, 0.0, kLimit},
        {"half of w past the upper bound, turning back: braked", kHigh + 0.5 * kW, -0.2, 0.0, kLimit},
        {"past the upper bound, going on fast: the whole limit", kHigh + 0.1 * kW, 0.6, 0.0, kLimit},
        {"no speed limit configured: not braked", 0.0, 5.0, 0.0, 0.0},
        {"no speed limit configured, past the bound: pushed back", kLow - 0.01, -5.0, 0.0, 0.0},
        {"no speed limit configured, coming back: pushed back", kLow - 0.01, 5.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandteachControlParam p;
        p.anti_ext_coe.fill(1.0);
        p.joint_damp.fill(0.0);
        p.joint_torq_filt_band.fill(kBand);
        p.joint_torq_filt_damp.fill(kDamp);
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointPosMax[j] = kHigh;
            model.jointPosMin[j] = kLow;
            model.joints[j].posRange[0] = -3.0;  // the joint file's range bounds targets, not this
            model.joints[j].posRange[1] = 3.0;
            model.joints[j].maxTorque = kL;
            model.jointSpeedLimit[j] = c.speedLimit;
            model.jointSpeedTolerance[j] = kTolerance;
            model.jointAccLimit[j] = c.acc;
            state.jointTorque[j] = state.dynamicTorque[j] = kModel;
            state.auxPosition[j] = c.x;
            state.auxVelocity[j] = c.v;
        }
        ArmMotionController ctl(&model, &state);
        ctl.initCycle();
        ctl.setHandteachControlParam(p);
        ctl.requestMode(Mode::kJointHandTeachMode);
        ctl.execute();
        ASSERT_EQ(Mode::kJointHandTeachMode, ctl.currentMode());
        ctl.execute();

        const double past = c.x > kHigh ? c.x - kHigh : (c.x < kLow ? kLow - c.x : 0.0);
        for (std::size_t j = 0; j < 6; ++j) {
            double expected = kModel;
            if (past > 0.0) {
                const double back = c.x > kHigh ? -kL : kL;
                // The wall at the bound: T/10 per degree past it, T/100 per deg/s.
                const double T = model.joints[j].ratedTorque;
                const double wall = -(c.x > kHigh ? 1.0 : -1.0) * past * rad2deg * T / 10.0 - T / 100.0 * c.v * rad2deg;
                const double law = std::clamp(lowPassFromPrimed(kBand, kDamp, wall + kModel, kModel), -kL, kL);
                if (c.speedLimit > 0.0) {
                    const double share = std::min(past / kW, 1.0);
                    const double b = std::clamp(c.v / (0.5 * kKept), -1.0, 1.0);
                    expected = (1.0 - share) * ((1.0 - std::fabs(b)) * law - b * kL) + share * back;
                } else {
                    expected = back;
                }
            } else if (c.speedLimit > 0.0) {
                const double way = c.v > 0.0 ? kHigh - c.x : c.x - kLow;
                const double may = c.acc > 0.0 ? std::min(kKept, std::sqrt(2.0 * c.acc * way)) : kKept;
                const double r = std::clamp((std::fabs(c.v) - 0.8 * may) / (0.2 * kKept), 0.0, 1.0);
                expected = (1.0 - r) * kModel - r * (c.v > 0.0 ? kL : -kL);
            }
            EXPECT_NEAR(expected, state.commandTorque[j], 1e-9) << "joint " << j + 1;
        }
    }
}

// A steady push on a joint of the hand-guiding law with nothing of its own
// to resist (the defaults: no damping), integrated as a rigid joint: the
// torque the drive is given plus the push turns it, the model torque being
// the load's own. The speed stays within the kept speed, and the joint
// comes to rest on the bound of its position limits (within one cycle's
// travel).
TEST_F(ArmMotionControllerTest, HandGuidingHoldsAPushedJointToItsKeptSpeedAndRange) {
    constexpr double kInertia = 2.0, kPush = 50.0;   // kg m^2, N m
    constexpr double kLimit = 1.0, kTolerance = 0.1;  // rad/s
    constexpr double kKept = kLimit - kTolerance;
    constexpr double kHigh = 0.6;  // rad
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMax[j] = kHigh;
        model.jointPosMin[j] = -kHigh;
        model.jointSpeedLimit[j] = kLimit;
        model.jointSpeedTolerance[j] = kTolerance;
        state.auxPosition[j] = state.jointPosition[j] = 0.0;
        state.auxVelocity[j] = state.jointVelocity[j] = 0.0;
        state.jointTorque[j] = state.dynamicTorque[j] = 0.0;
    }
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.setHandteachControlParam(HandteachControlParam{});
    ctl.requestMode(Mode::kJointHandTeachMode);
    ctl.execute();
    ASSERT_EQ(Mode::kJointHandTeachMode, ctl.currentMode());
    double x = 0.0, v = 0.0, fastest = 0.0, farthest = 0.0;
    for (int n = 0; n < 2000; ++n) {  // 8 s
        state.auxPosition[0] = state.jointPosition[0] = x;
        state.auxVelocity[0] = state.jointVelocity[0] = v;
        ctl.execute();
        v += (state.commandTorque[0] + kPush) / kInertia * kT;
        x += v * kT;
        fastest = std::max(fastest, std::fabs(v));
        farthest = std::max(farthest, x);
    }
    EXPECT_LE(fastest, kKept) << "the push alone would reach " << kPush / kInertia * 8.0 << " rad/s";
    EXPECT_LE(farthest, kHigh + kKept * kT);
    EXPECT_NEAR(kHigh, x, kKept * kT);
}

// A steady push F on joint 1 towards a bound of its position limits,
// integrated as a rigid joint (the torque the drive is given plus the push
// turns it; no damping, no amplification). Past the bound by e the
// push-back is (e / w) L with w = k 4 ms, one cycle's travel at the kept
// speed, and with the wall at the bound (margin 0) the law's torque is the
// wall's spring, c = T/10 per degree: at rest
//   F = (e / w) L + (1 - e / w) c e.
// With a margin M the wall holds a push below its reach (T/10 M) before the
// bound, at rest M - 10 F / T degrees inside it. Every case comes to rest,
// over its last 2 s neither the command nor command plus push changes sign,
// and the joint never passes the bound by more than w (the acceleration
// limits are ones the torque can keep). The torque filter's damping is the
// motion document's 0.707 or the record's own 10.
TEST_F(ArmMotionControllerTest, HandGuidingSettlesAPushedJointOnItsBoundWithoutChatter) {
    constexpr double kLimit = 1.0, kTolerance = 0.1, kKept = kLimit - kTolerance;  // rad/s
    constexpr double kBound = 0.6;                                                  // rad
    constexpr double kL = 300.0, kRated = 100.0;                                    // N m
    constexpr double kW = kKept * kT;  // one cycle's travel at the kept speed, rad
    constexpr int kCycles = 3000, kSettled = 2500;  // 12 s; the last 2 s are looked at
    constexpr double kNoise = 1e-9;                 // N m
    struct Case {
        const char* what;
        double inertia;  // kg m^2
        double push;     // N m; a negative one pushes towards the lower bound
        double acc;      // rad/s^2; 0: not configured
        double marginDeg;
        double filterDamp;  // the torque filter's damping (band 10 Hz)
    };
    const Case cases[] = {
        {"a push the law alone gives way to", 2.0, 50.0, 0.0, 0.0, 0.707},
        {"the same, the record's own filter damping", 2.0, 50.0, 0.0, 0.0, 10.0},
        {"more than half the limit", 2.0, 200.0, 10.0, 0.0, 0.707},
        {"more than half the limit, the record's own filter damping", 2.0, 200.0, 10.0, 0.0, 10.0},
        {"towards the lower bound", 2.0, -200.0, 10.0, 0.0, 0.707},
        {"a third of the limit, a steep acceleration limit", 2.0, 100.0, 40.0, 0.0, 0.707},
        {"a heavier joint", 5.0, 100.0, 10.0, 0.0, 0.707},
        {"a light push the wall holds before the bound", 2.0, 30.0, 10.0, 5.0, 0.707},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.jointLimitMargin = c.marginDeg / rad2deg;
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointPosMax[j] = kBound;
            model.jointPosMin[j] = -kBound;
            model.joints[j].posRange[0] = -2.0 * kBound;  // the joint file's range bounds targets, not this
            model.joints[j].posRange[1] = 2.0 * kBound;
            model.joints[j].ratedTorque = kRated;
            model.joints[j].maxTorque = kL;
            model.jointSpeedLimit[j] = kLimit;
            model.jointSpeedTolerance[j] = kTolerance;
            model.jointAccLimit[j] = c.acc;
            state.auxPosition[j] = state.jointPosition[j] = 0.0;
            state.auxVelocity[j] = state.jointVelocity[j] = 0.0;
            state.jointTorque[j] = state.dynamicTorque[j] = 0.0;
        }
        ArmMotionController ctl(&model, &state);
        ctl.initCycle();
        HandteachControlParam p;
        p.joint_torq_filt_damp.fill(c.filterDamp);
        ctl.setHandteachControlParam(p);
        ctl.requestMode(Mode::kJointHandTeachMode);
        ctl.execute();
        ASSERT_EQ(Mode::kJointHandTeachMode, ctl.currentMode());
        const double side = c.push > 0.0 ? 1.0 : -1.0;
        double x = 0.0, v = 0.0, farthest = 0.0;
        int swings = 0, netSwings = 0;
        double lowest = kL, highest = -kL, fastest = 0.0;
        double lastSign = 0.0, lastNetSign = 0.0;
        for (int n = 0; n < kCycles; ++n) {
            state.auxPosition[0] = state.jointPosition[0] = x;
            state.auxVelocity[0] = state.jointVelocity[0] = v;
            ctl.execute();
            const double tau = state.commandTorque[0];
            v += (tau + c.push) / c.inertia * kT;
            x += v * kT;
            farthest = std::max(farthest, side * x - kBound);
            if (n < kSettled) continue;
            lowest = std::min(lowest, tau);
            highest = std::max(highest, tau);
            fastest = std::max(fastest, std::fabs(v));
            // Rounding about a balance is no swing.
            const auto sign = [](double t) { return t > kNoise ? 1.0 : (t < -kNoise ? -1.0 : 0.0); };
            if (sign(tau) != 0.0 && lastSign != 0.0 && sign(tau) != lastSign) ++swings;
            if (sign(tau + c.push) != 0.0 && lastNetSign != 0.0 && sign(tau + c.push) != lastNetSign) ++netSwings;
            if (sign(tau) != 0.0) lastSign = sign(tau);
            if (sign(tau + c.push) != 0.0) lastNetSign = sign(tau + c.push);
        }
        const double F = std::fabs(c.push);
        const double cWall = kRated / 10.0 * rad2deg;  // N m per rad
        double rest = 0.0;  // expected way past the bound at rest (negative: inside), rad
        if (c.marginDeg > 0.0) {
            rest = -(c.marginDeg - 10.0 * F / kRated) / rad2deg;
        } else {
            const double a = cWall / kW, b = kL / kW + cWall;
            rest = (b - std::sqrt(b * b - 4.0 * a * F)) / (2.0 * a);
        }
        EXPECT_EQ(0, swings) << "the command's sign over the last " << kCycles - kSettled << " cycles";
        EXPECT_EQ(0, netSwings) << "the sign of command plus push";
        EXPECT_LE(farthest, kW);
        EXPECT_LE(highest - lowest, 1e-6) << "the command over the last cycles, N m";
        EXPECT_LE(fastest, 1e-6) << "at rest, rad/s";
        EXPECT_NEAR(rest, side * x - kBound, 1e-3 * kW);
    }
}

TEST_F(ArmMotionControllerTest, ZeroForceReleasesAJointPushedBeyondFiveDegrees) {
    struct Joint {
        const char* what;
        double offsetDeg;  // measured position minus the recovery position
        double speedDeg;   // measured speed, deg/s
        double modelTorque;
        double limit;
        bool released;
    };
    const std::array<Joint, 6> joints = {{
        {"pushed 5.1 deg up: released, the spring holds it", 5.1, 2.0, 3.0, 300.0, true},
        {"pushed 5.1 deg down", -5.1, -1.5, -2.0, 300.0, true},
        {"at 4.9 deg no spring acts", 4.9, 2.5, 1.0, 300.0, false},
        {"at the recovery position it only floats", 0.0, -3.0, 0.5, 300.0, false},
        {"released and clamped to its limit", 8.0, -4000.0, 0.0, 20.0, true},
        {"within reach and slow", -1.0, 0.2, 4.0, 300.0, false},
    }};
    JointVector savedRecovery = GlobalValue::s_move_recovery_pos;
    for (std::size_t j = 0; j < 6; ++j) {
        GlobalValue::s_move_recovery_pos[j] = (10.0 * static_cast<double>(j) - 20.0) / v::mbl::rad2deg;
        state.jointPosition[j] = GlobalValue::s_move_recovery_pos[j] + joints[j].offsetDeg / v::mbl::rad2deg;
        state.jointVelocity[j] = joints[j].speedDeg / v::mbl::rad2deg;
        state.dynamicTorque[j] = joints[j].modelTorque;
        state.commandVelocity[j] = 0.4;
        model.joints[j].maxTorque = joints[j].limit;
    }
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.requestMode(Mode::kZeroForceMode);
    ctl.execute();
    ASSERT_EQ(Mode::kZeroForceMode, ctl.currentMode());
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ctl.execute();
        for (std::size_t j = 0; j < 6; ++j) {
            const Joint& c = joints[j];
            SCOPED_TRACE(c.what);
            const double T = model.joints[j].ratedTorque;
            const double v = c.speedDeg;
            // Released in the first cycle, the integral runs from there on;
            // otherwise it restarts every cycle and carries no spring.
            const double integral = c.released ? cycle * kT * (-v) : kT * (-v);
            const double k = c.released ? T / 25.0 : 0.0;
            const double tau = std::clamp(c.modelTorque + (-v) * T / 400.0 + integral * k, -c.limit, c.limit);
            EXPECT_EQ(c.released, ctl.releasedJoints()[j]);
            EXPECT_NEAR(integral, ctl.zeroForceIntegralValues()[j], 1e-12);
            EXPECT_NEAR(tau, state.commandTorque[j], 1e-9);
            EXPECT_EQ(kTorque, state.motionModeCommand[j]);
            EXPECT_EQ(ArmMotionController::kZeroForceControlType, model.jointControl[j].mode);
            EXPECT_EQ(0.0, model.jointControl[j].gain[0]);
            EXPECT_EQ(0.0, model.jointControl[j].gain[1]);
            EXPECT_EQ(0.0, model.jointControl[j].gain[2]);
            EXPECT_NEAR(state.jointPosition[j], state.commandPosition[j], 1e-15);
            EXPECT_NEAR(state.jointPosition[j], state.feedForwardPosition[j], 1e-15);
            EXPECT_EQ(0.0, state.commandVelocity[j]);
            EXPECT_EQ(0.0, state.feedForwardAcceleration[j]);
        }
    }
    // Back within reach, a released joint stays on its spring.
    state.jointPosition[0] = GlobalValue::s_move_recovery_pos[0];
    ctl.execute();
    EXPECT_TRUE(ctl.releasedJoints()[0]);
    // Another mode forgets the releases and the integrals.
    ctl.requestMode(Mode::kModelTorqueMode);
    ctl.execute();
    ctl.execute();
    EXPECT_EQ(Mode::kModelTorqueMode, ctl.currentMode());
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_FALSE(ctl.releasedJoints()[j]);
        EXPECT_EQ(0.0, ctl.zeroForceIntegralValues()[j]);
    }
    GlobalValue::s_move_recovery_pos = savedRecovery;
}

// The hand-teaching task's setting, completed with the robot's two groups
// of impedance defaults, reaches the arm cycle whole at its next step:
// joint torque limits 1 to 6 as the zone push gains, 7 to 10 leading the
// carried values, the rest 0.
TEST_F(ArmMotionControllerTest, CartesianHandTeachSettingArrivesWithTheImpedanceDefaults) {
    RobotMotionPara::ImpedanceControlPara& c = model.motionPara.impedance_control_para;
    c.cart_Dd = {10, 11, 12, 0.5, 0.6, 0.7};
    c.j_Kd = {20, 21, 22, 23, 24, 25};
    c.max_cart_vel = {1, 1.1, 1.2, 1.3, 1.4, 1.5};
    c.max_joint_vel = {1.5, 1.6, 1.7, 1.8, 1.9, 2.0};
    c.per_kd = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    c.ff_vel_band = {0.5, 0.4, 0.3, 0.2, 0.1, 0.05};
    c.index_coe = {4, 4, 4, 1, 1, 2};
    RobotMotionPara::ImpedanceControlParaOld& o = model.motionPara.impedance_control_para_old;
    o.margin = {0.7, 0.71, 0.72, 0.73, 0.74, 0.75};
    o.la = {0.7, 0.7, 0.7, 2, 2, 2.1};
    o.frequency_margin = {0.2, 0.21, 0.22, 0.23, 0.24, 0.25};
    o.stability_lim = {0.002, 0.002, 0.003, 0.02, 0.02, 0.03};
    o.free_damp = {1, 1.1, 1.2, 1.3, 1.4, 1.5};
    o.stiff_ki = {10, 11, 12, 13, 14, 15};
    CartesianHandTeachSetting s;
    s.shoulderRadius = 0.2;
    s.elbowRange = 0.5;
    s.wristRange = 0.45;
    s.shoulderGain = 130.0;
    s.freeDirection = {1, 0, 1, 0, 0, 1};
    s.jointTorqueLimit = {100, 110, 120, 130, 140, 150, 160, 170, 180, 190};
    s.toolFrame = {0, 0, 0.1, 0, 0, 0.2};
    s.userFrame = {0.3, 0, 0, 0, 0, 0.5};
    s.baseFrame = {0.1, 0.2, 0, 0, 0, 0};
    s.referencePose = flangePose(state.jointPosition);
    for (std::size_t j = 0; j < 10; ++j) s.jointPositions[j] = state.jointPosition[j];

    ArmMotionController ctl(&model, &state);
    EXPECT_TRUE(ctl.setCartesianHandTeach(s));
    ctl.execute();
    const ImpedanceControlParam& p = ctl.impedanceControlParam();
    auto same = [](const v::mbl::Vector6& v, const std::array<double, 6>& a, const char* what) {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], a[static_cast<std::size_t>(i)]) << what << "[" << i << "]";
    };
    same(p.controlParam.cartDd, c.cart_Dd, "cart_Dd");
    same(p.controlParam.jKd, c.j_Kd, "j_Kd");
    same(p.controlParam.maxCartVel, c.max_cart_vel, "max_cart_vel");
    same(p.controlParam.maxJointVel, c.max_joint_vel, "max_joint_vel");
    same(p.controlParam.perKd, c.per_kd, "per_kd");
    same(p.controlParam.ffVelBand, c.ff_vel_band, "ff_vel_band");
    same(p.controlParam.indexCoe, c.index_coe, "index_coe");
    same(p.defaultParam.margin, o.margin, "margin");
    same(p.defaultParam.la, o.la, "la");
    same(p.defaultParam.frequencyMargin, o.frequency_margin, "frequency_margin");
    same(p.defaultParam.stabilityLim, o.stability_lim, "stability_lim");
    same(p.defaultParam.freeDamp, o.free_damp, "free_damp");
    same(p.defaultParam.stiffKi, o.stiff_ki, "stiff_ki");
    EXPECT_EQ(p.limitParam.shoulderRadius, 0.2);
    EXPECT_EQ(p.limitParam.elbowRange, 0.5);
    EXPECT_EQ(p.limitParam.wristRange, 0.45);
    EXPECT_EQ(p.limitParam.shoulderGain, 130.0);
    EXPECT_EQ(p.limitParam.freeDirection, s.freeDirection);
    EXPECT_EQ(p.limitParam.jointAvoidGain, (std::array<double, 6>{100, 110, 120, 130, 140, 150}));
    EXPECT_EQ(p.jointValues, (std::array<double, 10>{160, 170, 180, 190, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.toolFrame, s.toolFrame);
    EXPECT_EQ(p.userFrame, s.userFrame);
    EXPECT_EQ(p.baseFrame, s.baseFrame);
    EXPECT_EQ(p.referencePose, s.referencePose);
    EXPECT_EQ(p.jointPositions, s.jointPositions);
    EXPECT_EQ(ctl.nearSingularity(1.0), ctl.checkSingularity(1.0));
}

TEST_F(ArmMotionControllerTest, CheckSingularityNamesTheFirstThatHolds) {
    struct Case {
        const char* what;
        double x, y;    // measured flange position, m
        double joint3;  // rad
        double joint5;  // rad
        double scale;
        int expected;
    };
    const std::vector<Case> cases = {
        {"clear of every singularity", 0.4, 0.3, 1.2, 1.5, 1.0, 0},
        {"flange 0.15 m from the base axis: shoulder, whatever the joints", 0.09, 0.12, 0.1, 0.1, 1.0, 1},
        {"at 0.15 m with half the thresholds the shoulder is clear", 0.09, 0.12, 1.2, 1.0, 0.5, 0},
        {"joint 3 at 0.4 rad: elbow", 0.4, 0.3, 0.4, 1.5, 1.0, 2},
        {"joint 3 at -0.49 rad: elbow", 0.4, 0.3, -0.49, 1.5, 1.0, 2},
        {"joint 5 at 3.0 rad is within 0.5 of pi: wrist", 0.4, 0.3, 1.2, 3.0, 1.0, 3},
        {"joint 5 at -0.3 rad: wrist", 0.4, 0.3, 1.2, -0.3, 1.0, 3},
        {"joint 5 at 3.5 rad is 0.36 past pi: wrist", 0.4, 0.3, 1.2, 3.5, 1.0, 3},
        {"joint 5 at 4.5 rad is clear", 0.4, 0.3, 1.2, 4.5, 1.0, 0},
        {"elbow before wrist", 0.4, 0.3, 0.2, 0.1, 1.0, 2},
    };
    ArmMotionController ctl(&model, &state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.flangePose[0] = c.x;
        state.flangePose[1] = c.y;
        state.jointPosition[2] = c.joint3;
        state.jointPosition[4] = c.joint5;
        EXPECT_EQ(c.expected, static_cast<int>(ctl.checkSingularity(c.scale)));
    }
}

TEST_F(ArmMotionControllerTest, EveryModeAndTheStopAllocateNothing) {
    ArmMotionController ctl(&model, &state);
    ctl.initCycle();
    ctl.setTargetBrakeTestAxis(3);
    ctl.setHandteachControlParam(HandteachControlParam{});
    const int torqueModes[] = {Mode::kModelTorqueMode, Mode::kDualEncoderTorqueMode, Mode::kJointHandTeachMode,
                               Mode::kZeroForceMode, Mode::kBrakeTestControlMode};
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 20; ++k) ctl.execute();
    // No trace scope in the loop: it would allocate on this thread.
    for (int mode : torqueModes) {
        ctl.requestMode(mode);
        for (int k = 0; k < 20; ++k) ctl.execute();
        EXPECT_EQ(mode, ctl.currentMode()) << "mode " << mode;
        state.jointVelocity[3] = 2.0 / v::mbl::rad2deg;
        ctl.requestMode(Mode::kPositionControlMode);
        for (int k = 0; k < 20; ++k) ctl.execute();
        EXPECT_EQ(mode, ctl.currentMode()) << "the stop waits while joint 4 turns";
        state.jointVelocity[3] = 0.0;
        ctl.execute();
        EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode()) << "mode " << mode;
    }
    EXPECT_EQ(0u, scope.count());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
