// The dynamics interface on a two-link arm in the x-y plane whose equations
// of motion are written out by hand (Lagrange): model and gravity torques,
// the wrench at the base and, from the force-teach load, at the flange, the
// residual and the powers, for a table of motions; which slots are written;
// the tool with its bias and a changed payload; no allocation per tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/DynamicsInterface.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "rtl/observer/test/PlanarArm.h"

namespace rc::control {
namespace {

using v::mbl::PI;
using v::rtl::planar::PlanarArm;
using Vec2 = std::array<double, 2>;

Vec2 along(double angle) { return {std::cos(angle), std::sin(angle)}; }
Vec2 across(double angle) { return {-std::sin(angle), std::cos(angle)}; }

// Acceleration in the base of a point fixed at (x, y) in link 2's frame.
Vec2 pointAcceleration(const PlanarArm& arm, const Vec2& q, const Vec2& qd, const Vec2& qdd, double x, double y) {
    const double q12 = q[0] + q[1], w12 = qd[0] + qd[1], a12 = qdd[0] + qdd[1];
    Vec2 a{};
    for (std::size_t i = 0; i < 2; ++i) {
        a[i] = arm.l1 * (qdd[0] * across(q[0])[i] - qd[0] * qd[0] * along(q[0])[i]) +
               a12 * (x * across(q12)[i] - y * along(q12)[i]) - w12 * w12 * (x * along(q12)[i] + y * across(q12)[i]);
    }
    return a;
}

struct MotionCase {
    const char* name;
    Vec2 q, qd, qdd;
    Vec2 measured;  // drive torques
};

const MotionCase kMotions[] = {
    {"at rest, stretched out", {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {30.0, 8.0}},
    {"at rest, folded", {1.1, -2.0}, {0.0, 0.0}, {0.0, 0.0}, {-4.0, 2.0}},
    {"constant speed", {0.3, 0.9}, {1.2, -0.7}, {0.0, 0.0}, {12.0, -3.0}},
    {"accelerating", {-0.6, 1.4}, {0.4, 0.9}, {2.5, -3.0}, {25.0, 6.5}},
    {"braking upside down", {2.8, 0.5}, {-1.5, 0.3}, {4.0, 1.0}, {-10.0, 0.5}},
};

class DynamicsInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints = GlobalValue::s_joint_count.load();
        savedTeach = GlobalValue::s_forceteach_param;
        GlobalValue::s_joint_count = 2;
        model.chain = &chain;
        model.referenceChain = &referenceChain;
        model.coordinate.publish({});
        model.coordinate.update([&](auto& r) { r.gravity = {0.0, -arm.g0, 0.0}; });
        // The tool frame given as a pose refined by a bias: together they
        // are the arm's TCP (the bias turned by the pose's pi about z).
        model.coordinate.update([&](auto& r) {
            v::rtl::RobotTool& tool = r.tool;
            tool.coordinate.pose = {arm.tcpX - 0.1, 0.0, 0.0, 0.0, 0.0, v::mbl::PI};
            tool.coordinate.bias = {-0.1, 0.0, 0.0, 0.0, 0.0, 0.0};
            tool.coordinate.biasActive = true;
            tool.tool = arm.tool();
            tool.payload = arm.payload();
        });
        // Force-teach load: 2 kg; like a tool's, its centre of mass is given
        // in the flange (link 2) frame, whatever the teach point.
        ForceTeachParam teach;
        teach.teach_point = {0.1, 0.02, 0.0, 0.0, 0.0, v::mbl::PI / 2};
        teach.load_mass = kTeachMass;
        teach.load_mass_center = {kTeachX, kTeachY, kTeachZ};
        GlobalValue::s_forceteach_param = teach;
        dynamics = std::make_unique<DynamicsInterface>(&model, &state);
    }
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_forceteach_param = savedTeach;
    }
    void setMotion(const MotionCase& c) {
        for (std::size_t j = 0; j < 2; ++j) {
            state.jointPosition[j] = c.q[j];
            state.jointVelocity[j] = c.qd[j];
            state.jointAcceleration[j] = c.qdd[j];
            state.jointTorque[j] = c.measured[j];
        }
    }

