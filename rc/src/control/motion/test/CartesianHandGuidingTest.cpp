// Cartesian impedance hand guiding of the motion controller on the six-axis
// test arm, drives in velocity mode. The law written out here, per joint i,
// with the joint filters y := a y + (1 - a) x, a = exp(-2 pi 5 0.004):
//   target qt: the joints whose flange pose equals the present pose in the
//     free directions and the pose at the start of the mode in the others;
//   r = max(|qd_i| / maxJointVel_i, |v_k| / (max(c_k, 0.1) maxCartVel_k)),
//     qt pulled back to prev + (qt - prev) / r when r > 1;
//   u = (qt - prev) / 0.004, plus jKd (qt - qf) for a joint outside the main
//     axes (drive word 100), times 0.9 for a main axis (word
//     trunc(trunc(min(r, 1)^indexCoe 100) perKd)); at most 0.1 rad/s away
//     from the last command;
//   feed-forward velocity qdf clamped to +-cartesian_teach_scale ffVelBand
//     / 100;
// c_k = (cartesian_teach_scale + advanced_k) / 100 x 0.5 with the
// percentage held to [0, 100]. The flange poses come from the chain's own
// forward kinematics; the user and base frames are the identity and the
// tool is the flange, so the TCP in the user frame is the flange in the
// base frame.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "MotionTestSupport.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ArmMotionController.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "rtl/planner/test/PlannerTestArm.h"

namespace rc::control {
namespace {

using v::mbl::rad2deg;
using Mode = ArmMotionController::ControlMode;
using Flags = std::array<std::int32_t, 6>;

constexpr std::uint8_t kVelocityMode = 9;
const double kFilterKeep = std::exp(-2.0 * v::mbl::PI * 5.0 * 0.004);

class CartesianHandGuidingTest : public ::testing::Test {
protected:
    CartesianHandGuidingTest() : chain(plannertest::buildArm()), bus{std::vector<v::busdevice::EcSlave*>{}, 0.004} {
        savedJoints = GlobalValue::s_joint_count.load();
        savedCsp = GlobalValue::s_robot_servo_CSP_control.load();
        savedTeach = GlobalValue::s_handteach_param;
        savedForceTeach = GlobalValue::s_forceteach_param;
        savedBus = GlobalValue::s_buscontrol;
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_robot_servo_CSP_control = true;
        GlobalValue::s_forceteach_param.teach_point.fill(0.0);
        for (auto& axis : axes) bus.axis_controls.push_back(&axis);
        GlobalValue::s_buscontrol = &bus;
        model.chain = &chain;
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            model.joints[j].ratedTorque = 100.0;
            model.joints[j].maxTorque = 300.0;
        }
        for (std::size_t j = 0; j < 6; ++j) start[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
        placeArm(start, JointVector{});
        motiontest::drainErrors();
    }
    ~CartesianHandGuidingTest() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_robot_servo_CSP_control = savedCsp;
        GlobalValue::s_handteach_param = savedTeach;
        GlobalValue::s_forceteach_param = savedForceTeach;
        GlobalValue::s_buscontrol = savedBus;
        motiontest::drainErrors();
    }

    // Measured and auxiliary joints at q (rad) moving at qd (rad/s), and the
    // measured flange pose there.
    void placeArm(const JointVector& q, const JointVector& qd) {
        state.jointPosition = state.auxPosition = q;
        state.jointVelocity = state.auxVelocity = qd;
        const auto pose = flange(q);
        for (std::size_t c = 0; c < 6; ++c) state.flangePose[c] = pose[c];
    }
    std::array<double, 6> flange(const JointVector& q) const { return motiontest::flangePoseSi(chain, q); }
    std::array<double, 6> flange(const std::array<double, 6>& q) const {
        JointVector j{};
        std::copy(q.begin(), q.end(), j.begin());
        return flange(j);
    }

    ImpedanceControlParam param(const Flags& free) const {
        ImpedanceControlParam p;
        auto& c = p.controlParam;
        for (int i = 0; i < 6; ++i) {
            c.jKd[i] = 2.0;
            c.maxCartVel[i] = 1.0e6;
            c.maxJointVel[i] = 1.0e6;
            c.perKd[i] = 0.8;
            c.ffVelBand[i] = 1.0;
            c.indexCoe[i] = 1.0;
            p.defaultParam.margin[i] = 1.0;
            p.defaultParam.la[i] = 0.7;
            p.defaultParam.frequencyMargin[i] = 1.0;
            p.defaultParam.stabilityLim[i] = 0.01;
            p.defaultParam.freeDamp[i] = 2.0 + i;
            p.defaultParam.stiffKi[i] = 3.0 + i;
        }
        p.limitParam.freeDirection = free;
        for (std::size_t j = 0; j < 6; ++j) p.jointPositions[j] = start[j];
        p.referencePose = flange(start);
        return p;
    }