    static constexpr double kTeachMass = 2.0;
    static constexpr double kTeachX = 0.1, kTeachY = 0.05, kTeachZ = 0.04;

    PlanarArm arm;
    v::kdl::Chain chain = arm.chain();
    v::kdl::Chain referenceChain = arm.chain();
    RobotModel model;
    RobotState state;
    std::unique_ptr<DynamicsInterface> dynamics;
    int savedJoints = 0;
    ForceTeachParam savedTeach;
};

TEST_F(DynamicsInterfaceTest, ModelTorquesWrenchesResidualsAndPowersMatchTheHandWrittenDynamics) {
    for (const MotionCase& c : kMotions) {
        SCOPED_TRACE(c.name);
        setMotion(c);
        ASSERT_EQ(dynamics->execute(), 0);

        const Vec2 tau = arm.torque(c.q, c.qd, c.qdd);
        const Vec2 grav = arm.gravity(c.q[0], c.q[1]);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_NEAR(state.dynamicTorque[j], tau[j], 1e-9);
            EXPECT_NEAR(state.gravityTorque[j], grav[j], 1e-9);
            EXPECT_NEAR(state.extraTorque[j], c.measured[j] - tau[j], 1e-9);
            EXPECT_NEAR(state.jointModelPower[j], tau[j] * c.qd[j], 1e-9);
            EXPECT_DOUBLE_EQ(state.jointPower[j], c.measured[j] * c.qd[j]);
        }
        EXPECT_NEAR(state.modelPowerSum, tau[0] * c.qd[0] + tau[1] * c.qd[1], 1e-9);
        EXPECT_NEAR(state.actualPowerSum, c.measured[0] * c.qd[0] + c.measured[1] * c.qd[1], 1e-12);

        // Base: the weight of everything minus what accelerates it; about z
        // the reaction to the first joint's torque.
        Vec2 a1{};  // link 1's centre of mass
        for (std::size_t i = 0; i < 2; ++i)
            a1[i] = arm.c1 * (c.qdd[0] * across(c.q[0])[i] - c.qd[0] * c.qd[0] * along(c.q[0])[i]);
        Vec2 force{};
        const double parts[2][2] = {{arm.m2, arm.c2}, {arm.loadMass(), arm.loadX()}};
        for (std::size_t i = 0; i < 2; ++i) {
            force[i] = arm.m1 * ((i == 1 ? -arm.g0 : 0.0) - a1[i]);
            for (const auto& part : parts) {
                const Vec2 a = pointAcceleration(arm, c.q, c.qd, c.qdd, part[1], 0.0);
                force[i] += part[0] * ((i == 1 ? -arm.g0 : 0.0) - a[i]);
            }
        }
        EXPECT_NEAR(state.refBaseForce[0], force[0], 1e-9);
        EXPECT_NEAR(state.refBaseForce[1], force[1], 1e-9);
        EXPECT_NEAR(state.refBaseForce[2], 0.0, 1e-9);
        EXPECT_NEAR(state.refBaseForce[3], 0.0, 1e-9);
        EXPECT_NEAR(state.refBaseForce[4], 0.0, 1e-9);
        EXPECT_NEAR(state.refBaseForce[5], -tau[0], 1e-9);

        // Flange: what the force-teach load alone pushes on the last link,
        // in that link's axes: m (g - a) turned back by q1 + q2, and its
        // moment about the link's origin.
        const Vec2 aL = pointAcceleration(arm, c.q, c.qd, c.qdd, kTeachX, kTeachY);
        const double fx = kTeachMass * (0.0 - aL[0]), fy = kTeachMass * (-arm.g0 - aL[1]);
        const double q12 = c.q[0] + c.q[1];
        const double f[3] = {std::cos(q12) * fx + std::sin(q12) * fy, -std::sin(q12) * fx + std::cos(q12) * fy, 0.0};
        const double r[3] = {kTeachX, kTeachY, kTeachZ};
        const double m[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(state.refFlangeForce[i], f[i], 1e-9) << "force " << i;
            EXPECT_NEAR(state.refFlangeForce[i + 3], m[i], 1e-9) << "moment " << i;
        }
    }
}