    // Hands the record over and starts the mode: one more position cycle,
    // then the first hand-guiding step.
    void enter(ArmMotionController& ctl, const ImpedanceControlParam& p) {
        ctl.initCycle();
        ctl.setImpedanceControlParam(p);
        ctl.requestMode(Mode::kCartesianImpedanceMode);
        ctl.execute();
        ASSERT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
        ctl.execute();
    }
    // Starts the mode on `ctl` with every direction free, the free
    // damping of the three translations and of the three rotations as
    // given.
    void enterFree(ArmMotionController& ctl, double translationDamp, double rotationDamp) {
        ImpedanceControlParam p = param({1, 1, 1, 1, 1, 1});
        for (int k = 0; k < 6; ++k) p.defaultParam.freeDamp[k] = k < 3 ? translationDamp : rotationDamp;
        enter(ctl, p);
    }
    // Every arm joint's speed limit, its tolerance and its acceleration
    // limit (0: not configured).
    void limitJoints(double speed, double tolerance, double acc) {
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointSpeedLimit[j] = speed;
            model.jointSpeedTolerance[j] = tolerance;
            model.jointAccLimit[j] = acc;
        }
    }
    // Starts the mode on `ctl` with every direction held and joint 4's
    // position gain at 100, the pull the limit tests hold.
    void enterHoldingJoint4(ArmMotionController& ctl) {
        ImpedanceControlParam p = param({0, 0, 0, 0, 0, 0});
        p.controlParam.jKd[3] = 100.0;
        enter(ctl, p);
    }
    unsigned short word(std::size_t j) const {
        unsigned short w = 0;
        axes[j].getDigitalOutputs(w);
        return w;
    }

    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
    v::busdevice::BusControl bus;
    std::array<v::busdevice::AxisControlOld, 6> axes{{{nullptr, 0.004}, {nullptr, 0.004}, {nullptr, 0.004},
                                                      {nullptr, 0.004}, {nullptr, 0.004}, {nullptr, 0.004}}};
    JointVector start{};
    int savedJoints = 0;
    bool savedCsp = false;
    HandTeachParam savedTeach;
    ForceTeachParam savedForceTeach;
    v::busdevice::BusControl* savedBus = nullptr;
};

TEST_F(CartesianHandGuidingTest, TeachScaleIsHeldToItsRangeAndSetsTheFreeDamping) {
    // Per direction: the advanced percentage, the scale c it gives with a
    // base of 50 %, and the free damping free_damp (2 + k) (10 - 9 c).
    struct Direction {
        const char* what;
        std::int32_t advanced;
        double scale;
    };
    const std::array<Direction, 6> directions = {{
        {"the full 100 %", 50, 0.5},
        {"a negative sum counts as 0 %, not as a wrapped unsigned", -80, 0.0},
        {"60 %", 10, 0.3},
        {"above 100 % counts as 100 %", 70, 0.5},
        {"exactly 0 %", -50, 0.0},
        {"50 %", 0, 0.25},
    }};
    GlobalValue::s_handteach_param.cartesian_teach_scale = 50;
    for (std::size_t k = 0; k < 6; ++k)
        GlobalValue::s_handteach_param.cartesian_teach_scale_advanced[k] = directions[k].advanced;
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(directions[k].what);
        EXPECT_DOUBLE_EQ(directions[k].scale, ArmMotionController::cartesianTeachScale(k));
    }

    // x, y, rz free; z, rx, ry held with the largest stiffness the inertia
    // carries at the start joints, computed here by the legacy law itself.
    const Flags free = {1, 1, 0, 0, 0, 1};
    ImpedanceControlParam p = param(free);
    p.toolFrame = {0.0, 0.0, 0.1, 0.0, 0.0, 0.0};
    ArmMotionController ctl(&model, &state);
    enter(ctl, p);
    v::kdl::Solver6 solver(chain, 0.004);
    v::kdl::ChainDySolver dynamics(chain, 0.004);
    v::kdl::Vector6 qDeg;
    v::kdl::Vector10 q10;
    for (int i = 0; i < 6; ++i) {
        qDeg[i] = start[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
        q10[i] = start[static_cast<std::size_t>(i)];
    }
    v::mbl::Matrix6 J;
    v::mbl::Matrix10 M;
    solver.jac(qDeg, J);
    dynamics.getLinkInertiaMat(q10, M);
    CartesianImpedanceControl_old reference(0.004);
    reference.setDefaultParam(p.defaultParam);
    double kTrans = 0, kRot = 0, dTrans = 0, dRot = 0;
    v::mbl::Vector6 pose;
    for (int i = 0; i < 6; ++i) pose[i] = p.referencePose[static_cast<std::size_t>(i)];
    v::mbl::Vector3 tool;
    tool[2] = 0.1;
    reference.getKmax(J, M, tool, pose, kTrans, kRot, dTrans, dRot);

    const auto law = ctl.legacyImpedance().getControlParam();
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const bool rotational = k >= 3;
        EXPECT_EQ(free[k], law.freeDirection[k]);
        if (free[k] == 1) {
            EXPECT_EQ(0.0, law.stiffness[k]);
            EXPECT_EQ(0.0, law.integralGain[k]);
            EXPECT_NEAR((2.0 + k) * (10.0 - 9.0 * directions[k].scale), law.damping[k], 1e-12);
        } else {
            EXPECT_NEAR(rotational ? kRot : kTrans, law.stiffness[k], 1e-9 * std::max(1.0, kTrans));
            EXPECT_NEAR(rotational ? dRot : dTrans, law.damping[k], 1e-9 * std::max(1.0, dTrans));
            EXPECT_EQ(3.0 + k, law.integralGain[k]);
        }
    }
}