TEST_F(DynamicsInterfaceTest, WritesEveryTorqueSlotButOnlyTheServedJointsResidualsAndPowers) {
    for (std::size_t j = 0; j < 10; ++j) {
        state.dynamicTorque[j] = 99.0;
        state.gravityTorque[j] = 99.0;
        state.jointTorqueSpare[j] = 5.0;
        state.extraTorque[j] = 8.0;
    }
    state.jointModelPower[7] = 3.0;  // left by someone else above the joint count
    state.jointPower[9] = -2.0;
    state.powerSpare = {1.0, 2.0};
    setMotion(kMotions[3]);
    ASSERT_EQ(dynamics->execute(), 0);

    for (std::size_t j = 2; j < 10; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(state.dynamicTorque[j], 0.0);
        EXPECT_EQ(state.gravityTorque[j], 0.0);
        EXPECT_EQ(state.extraTorque[j], 8.0);
    }
    for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(state.jointTorqueSpare[j], 0.0);
    EXPECT_EQ(state.powerSpare[0], 0.0);
    EXPECT_EQ(state.powerSpare[1], 0.0);
    // The sums run over all ten slots.
    EXPECT_NEAR(state.modelPowerSum, state.jointModelPower[0] + state.jointModelPower[1] + 3.0, 1e-12);
    EXPECT_NEAR(state.actualPowerSum, state.jointPower[0] + state.jointPower[1] - 2.0, 1e-12);
}

TEST_F(DynamicsInterfaceTest, ANewPayloadCountsFromTheNextTick) {
    const MotionCase& c = kMotions[1];
    setMotion(c);
    ASSERT_EQ(dynamics->execute(), 0);
    const double before = state.gravityTorque[1];
    model.coordinate.update([](auto& r) { r.tool.payload.mass += 1.0; });  // at payloadX along link 2
    ASSERT_EQ(dynamics->execute(), 0);
    // The extra kilogram sits at the TCP plus the payload's offset.
    EXPECT_NEAR(state.gravityTorque[1] - before, arm.g0 * 1.0 * arm.payloadX() * std::cos(c.q[0] + c.q[1]), 1e-9);
}