TEST_F(CartesianHandGuidingTest, HeldDirectionsKeepTheStartPoseAndFreeOnesFollowTheHand) {
    // The hand moves the flange by `push` (m, rad in the base frame; the
    // joints follow by the inverse of the flange Jacobian at the start), or,
    // with every direction held, turns the joints by `pushDeg`.
    struct Case {
        const char* what;
        Flags free;
        std::array<double, 6> push;
        std::array<double, 6> pushDeg;
        bool pushedAlongFree;  // only then is the free direction where the hand took it
    };
    const std::vector<Case> cases = {
        {"every direction held: the target is the start pose", {0, 0, 0, 0, 0, 0}, {}, {2, -3, 1, 0, 2, -1}, false},
        {"x free, pushed along x", {1, 0, 0, 0, 0, 0}, {0.004, 0, 0, 0, 0, 0}, {}, true},
        {"y and z free, pushed along both", {0, 1, 1, 0, 0, 0}, {0, -0.003, 0.002, 0, 0, 0}, {}, true},
        {"x free, pushed along x and z: z is held", {1, 0, 0, 0, 0, 0}, {0.003, 0, 0.003, 0, 0, 0}, {}, false},
    };
    v::kdl::Solver6 solver(chain, 0.004);
    v::kdl::Vector6 qDeg;
    for (int i = 0; i < 6; ++i) qDeg[i] = start[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
    v::mbl::Matrix6 J;
    solver.jac(qDeg, J);
    Eigen::Matrix<double, 6, 6> Je;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) Je(r, c) = J(r, c);
    const Eigen::Matrix<double, 6, 6> Jinv = Je.inverse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArmMotionController ctl(&model, &state);
        placeArm(start, JointVector{});
        enter(ctl, param(c.free));
        const auto held = flange(start);
        Eigen::Matrix<double, 6, 1> d;
        for (int k = 0; k < 6; ++k) d(k) = c.push[static_cast<std::size_t>(k)];
        const Eigen::Matrix<double, 6, 1> dq = Jinv * d;
        JointVector pushed = start;
        for (std::size_t j = 0; j < 6; ++j) pushed[j] += dq(static_cast<int>(j)) + c.pushDeg[j] / v::mbl::rad2deg;
        placeArm(pushed, JointVector{});
        for (int n = 1; n <= 12; ++n) {
            ctl.execute();
            ASSERT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
            // The filtered joints after n cycles at the pushed position.
            JointVector qf{};
            for (std::size_t j = 0; j < 6; ++j)
                qf[j] = start[j] + (pushed[j] - start[j]) * (1.0 - std::pow(kFilterKeep, n));
            const auto present = flange(qf);
            const auto target = flange(ctl.impedanceJointTarget());
            for (std::size_t k = 0; k < 6; ++k) {
                if (c.free[k] == 0) {
                    EXPECT_NEAR(held[k], target[k], 1e-5) << "held direction " << k << " cycle " << n;
                } else if (c.pushedAlongFree) {
                    // Where the hand has taken it, up to the second-order
                    // motion of holding the others.
                    const double moved = present[k] - held[k];
                    EXPECT_GT(std::fabs(moved), 1e-4);
                    EXPECT_NEAR(present[k], target[k], 0.05 * std::fabs(moved) + 2e-5)
                        << "free direction " << k << " cycle " << n;
                }
            }
        }
        EXPECT_TRUE(motiontest::drainErrors().empty());
    }
}

TEST_F(CartesianHandGuidingTest, HeldJointsAreDrivenBackByTheirGainAtBoundedRate) {
    // Every direction held: no main axes, every joint outside them, word 100.
    // Joint 2 pushed by 0.5 deg is driven back by jKd (qt - qf) with qt at
    // the start joint; joint 4, pushed by 20 deg with a gain of 100, runs
    // into the rate limit: -0.1, -0.2, -0.3 rad/s in the first three cycles.
    ArmMotionController ctl(&model, &state);
    ImpedanceControlParam p = param({0, 0, 0, 0, 0, 0});
    p.controlParam.jKd[3] = 100.0;
    enter(ctl, p);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(0.0, state.commandVelocity[j], 1e-9) << "no jump when the mode starts, joint " << j;
        EXPECT_EQ(kVelocityMode, state.motionModeCommand[j]);
    }
    JointVector pushed = start;
    pushed[1] += 0.5 / v::mbl::rad2deg;
    pushed[3] += 20.0 / v::mbl::rad2deg;
    placeArm(pushed, JointVector{});
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ctl.execute();
        const double qf2 = start[1] + 0.5 / v::mbl::rad2deg * (1.0 - std::pow(kFilterKeep, n));
        // The target is the start joint up to the solver's tolerance (1e-6
        // in the pose), which the division by the cycle turns into 1e-3.
        EXPECT_NEAR(2.0 * (start[1] - qf2), state.commandVelocity[1], 1e-3);
        EXPECT_NEAR(-0.1 * n, state.commandVelocity[3], 1e-12);
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(100, word(j)) << j;
            EXPECT_DOUBLE_EQ(pushed[j], state.commandPosition[j]) << "the drive's position set-point is where it is";
        }
    }
}

// The law's velocity commands against the joints' own limits: every
// direction held and joint 4 pushed 20 deg away with a gain of 100, the law
// asks for tens of rad/s, 0.1 rad/s more each cycle (25 rad/s^2). The arm
// here follows its velocity commands exactly. Limits: 1 rad/s less 0.05,
// 12 rad/s^2, so each command keeps |v| <= 0.95 rad/s and changes by at
// most 12 x 0.004 = 0.048 rad/s a cycle. In the range case joint 4's
// position limits in force (the safety configuration's, normal or reduced)
// are narrowed, once the mode holds its pose, to start + 10 .. start + 40
// deg: the pull back to the held pose runs into the lower bound, where the
// joint stops (braking at 12 rad/s^2) with the joint-limit record, once.
// Where the joint file's range is the wider one (start - 30 .. start + 60
// deg: reduced limits inside it), the joint still stops on the limits in
// force, which the safety monitor would stop the arm beyond. Without an
// acceleration limit the law's own 0.1 rad/s a cycle is left, and the joint
// stops on the bound in one cycle.
TEST_F(CartesianHandGuidingTest, VelocityCommandsKeepTheJointsSpeedAccelerationAndRange) {
    constexpr double kSpeed = 1.0, kSpeedTolerance = 0.05, kT = 0.004;
    constexpr double kHeldSpeed = kSpeed - kSpeedTolerance;
    constexpr double kRounding = 1e-9;  // rad/s, rad/s^2 of differences of held values
    constexpr std::uint32_t kJointLimitCode = (3u << 16) | 2u;
    const double deg = 1.0 / v::mbl::rad2deg;
    struct Case {
        const char* what;
        double acc;       // rad/s^2; 0: not configured
        double lowBound;  // deg from the start, joint 4's limits in force; 0: not narrowed
        bool fileWider;   // joint 4's joint file range start - 30 .. start + 60 deg, else not set
        int ticks;
    } const cases[] = {
        {"pulled back at the kept speed", 12.0, 0.0, false, 60},
        {"pulled back into a bound", 12.0, 10.0, false, 150},
        {"pulled back into reduced limits inside the joint file's range", 12.0, 10.0, true, 150},
        {"no acceleration limit: at the kept speed", 0.0, 0.0, false, 40},
        {"no acceleration limit: into a bound", 0.0, 10.0, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limitJoints(kSpeed, kSpeedTolerance, c.acc);
        // The law's own step where no limit is configured.
        const double acc = c.acc > 0.0 ? c.acc : ArmMotionController::kVelocityStepLimit / kT;
        placeArm(start, JointVector{});
        state.commandVelocity = JointVector{};
        ArmMotionController ctl(&model, &state);
        enterHoldingJoint4(ctl);
        const double low = start[3] + c.lowBound * deg;
        if (c.lowBound != 0.0) {
            model.jointPosMin[3] = low;
            model.jointPosMax[3] = start[3] + 40.0 * deg;
        }
        if (c.fileWider) {
            model.joints[3].posRange[0] = start[3] - 30.0 * deg;
            model.joints[3].posRange[1] = start[3] + 60.0 * deg;
        }
        motiontest::drainErrors();
        JointVector q = start, rate = state.commandVelocity;
        q[3] += 20.0 * deg;
        placeArm(q, JointVector{});
        double fastest = 0.0;
        for (int n = 0; n < c.ticks; ++n) {
            ctl.execute();
            for (std::size_t j = 0; j < 6; ++j) {
                const double v = state.commandVelocity[j];
                ASSERT_LE(std::fabs(v), kHeldSpeed + kRounding) << "joint " << j + 1 << " tick " << n;
                // Without an acceleration limit the bound stops the joint
                // as fast as it must.
                const bool stopsOnBound =
                    c.acc == 0.0 && c.lowBound != 0.0 && j == 3 && std::fabs(v) < std::fabs(rate[j]);
                if (!stopsOnBound) {
                    ASSERT_LE(std::fabs(v - rate[j]) / kT, acc + kRounding) << "joint " << j + 1 << " tick " << n;
                }
                q[j] += v * kT;
                rate[j] = v;
            }
            if (c.lowBound != 0.0) { ASSERT_GE(q[3], low - kRounding * kT) << "tick " << n; }
            fastest = std::max(fastest, std::fabs(rate[3]));
            placeArm(q, rate);
        }
        EXPECT_NEAR(fastest, kHeldSpeed, kRounding) << "the pull ran at the kept speed";
        const auto errors = motiontest::drainErrors();
        if (c.lowBound == 0.0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // On the bound, or short of it by less than a T^2 (the braking
        // rule's margin), at rest there.
        EXPECT_NEAR(q[3], low, c.acc > 0.0 ? c.acc * kT * kT : kRounding * kT);
        EXPECT_EQ(0.0, rate[3]);
        ASSERT_EQ(1u, errors.size()) << "one record for the one excursion";
        EXPECT_EQ(kJointLimitCode, errors[0].code & 0xFFFFFFu);
        EXPECT_NE(std::string(errors[0].detail).find("joint 4:"), std::string::npos) << errors[0].detail;
        // The hand pushes the joint 2 deg past the bound: it stays where it
        // is, not snapped back onto the bound within one cycle.
        q[3] = low - 2.0 * deg;
        placeArm(q, JointVector{});
        ctl.execute();
        EXPECT_EQ(0.0, state.commandVelocity[3]);
        model.jointPosMin[3] = model.jointPosMax[3] = 0.0;
        model.joints[3].posRange[0] = model.joints[3].posRange[1] = 0.0;
    }
}

// Limits the law never reaches hold nothing: the commands are the ones
// without any limit configured, to the bit (pushed as in
// HeldJointsAreDrivenBackByTheirGainAtBoundedRate: joint 4 at -0.1 n rad/s
// in cycle n).
TEST_F(CartesianHandGuidingTest, LimitsNotReachedLeaveTheVelocityCommandsToTheBit) {
    auto run = [&](double speed, double acc) {
        limitJoints(speed, 0.0, acc);
        placeArm(start, JointVector{});
        state.commandVelocity = JointVector{};
        ArmMotionController ctl(&model, &state);
        enterHoldingJoint4(ctl);
        JointVector pushed = start;
        pushed[1] += 0.5 / v::mbl::rad2deg;
        pushed[3] += 20.0 / v::mbl::rad2deg;
        placeArm(pushed, JointVector{});
        std::vector<JointVector> commands;
        for (int n = 1; n <= 3; ++n) {
            ctl.execute();
            commands.push_back(state.commandVelocity);
            EXPECT_NEAR(-0.1 * n, state.commandVelocity[3], 1e-12) << speed << " cycle " << n;
        }
        return commands;
    };
    const std::vector<JointVector> free = run(0.0, 0.0);  // 0: not configured
    const std::vector<JointVector> roomy = run(10.0, 100.0);
    for (std::size_t n = 0; n < free.size(); ++n) {
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(free[n][j], roomy[n][j]) << "cycle " << n + 1 << " joint " << j;
    }
    EXPECT_TRUE(motiontest::drainErrors().empty());
}

TEST_F(CartesianHandGuidingTest, SpeedRatioSetsTheMainAxesDriveWordsAndFeedForwardIsBounded) {
    // x free: one main axis. Every joint turns at 0.1 rad/s (filters primed
    // at that speed), maxJointVel 0.4 rad/s: r = 0.25; indexCoe 0.5 gives
    // g = trunc(0.5 100) = 50, a main axis the word trunc(50 0.8) = 40.
    // At maxJointVel 0.05 rad/s r = 2 > 1, g = 100, the word 80.
    struct Case {
        const char* what;
        double maxJointVel;
        int teachScale;
        double ffBand;
        int mainWord;
        double feedForward;  // rad/s, every joint
    };
    const std::vector<Case> cases = {
        {"slow against the bound", 0.4, 50, 0.1, 40, 0.05},
        {"twice the bound: the ratio is 1", 0.05, 50, 1.0, 80, 0.1},
        {"teach scale 0: no feed-forward", 0.4, 0, 1.0, 40, 0.0},
        {"a negative teach scale gives no feed-forward either", 0.4, -20, 1.0, 40, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_handteach_param.cartesian_teach_scale = c.teachScale;
        ImpedanceControlParam p = param({1, 0, 0, 0, 0, 0});
        for (int i = 0; i < 6; ++i) {
            p.controlParam.maxJointVel[i] = c.maxJointVel;
            p.controlParam.indexCoe[i] = 0.5;
            p.controlParam.ffVelBand[i] = c.ffBand;
        }
        JointVector qd{};
        for (std::size_t j = 0; j < 6; ++j) qd[j] = 0.1;
        placeArm(start, qd);
        ArmMotionController ctl(&model, &state);
        enter(ctl, p);
        const bool(&main)[6] = ctl.mainAxesInForce();
        EXPECT_EQ(1, std::count(std::begin(main), std::end(main), true));
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(main[j] ? c.mainWord : 100, word(j)) << "joint " << j;
            EXPECT_NEAR(c.feedForward, state.feedForwardVelocity[j], 1e-12) << "joint " << j;
        }
    }
}

TEST_F(CartesianHandGuidingTest, SingularPoseStopsAndRaisesEveryCycleWhileTheModeStays) {
    struct Case {
        const char* what;
        std::size_t joint;
        double rad;
    };
    const std::vector<Case> cases = {
        {"joint 5 at 2.7 rad, 0.44 from pi", 4, 2.7},
        {"joint 3 at 0.3 rad", 2, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        placeArm(start, JointVector{});
        ArmMotionController ctl(&model, &state);
        enter(ctl, param({1, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(motiontest::drainErrors().empty());
        JointVector q = start;
        q[c.joint] = c.rad;
        placeArm(q, JointVector{});
        for (int n = 0; n < 3; ++n) {
            ctl.execute();
            EXPECT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
            const auto errors = motiontest::drainErrors();
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ("Handing move error", std::string(errors[0].message));
            EXPECT_EQ("Force control encountered singularity", std::string(errors[0].detail));
            EXPECT_EQ(RCError::STOP, errors[0].event);
            EXPECT_TRUE(errors[0].record);
            for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0.0, state.commandVelocity[j]) << "the stop holds joint " << j;
        }
    }
}

// Joint 4 pulled back at speed, then one cycle at a singular pose: the
// error stop zeroes every velocity command. The next cycle the law starts
// again from that zero, not from the command it had before the stop: its
// step stays within the acceleration limit (without one, the law's own
// step of 0.1 rad/s per cycle).
TEST_F(CartesianHandGuidingTest, AfterAnErrorStopTheLawStartsFromTheStoppedCommands) {
    constexpr double kT = 0.004, kRounding = 1e-9;
    const double deg = 1.0 / v::mbl::rad2deg;
    for (const double acc : {12.0, 0.0}) {
        SCOPED_TRACE(acc);
        limitJoints(1.0, 0.05, acc);
        const double step = (acc > 0.0 ? acc * kT : ArmMotionController::kVelocityStepLimit) + kRounding;
        placeArm(start, JointVector{});
        state.commandVelocity = JointVector{};
        ArmMotionController ctl(&model, &state);
        enterHoldingJoint4(ctl);
        JointVector q = start;
        q[3] += 20.0 * deg;
        placeArm(q, JointVector{});
        for (int n = 0; n < 30; ++n) ctl.execute();
        ASSERT_GT(std::fabs(state.commandVelocity[3]), 5.0 * step) << "joint 4 runs before the stop";
        JointVector singular = q;
        singular[4] = 2.7;  // 0.44 rad from pi: the wrist
        placeArm(singular, JointVector{});
        ctl.execute();
        ASSERT_EQ(1u, motiontest::drainErrors().size());
        for (std::size_t j = 0; j < 6; ++j) ASSERT_EQ(0.0, state.commandVelocity[j]) << "joint " << j + 1;
        placeArm(q, JointVector{});
        ctl.execute();
        ASSERT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_LE(std::fabs(state.commandVelocity[j]), step) << "joint " << j + 1 << ": the first step after the stop";
        EXPECT_NE(0.0, state.commandVelocity[3]) << "the pull goes on";
        motiontest::drainErrors();
    }
}

TEST_F(CartesianHandGuidingTest, ModeIsLeftThroughTheStopAndRestartsWhereItIs) {
    ArmMotionController ctl(&model, &state);
    enter(ctl, param({1, 0, 0, 0, 0, 0}));
    // The way back: joints in velocity mode get a zero velocity at the
    // measured position until every joint is at rest.
    JointVector moving{};
    moving[1] = 2.0 / v::mbl::rad2deg;
    placeArm(start, moving);
    ctl.requestMode(Mode::kPositionControlMode);
    ctl.execute();
    EXPECT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(0.0, state.commandVelocity[j]);
        EXPECT_EQ(start[j], state.commandPosition[j]);
    }
    placeArm(start, JointVector{});
    ctl.execute();
    EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());

    // Started again elsewhere without new parameters, the mode holds the
    // pose it starts at, not the one of the last start.
    JointVector elsewhere = start;
    elsewhere[0] += 10.0 / v::mbl::rad2deg;
    placeArm(elsewhere, JointVector{});
    ctl.requestMode(Mode::kCartesianImpedanceMode);
    ctl.execute();
    ctl.execute();
    ASSERT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
    const auto target = flange(ctl.impedanceJointTarget());
    const auto here = flange(elsewhere);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(here[k], target[k], 1e-5) << k;
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(0.0, state.commandVelocity[j], 1e-9) << j;
}

TEST_F(CartesianHandGuidingTest, StepsAllocateNothing) {
    const ImpedanceControlParam p = param({1, 0, 1, 0, 0, 0});
    JointVector pushed = start;
    pushed[0] += 1.0 / v::mbl::rad2deg;
    for (bool velocityDrives : {true, false}) {
        GlobalValue::s_robot_servo_CSP_control = velocityDrives;
        placeArm(start, JointVector{});
        ArmMotionController ctl(&model, &state);
        ctl.initCycle();
        brix::test::ThreadAllocScope scope;
        ctl.setImpedanceControlParam(p);
        ctl.requestMode(Mode::kCartesianImpedanceMode);
        for (int k = 0; k < 5; ++k) ctl.execute();
        placeArm(pushed, JointVector{});
        for (int k = 0; k < 20; ++k) ctl.execute();
        ctl.requestMode(Mode::kPositionControlMode);
        for (int k = 0; k < 3; ++k) ctl.execute();
        EXPECT_EQ(0u, scope.count()) << "velocity drives " << velocityDrives;
        EXPECT_EQ(Mode::kPositionControlMode, ctl.currentMode());
    }
}

TEST_F(CartesianHandGuidingTest, TorqueDrivesGetTheJointTermsOfWallsBrakeAndTeachDamping) {
    // Every direction free with no damping: the legacy controller's wrench
    // is 0, so each joint's torque is the model torque plus the joint term
    //   jt = -tanh(5 W) T o + wall - (1 - s)^2 T/100 W,
    //   wall = (limit -+ 10 - Q) T/50 - W T/100 inside 10 deg of a limit,
    // o = 1 beyond a limit; T = 100 N m, s = 0.5, clamped to +-300 N m.
    // Beyond a limit by e the joints' brake blends that into the push back
    // L = 300 N m: with w = 0.2 rad/s x 4 ms (the kept speed's travel in a
    // cycle, no tolerance), p = min(e / w, 1), b = clamp(v / 0.1 rad/s, -1, 1),
    // (1 - p) ((1 - |b|) torque - b L) + p L back in.
    // The velocity command is bounded by a quarter of the speed limit
    // 0.2 rad/s, 0.05 rad/s.
    struct Joint {
        const char* what;
        double upperDeg, lowerDeg;  // limits relative to the joint's position
        double speedDeg;            // W, deg/s
        double modelTorque;
        double torque;              // expected command, N m
        double velocity;            // expected command, rad/s
    };
    const double d2 = 2.0 / v::mbl::rad2deg;
    const auto pushedBack = [](double pastDeg, double speedDeg, double torque, double back) {
        const double p = std::min(pastDeg / v::mbl::rad2deg / (0.2 * 0.004), 1.0);
        const double b = std::clamp(speedDeg / v::mbl::rad2deg / 0.1, -1.0, 1.0);
        return (1.0 - p) * ((1.0 - std::fabs(b)) * torque - b * 300.0) + p * back;
    };
    const std::array<Joint, 6> joints = {{
        {"5 deg inside the upper limit, moving out at 2 deg/s", 5, -100, 2, 0, -12.5, d2},
        {"0.02 deg beyond the upper limit: the brake adds -tanh(10) T", -0.02, -100, 2, 10,
         pushedBack(0.02, 2, 10 - 100 * std::tanh(10.0) - 22.54, -300), d2},
        {"5 deg inside the lower limit, moving out", 100, -5, -2, 20, 20 + 12.5, -d2},
        {"clear of the limits: teach damping only; the speed bound in rad/s", 100, -100, 3, 30, 30 - 0.75, 0.05},
        {"the torque limit", 100, -100, -4, 400, 300, -0.05},
        {"0.03 deg below the lower limit moving on down", 100, 0.03, -1, 0,
         pushedBack(0.03, -1, 100 * std::tanh(5.0) + 21.31, 300), -1.0 / v::mbl::rad2deg},
    }};
    GlobalValue::s_robot_servo_CSP_control = false;
    GlobalValue::s_handteach_param.joint_teach_scale = 60;
    GlobalValue::s_handteach_param.joint_teach_scale_advanced.fill(40);
    model.tcpSpeedLimit = 10.0;
    model.tcpForceLimit = 100.0;
    JointVector qd{};
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMax[j] = start[j] + joints[j].upperDeg / v::mbl::rad2deg;
        model.jointPosMin[j] = start[j] + joints[j].lowerDeg / v::mbl::rad2deg;
        model.jointSpeedLimit[j] = 0.2;
        state.dynamicTorque[j] = joints[j].modelTorque;
        qd[j] = joints[j].speedDeg / v::mbl::rad2deg;
    }
    placeArm(start, qd);
    ArmMotionController ctl(&model, &state);
    enterFree(ctl, 0.0, 0.0);
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(joints[j].what);
        EXPECT_EQ(10, state.motionModeCommand[j]);
        EXPECT_NEAR(joints[j].torque, state.commandTorque[j], 1e-9);
        EXPECT_NEAR(joints[j].velocity, state.commandVelocity[j], 1e-12);
        EXPECT_EQ(state.commandVelocity[j], state.feedForwardVelocity[j]);
        EXPECT_NEAR(start[j], state.commandPosition[j], 1e-12);
        EXPECT_EQ(0.0, model.jointControl[j].gain[1]);
    }
    EXPECT_TRUE(motiontest::drainErrors().empty());
}

TEST_F(CartesianHandGuidingTest, TorqueDrivesBrakeAJointTowardsItsKeptSpeedAndPushItBackPastItsRange) {
    // Every direction free with no damping and the teach scale at 1: the
    // law's torque is the model torque M alone, clear of the walls. Beyond
    // 0.8 of the kept speed k = 1.0 - 0.1 rad/s it blends into the limit L
    // against the motion, r = clamp((|v| - 0.8 k) / (0.2 k), 0, 1):
    // (1 - r) M - r sign(v) L; a degree past a bound of the position
    // limits (beyond the 0.2 degrees the kept speed covers in a cycle) it is
    // L back into the range, whichever way the joint goes, whatever the
    // walls and the limit brake add.
    constexpr double kM = 20.0, kL = 300.0;
    const double deg = 1.0 / v::mbl::rad2deg;
    struct Joint {
        const char* what;
        double speed;            // rad/s
        double lowDeg, highDeg;  // the position limits from the joint's position; 0, 0: 100 deg away
        double torque;           // expected, N m
    };
    const std::array<Joint, 6> joints = {{
        {"slower than 0.8 k", 0.3, 0, 0, kM},
        {"half way from 0.8 k to k", 0.81, 0, 0, 0.5 * kM - 0.5 * kL},
        {"past k, turning the other way", -1.2, 0, 0, kL},
        {"1 deg past the upper bound, going on", 0.05, -50, -1, -kL},
        {"1 deg past the lower bound, coming back", 0.3, 1, 50, kL},
        {"at rest", 0.0, 0, 0, kM},
    }};
    GlobalValue::s_robot_servo_CSP_control = false;
    GlobalValue::s_handteach_param.joint_teach_scale = 100;
    GlobalValue::s_handteach_param.joint_teach_scale_advanced.fill(100);
    model.tcpSpeedLimit = 10.0;
    model.tcpForceLimit = 100.0;
    limitJoints(1.0, 0.1, 0.0);
    JointVector qd{};
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMin[j] = start[j] + (joints[j].lowDeg != 0.0 ? joints[j].lowDeg : -100.0) * deg;
        model.jointPosMax[j] = start[j] + (joints[j].highDeg != 0.0 ? joints[j].highDeg : 100.0) * deg;
        model.joints[j].maxTorque = kL;
        state.dynamicTorque[j] = kM;
        qd[j] = joints[j].speed;
    }
    placeArm(start, qd);
    ArmMotionController ctl(&model, &state);
    enterFree(ctl, 0.0, 0.0);
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(joints[j].what);
        EXPECT_EQ(10, state.motionModeCommand[j]);
        EXPECT_NEAR(joints[j].torque, state.commandTorque[j], 1e-9);
    }
    motiontest::drainErrors();
}