// The solvers are skipped on a tick whose inputs are the last tick's to the
// bit; any changed input, however small, runs them again. Expected values
// come from the hand-written dynamics.
TEST_F(DynamicsInterfaceTest, TheSolversRunAgainOnlyWhenAnInputChangesInABit) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool solved;
    } const cases[] = {
        {"nothing", [] {}, false},
        {"measured torque only", [this] { state.jointTorque[0] += 1.5; }, false},
        {"second encoder only", [this] { state.auxPosition[1] += 0.01; }, false},
        {"position by one ulp",
         [this] {
             state.jointPosition[1] = std::nextafter(state.jointPosition[1], 10.0);
         },
         true},
        {"velocity 0 to -0",
         [this] { state.jointVelocity[0] = -state.jointVelocity[0]; }, true},
        {"acceleration", [this] { state.jointAcceleration[0] = 0.75; }, true},
        {"gravity", [this] { model.coordinate.update([&](auto& r) { r.gravity[1] *= 2.0; }); },
         true},
        {"payload", [this] { model.coordinate.update([](auto& r) { r.tool.payload.mass += 1.0; }); },
         true},
        {"force-teach load", [] { GlobalValue::s_forceteach_param.load_mass += 1.0; }, true},
        {"the same payload written again",
         [this] { model.coordinate.update([](auto& r) { r.tool.payload.mass += 0.0; }); },
         false},
        // The chains' loads changed behind the interface's back: its own
        // are handed to them again.
        {"the model chain loaded elsewhere",
         [this] {
             v::kdl::RigidBodyDyParam heavy = arm.payload();
             heavy.mass += 3.0;
             chain.UpdateTcp(v::kdl::Vector6(), arm.tool(), heavy);
         },
         true},
        {"the force-teach chain loaded elsewhere",
         [this] {
             v::kdl::RigidBodyDyParam heavy;
             heavy.mass = 3.0 * kTeachMass;
             referenceChain.UpdateTcp(v::kdl::Vector6(), heavy, v::kdl::RigidBodyDyParam{});
         },
         true},
        {"the tool frame a bit away",
         [this] {
             model.coordinate.update([](auto& r) {
                 double& x = r.tool.coordinate.pose[0];
                 x = std::nextafter(x, 10.0);
             });
         },
         true},
    };
    setMotion({"at rest, folded", {1.1, -2.0}, {0.0, 0.0}, {0.0, 0.0}, {-4.0, 2.0}});
    ASSERT_EQ(dynamics->execute(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t runs = dynamics->solverRuns();
        c.change();
        ASSERT_EQ(dynamics->execute(), 0);
        EXPECT_EQ(dynamics->solverRuns(), runs + (c.solved ? 1u : 0u));

        // Whether solved or kept, the outputs are those of the inputs now.
        const Vec2 q{state.jointPosition[0], state.jointPosition[1]};
        const Vec2 qd{state.jointVelocity[0], state.jointVelocity[1]};
        const Vec2 qdd{state.jointAcceleration[0], state.jointAcceleration[1]};
        const double g = -model.coordinate.read()->gravity[1] / arm.g0;  // in units of the arm's own gravity
        const double payload = model.coordinate.read()->tool.payload.mass - arm.payload().mass;
        const Vec2 tau = arm.torque(q, qd, qdd);
        const Vec2 grav = arm.gravity(q[0], q[1]);
        // The extra payload at the TCP plus its offset, as a point mass in gravity g.
        const double extra = g * arm.g0 * payload * arm.payloadX() * std::cos(q[0] + q[1]);
        const double extra0 = extra + g * arm.g0 * payload * arm.l1 * std::cos(q[0]);
        EXPECT_NEAR(state.gravityTorque[0], g * grav[0] + extra0, 1e-9);
        EXPECT_NEAR(state.gravityTorque[1], g * grav[1] + extra, 1e-9);
        if (g == 1.0 && payload == 0.0) {
            EXPECT_NEAR(state.dynamicTorque[0], tau[0], 1e-9);
            EXPECT_NEAR(state.dynamicTorque[1], tau[1], 1e-9);
        }
        EXPECT_DOUBLE_EQ(state.extraTorque[0], state.jointTorque[0] - state.dynamicTorque[0]);
    }
    // A fresh interface on the same inputs gives the kept outputs to the bit.
    RobotState kept = state;
    DynamicsInterface fresh(&model, &state);
    ASSERT_EQ(fresh.execute(), 0);
    EXPECT_EQ(fresh.solverRuns(), 1u);
    EXPECT_EQ(std::memcmp(&kept.dynamicTorque, &state.dynamicTorque, sizeof kept.dynamicTorque), 0);
    EXPECT_EQ(std::memcmp(&kept.gravityTorque, &state.gravityTorque, sizeof kept.gravityTorque), 0);
    EXPECT_EQ(std::memcmp(&kept.refBaseForce, &state.refBaseForce, sizeof kept.refBaseForce), 0);
    EXPECT_EQ(std::memcmp(&kept.refFlangeForce, &state.refFlangeForce, sizeof kept.refFlangeForce), 0);
}

TEST_F(DynamicsInterfaceTest, ATickAllocatesNothing) {
    setMotion(kMotions[4]);
    dynamics->init();
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 50; ++k) {
        // A tool that changes every tick reaches the chain every tick.
        model.coordinate.update([&](auto& r) { r.tool.payload.mass = 1.0 + 0.01 * k; });
        dynamics->execute();
    }
    dynamics->init();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