TEST_F(CartesianHandGuidingTest, TorqueDrivesCarryTheBoundedWrenchThroughTheJacobian) {
    // Every direction free, the tool at the flange, user and base frames the
    // identity, every joint turning at 0.05 rad/s clear of its limits with
    // the teach damping off (s = 1): the torques are J^T (f; m) with the
    // flange velocity v = J qd and
    //   f = -D v_lin (D = free_damp x 5.5 at c = 0.5) plus, above half the
    //       speed limit Vmax, -(Fmax / Vmax) v_lin; scaled to Fmax when
    //       longer;  m = -D_rot w.
    struct Case {
        const char* what;
        double translationDamp, rotationDamp;  // free_damp
        double speedShare;                      // |v_lin| / Vmax
        double forceLimit;
    };
    const std::vector<Case> cases = {
        {"the damping force beyond Fmax is scaled to it", 1000.0, 1.0, 0.01, 100.0},
        {"above half the speed limit the over-speed damping acts", 0.0, 0.0, 0.6, 100.0},
        {"below half of it nothing does", 0.0, 0.0, 0.4, 100.0},
    };
    GlobalValue::s_robot_servo_CSP_control = false;
    GlobalValue::s_handteach_param.joint_teach_scale = 100;
    GlobalValue::s_handteach_param.joint_teach_scale_advanced.fill(100);
    GlobalValue::s_handteach_param.cartesian_teach_scale = 50;
    GlobalValue::s_handteach_param.cartesian_teach_scale_advanced.fill(50);
    JointVector qd{};
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointPosMax[j] = 10.0;
        model.jointPosMin[j] = -10.0;
        model.jointSpeedLimit[j] = 10.0;
        model.joints[j].maxTorque = 1.0e4;
        state.dynamicTorque[j] = 0.0;
        qd[j] = 0.05;
    }
    v::kdl::Solver6 solver(chain, 0.004);
    v::kdl::Vector6 qDeg;
    for (int i = 0; i < 6; ++i) qDeg[i] = start[static_cast<std::size_t>(i)] * v::mbl::rad2deg;
    v::mbl::Matrix6 J;
    solver.jac(qDeg, J);
    double v[6] = {};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) v[r] += J(r, c) * qd[static_cast<std::size_t>(c)];
    const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    ASSERT_GT(speed, 0.01);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.tcpSpeedLimit = speed / c.speedShare;
        model.tcpForceLimit = c.forceLimit;
        placeArm(start, qd);
        ArmMotionController ctl(&model, &state);
        enterFree(ctl, c.translationDamp, c.rotationDamp);

        double w[6];
        for (int k = 0; k < 3; ++k) {
            w[k] = -c.translationDamp * 5.5 * v[k];
            if (c.speedShare > 0.5) w[k] += -(c.forceLimit / model.tcpSpeedLimit) * v[k];
            w[k + 3] = -c.rotationDamp * 5.5 * v[k + 3];
        }
        const double f = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (f > c.forceLimit)
            for (int k = 0; k < 3; ++k) w[k] *= c.forceLimit / f;
        for (int i = 0; i < 6; ++i) {
            double tau = 0.0;
            for (int k = 0; k < 6; ++k) tau += J(k, i) * w[k];
            EXPECT_NEAR(tau, state.commandTorque[static_cast<std::size_t>(i)], 1e-6 * std::max(1.0, std::fabs(tau)))
                << "joint " << i;
        }
        EXPECT_TRUE(motiontest::drainErrors().empty());
    }
}

TEST_F(CartesianHandGuidingTest, TorqueDrivesReportAnUndampedSwingOfAHeldDirection) {
    // x held with a stability limit of 0.1 mm; the measured flange swings
    // along x, two cycles each way, from 2 mm growing by a tenth each
    // half-wave: the swing does not decay, so the step raises the stop-event error and leaves
    // the torques as the last stable cycle set them.
    GlobalValue::s_robot_servo_CSP_control = false;
    ImpedanceControlParam p = param({0, 1, 1, 1, 1, 1});
    for (int k = 0; k < 6; ++k) p.defaultParam.stabilityLim[k] = 1e-4;
    ArmMotionController ctl(&model, &state);
    enter(ctl, p);
    ASSERT_TRUE(motiontest::drainErrors().empty());
    const auto centre = flange(start);
    int unstableCycles = 0;
    for (int n = 0; n < 60 && unstableCycles == 0; ++n) {
        const int halfWave = n / 2;
        const double amplitude = 0.002 * (1.0 + 0.1 * halfWave);
        state.flangePose[0] = centre[0] + (halfWave % 2 == 0 ? amplitude : -amplitude);
        const JointVector before = state.commandTorque;
        ctl.execute();
        const auto errors = motiontest::drainErrors();
        if (errors.empty()) continue;
        ++unstableCycles;
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("Handing move error", std::string(errors[0].message));
        EXPECT_EQ("Cart hand teach unstable", std::string(errors[0].detail));
        EXPECT_EQ(RCError::STOP, errors[0].event);
        EXPECT_EQ(before, state.commandTorque);
        EXPECT_EQ(Mode::kCartesianImpedanceMode, ctl.currentMode());
    }
    EXPECT_EQ(1, unstableCycles);
}

}  // namespace
}  // namespace rc::control
