// The six-axis arm's state observers: the measured flange motion against a
// chain of link frames, the published frame families and their rates against
// finite differences, the commanded family, the TCP from a reference pose and
// the stream's record, the TCP speed against a finite difference, the
// virtual-box TCP force and its tool and base forms, the force source
// choice, and no allocation in a tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/motion/ForceControl6.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"

namespace rc::control::cycletest {
namespace {

// The configured schemes to the cycle's view, as a scheme task and the
// cycle's next tick do.
void handOverSchemes() {
    publishEAxisSchemeLists();
    (void)takeEAxisSchemeLists();
}

class StateArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle6::cartStateObserver;
    using ArmCycle6::endForceObserver;
    using ArmCycle6::tcpOutputForceIndex;
    using ArmCycle6::chain;
    using ArmCycle6::elbowChain;
    using ArmCycle6::elbowMotion;
    using ArmCycle6::flangeMotion;
    using ArmCycle6::measuredViews;
    using ArmCycle6::commandedViews;
    using ArmCycle6::referenceTcp;
    using ArmCycle6::toolWrench;
    using ArmCycle6::wrenchAtTool;
    using ArmCycle6::sensorMount;
    using ArmCycle6::wrenchTool;
    using ArmCycle6::measuredFlange;
    using ArmCycle6::commandOffset;
    using ArmCycle6::reference;
    using ArmCycle6::measuredTcpWorld;
    // Forgets every kept result, so the next tick computes all afresh.
    void forgetKept() {
        commandOffset = {};
        reference = {};
        measuredTcpWorld = {};
        flangeMotion = {};
        elbowMotion = {};
        measuredViews = {};
        commandedViews = {};
        referenceTcp = {};
        toolWrench = {};
        wrenchAtTool = {};
        sensorMount = {};
        wrenchTool = {};
        measuredFlange = {};
    }
};

constexpr double kHalfPi = v::mbl::PI / 2;

v::mbl::Frame frameOf(const std::array<double, 6>& p) {
    v::mbl::Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
    return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
}

// Every value of the status record the observers write, compared to the
// bit.
bool samePublished(const DataBlock& a, const DataBlock& b) {
    bool same = true;
    auto field = [&](const auto& x, const auto& y) { same = same && std::memcmp(&x, &y, sizeof x) == 0; };
    field(a.flangePose, b.flangePose);
    field(a.flangeVelocity, b.flangeVelocity);
    field(a.flangeAcceleration, b.flangeAcceleration);
    field(a.flangePoseUser, b.flangePoseUser);
    field(a.flangeVelocityUser, b.flangeVelocityUser);
    field(a.flangeAccelerationUser, b.flangeAccelerationUser);
    field(a.tcpPoseUser, b.tcpPoseUser);
    field(a.tcpVelocityUser, b.tcpVelocityUser);
    field(a.tcpAccelerationUser, b.tcpAccelerationUser);
    field(a.tcpPose, b.tcpPose);
    field(a.tcpVelocity, b.tcpVelocity);
    field(a.tcpAcceleration, b.tcpAcceleration);
    field(a.cartSpeedValue, b.cartSpeedValue);
    field(a.flangePoseWorld, b.flangePoseWorld);
    field(a.flangeVelocityWorld, b.flangeVelocityWorld);
    field(a.flangeAccelerationWorld, b.flangeAccelerationWorld);
    field(a.tcpPoseWorld, b.tcpPoseWorld);
    field(a.tcpVelocityWorld, b.tcpVelocityWorld);
    field(a.tcpAccelerationWorld, b.tcpAccelerationWorld);
    field(a.toolOffset, b.toolOffset);
    field(a.wobjOffset, b.wobjOffset);
    field(a.activeWobjOffset, b.activeWobjOffset);
    field(a.tcpPoseTool, b.tcpPoseTool);
    field(a.flangeCommandPoseWorld, b.flangeCommandPoseWorld);
    field(a.flangeCommandVelocityWorld, b.flangeCommandVelocityWorld);
    field(a.flangeCommandAccelerationWorld, b.flangeCommandAccelerationWorld);
    field(a.tcpCommandPose, b.tcpCommandPose);
    field(a.tcpCommandVelocity, b.tcpCommandVelocity);
    field(a.tcpCommandAcceleration, b.tcpCommandAcceleration);
    field(a.tcpCommandPoseUser, b.tcpCommandPoseUser);
    field(a.tcpCommandVelocityUser, b.tcpCommandVelocityUser);
    field(a.tcpCommandAccelerationUser, b.tcpCommandAccelerationUser);
    field(a.endForceRaw, b.endForceRaw);
    field(a.endForceTool, b.endForceTool);
    field(a.endForceBase, b.endForceBase);
    return same;
}

class StateObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        saved = GlobalValue::s_data_robot;
        model.coordinate.publish({});
        fillArmTables(model);
        arm.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(arm.initParam());
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {}; });
        GlobalValue::s_ref_tcp_cart_pos = {};
    }
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_data_robot = saved;
        GlobalValue::s_ref_tcp_cart_pos = {};
    }
    void joints(const std::array<double, 6>& q) {
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j];
    }
    // The flange by the link frames of the DH rows, independent of the
    // solvers.
    v::mbl::Frame flangeByLinks(const std::array<double, 6>& q) const {
        v::mbl::Frame f;
        for (std::size_t k = 1; k <= 6; ++k) {
            const auto& r = model.dhNominal[k];
            const v::mbl::Frame link = v::mbl::Frame::MDH(r[0], r[1], r[2], r[3], q[k - 1], 0.0);
            f = v::mbl::Frame(f.homogeneous * link.homogeneous);
        }
        return f;
    }
    // The force observer's wrench and published record after arm's run
    // against a run of `fresh`, which keeps nothing, on the same inputs: the
    // same to the bit.
    void expectWrenchAsWithNothingKept(StateArm& fresh) {
        const DataBlock published = GlobalValue::s_data_robot;
        fresh.forgetKept();
        fresh.endForceObserver();
        EXPECT_EQ(std::memcmp(&fresh.toolWrench.to, &arm.toolWrench.to, sizeof arm.toolWrench.to), 0);
        EXPECT_TRUE(samePublished(GlobalValue::s_data_robot, published));
    }

    RobotModel model;
    RobotState state;
    StateArm arm{nullptr};
    DataBlock saved;
    int savedJoints = 0;
};

TEST_F(StateObserverTest, TheMeasuredFlangeIsTheChainOfLinkFrames) {
    const std::array<double, 6> poses[] = {
        {0, 0, 0, 0, 0, 0}, {0.3, -1.1, 1.2, -0.4, 0.9, 0.2}, {-2.0, -0.3, -1.5, 2.2, -1.2, 3.0}};
    for (const auto& q : poses) {
        SCOPED_TRACE(q[0]);
        joints(q);
        arm.cartStateObserver();
        const v::mbl::Frame expected = flangeByLinks(q);
        const v::mbl::Frame got = frameOf(state.flangePose);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(state.flangePose[static_cast<std::size_t>(k)], expected.position[k], 1e-9);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got.rotation.matrix(r, c), expected.rotation.matrix(r, c), 1e-9) << r << c;
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_FLOAT_EQ(GlobalValue::s_data_robot.flangePose[k], static_cast<float>(state.flangePose[k]));
    }
}

// The flange and elbow motion are computed again only when a joint's
// position, speed or acceleration differs in a bit, or the chain changed;
// otherwise the tick's published motion is the last one to the bit.
TEST_F(StateObserverTest, TheMeasuredMotionIsComputedAgainOnlyWhenItsInputsChange) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool computed;       // the flange motion
        bool elbowComputed;  // the elbow's, on a chain of its own
    } const cases[] = {
        {"nothing", [] {}, false, false},
        {"a commanded value only", [this] { state.cartCommandPose[0] += 0.1; }, false, false},
        {"position by one ulp", [this] { state.jointPosition[2] = std::nextafter(state.jointPosition[2], 9.0); }, true,
         true},
        {"speed 0 to -0", [this] { state.jointVelocity[0] = -state.jointVelocity[0]; }, true, true},
        {"acceleration", [this] { state.jointAcceleration[5] = 0.2; }, true, true},
        // Any change of a chain counts, even one that leaves its end where it was.
        {"the arm's chain rewritten",
         [this] { arm.chain->UpdateTcp(v::kdl::Vector6{}, v::kdl::RigidBodyDyParam{}, v::kdl::RigidBodyDyParam{}); },
         true, false},
        {"the elbow's chain rewritten",
         [this] {
             arm.elbowChain->UpdateTcp(v::kdl::Vector6{}, v::kdl::RigidBodyDyParam{}, v::kdl::RigidBodyDyParam{});
         },
         false, true},
        {"nothing again", [] {}, false, false},
    };
    joints({0.3, -1.1, 1.2, -0.4, 0.9, 0.2});
    arm.cartStateObserver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t flangeRuns = arm.flangeMotion.runs, elbowRuns = arm.elbowMotion.runs;
        const RobotState before = state;
        c.change();
        arm.cartStateObserver();
        EXPECT_EQ(arm.flangeMotion.runs, flangeRuns + (c.computed ? 1u : 0u));
        EXPECT_EQ(arm.elbowMotion.runs, elbowRuns + (c.elbowComputed ? 1u : 0u));
        if (!c.computed) {
            EXPECT_EQ(std::memcmp(&before.flangePose, &state.flangePose, sizeof state.flangePose), 0);
            EXPECT_EQ(std::memcmp(&before.flangeVelocity, &state.flangeVelocity, sizeof state.flangeVelocity), 0);
        }
        if (!c.elbowComputed) {
            EXPECT_EQ(std::memcmp(&before.elbowPose, &state.elbowPose, sizeof state.elbowPose), 0);
        }
        // Kept or computed, the flange is the one of the joints now.
        std::array<double, 6> q{};
        for (std::size_t j = 0; j < 6; ++j) q[j] = state.jointPosition[j];
        const v::mbl::Frame expected = flangeByLinks(q);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(state.flangePose[static_cast<std::size_t>(k)], expected.position[k], 1e-9);
    }
}

// world = base . flange . tool; the work-object family is the world one
// seen from the work object.
TEST_F(StateObserverTest, TheFrameFamiliesComposeBaseFlangeToolAndWorkObject) {
    struct Case {
        const char* name;
        std::array<double, 6> base;
        std::array<double, 6> tool;
        std::array<double, 6> wobj;
    } const cases[] = {
        {"all frames zero", {}, {}, {}},
        {"tool only", {}, {0.01, -0.02, 0.15, 0.3, 0, 0}, {}},
        {"mounted and turned", {0.2, 0.1, 0.5, 0, 0, kHalfPi}, {0, 0, 0.1, 0, 0, 0}, {}},
        {"all three", {0.2, 0.1, 0.5, 0.1, -0.2, 0.3}, {0, 0.05, 0.1, 0, 0.2, 0}, {0.5, -0.4, 0.1, 0, 0, -0.7}},
    };
    const std::array<double, 6> q = {0.4, -0.9, 1.3, -0.6, 0.7, 0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = c.base; });
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = c.tool; });
        model.coordinate.update([&](auto& r) { r.userCoordinate().pose = c.wobj; });
        joints(q);
        arm.cartStateObserver();
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(state.baseFrameCombined[k], c.base[k]);
        const v::mbl::Frame flange = flangeByLinks(q);
        const v::mbl::Frame B = frameOf(c.base), T = frameOf(c.tool), W = frameOf(c.wobj);
        auto compose = [](const v::mbl::Frame& a, const v::mbl::Frame& b) {
            return v::mbl::Frame(a.homogeneous * b.homogeneous);
        };
        const DataBlock& d = GlobalValue::s_data_robot;
        struct Family {
            const char* name;
            const std::array<float, 6>& pose;
            v::mbl::Frame expected;
        } const families[] = {
            {"tcp in base", d.tcpPose, compose(flange, T)},
            {"flange in world", d.flangePoseWorld, compose(B, flange)},
            {"tcp in world", d.tcpPoseWorld, compose(compose(B, flange), T)},
            {"flange in work object", d.flangePoseUser, compose(W.Inverse(), compose(B, flange))},
            {"tcp in work object", d.tcpPoseUser, compose(W.Inverse(), compose(compose(B, flange), T))},
        };
        for (const Family& f : families) {
            SCOPED_TRACE(f.name);
            std::array<double, 6> got;
            for (std::size_t k = 0; k < 6; ++k) got[k] = f.pose[k];
            const v::mbl::Frame g = frameOf(got);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.position[k], f.expected.position[k], 1e-6);
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.rotation.matrix(r, k), f.expected.rotation.matrix(r, k), 1e-6);
        }
    }
}

TEST_F(StateObserverTest, TheCartesianSpeedIsTheTcpsPathRate) {
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0, 0.05, 0.12, 0, 0, 0}; });
    const std::array<double, 6> q = {0.4, -0.9, 1.3, -0.6, 0.7, 0.5};
    const std::array<double, 6> qd = {0.3, -0.2, 0.5, 0.1, -0.4, 0.6};
    const double h = 1e-6;
    double at[2][3];
    for (int s = 0; s < 2; ++s) {
        std::array<double, 6> qs = q;
        for (std::size_t j = 0; j < 6; ++j) qs[j] += (s == 0 ? -h : h) * qd[j];
        joints(qs);
        arm.cartStateObserver();
        const v::mbl::Frame tcp =
            v::mbl::Frame(flangeByLinks(qs).homogeneous * frameOf(model.coordinate->tool.coordinate.pose).homogeneous);
        for (int k = 0; k < 3; ++k) at[s][k] = tcp.position[k];
    }
    double speed = 0.0;
    for (int k = 0; k < 3; ++k) speed += std::pow((at[1][k] - at[0][k]) / (2 * h), 2);
    joints(q);
    for (std::size_t j = 0; j < 6; ++j) state.jointVelocity[j] = qd[j];
    arm.cartStateObserver();
    EXPECT_NEAR(GlobalValue::s_data_robot.cartSpeedValue, std::sqrt(speed), 1e-6);
}

TEST_F(StateObserverTest, TheVirtualBoxPushesTheFlangeBackInside) {
    struct Case {
        const char* name;
        std::array<double, 3> flange;  // m
        std::array<double, 3> force;   // N
    } const cases[] = {
        {"inside", {0.2, -0.5, 0.6}, {0, 0, 0}},
        {"below the floor", {0, 0, 0.3}, {0, 0, -500}},
        {"above the ceiling", {0, 0, 1.2}, {0, 0, -2000}},
        {"beyond -x", {-1.1, 0, 0.6}, {-100, 0, 0}},
        {"beyond +y and below", {0, 1.25, 0.34}, {0, -250, -100}},
    };
    model.tcpForceSource = {3, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.flangePose = {c.flange[0], c.flange[1], c.flange[2], 0, 0, 0};
        arm.endForceObserver();
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(state.tcpForce[k], c.force[k], 1e-9);
            EXPECT_NEAR(state.tcpForce[k + 3], 0.0, 1e-12);
            EXPECT_NEAR(GlobalValue::s_data_robot.endForceRaw[k], c.force[k], 1e-3);
        }
    }
}

TEST_F(StateObserverTest, TheFirstAvailableSourceIsChosenAndKeptWhenNoneIs) {
    struct Case {
        const char* name;
        std::array<std::int32_t, 3> list;
        int chosen;
    } const cases[] = {
        {"box first", {3, 0, 0}, 3},
        {"disconnected sensors passed over", {1, 2, 0}, 0},
        {"a sensor, then the box", {2, 3, 0}, 3},
        {"nothing available keeps the box", {1, 2, 7}, 3},
        {"unknown sources are never available", {-1, 4, 0}, 0},
    };
    GlobalValue::s_data_robot.endForceSensorConnected = false;
    GlobalValue::s_data_robot.baseForceSensorConnected = false;
    state.flangePose = {0, 0, 0.3, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.tcpForceSource = c.list;
        arm.endForceObserver();
        EXPECT_EQ(arm.tcpOutputForceIndex, c.chosen);
        EXPECT_EQ(state.tcpForce[2], c.chosen == 3 ? -500.0 : 0.0);
    }
}

// A box force of -500 N along the flange z axis, at a TCP turned in
// different ways: in the tool frame it is unchanged (pure rotation of the
// tool about its own origin aside), in base axes it is R f.
TEST_F(StateObserverTest, TheTcpForceIsGivenInToolAndBaseAxes) {
    struct Case {
        const char* name;
        std::array<double, 3> flangeRpy;
        std::array<double, 3> base;  // expected force in base axes
    } const cases[] = {
        {"flange upright", {0, 0, 0}, {0, 0, -500}},
        {"turned about x", {kHalfPi, 0, 0}, {0, 500, 0}},
        {"turned about y", {0, kHalfPi / 3, 0}, {-500 * std::sin(kHalfPi / 3), 0, -500 * std::cos(kHalfPi / 3)}},
        {"gimbal: pitch +90 degrees", {0.3, kHalfPi, 0.3}, {-500, 0, 0}},
        {"gimbal: pitch -90 degrees", {0.3, -kHalfPi, -0.3}, {500, 0, 0}},
    };
    model.tcpForceSource = {3, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.flangePose = {0, 0, 0.3, c.flangeRpy[0], c.flangeRpy[1], c.flangeRpy[2]};
        arm.endForceObserver();
        const DataBlock& d = GlobalValue::s_data_robot;
        EXPECT_NEAR(d.endForceTool[2], -500.0, 1e-3);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(d.endForceBase[k], c.base[k], 1e-3) << k;
            EXPECT_NEAR(d.endForceBase[k + 3], 0.0, 1e-3) << k;
        }
    }
}

// Each measured family's velocity and acceleration belong to its pose: at
// constant joint rates they are the first and second time derivatives of
// its position, taken here by central differences of the link-frame chain.
TEST_F(StateObserverTest, EachFamilysRatesAreTheDerivativesOfItsPosition) {
    const std::array<double, 6> base = {0.2, 0.1, 0.5, 0.1, -0.2, 0.3};
    const std::array<double, 6> tool = {0, 0.05, 0.1, 0, 0.2, 0};
    const std::array<double, 6> wobj = {0.5, -0.4, 0.1, 0, 0, -0.7};
    model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = base; });
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = tool; });
    model.coordinate.update([&](auto& r) { r.userCoordinate().pose = wobj; });
    const std::array<double, 6> q = {0.4, -0.9, 1.3, -0.6, 0.7, 0.5};
    const std::array<double, 6> qd = {0.3, -0.2, 0.5, 0.1, -0.4, 0.6};
    const v::mbl::Frame B = frameOf(base), T = frameOf(tool), W = frameOf(wobj);
    auto compose = [](const v::mbl::Frame& a, const v::mbl::Frame& b) {
        return v::mbl::Frame(a.homogeneous * b.homogeneous);
    };
    enum Family { kTcp, kFlangeWorld, kTcpWorld, kFlangeUser, kTcpUser, kFamilies };
    // Position of every family at joints q + t qd.
    auto positions = [&](double t, std::array<std::array<double, 3>, kFamilies>& out) {
        std::array<double, 6> qt = q;
        for (std::size_t j = 0; j < 6; ++j) qt[j] += t * qd[j];
        const v::mbl::Frame F = flangeByLinks(qt);
        const v::mbl::Frame frames[kFamilies] = {compose(F, T), compose(B, F), compose(compose(B, F), T),
                                                 compose(W.Inverse(), compose(B, F)),
                                                 compose(W.Inverse(), compose(compose(B, F), T))};
        for (int f = 0; f < kFamilies; ++f)
            for (int k = 0; k < 3; ++k)
                out[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)] = frames[f].position[k];
    };
    const double h = 1e-4;
    std::array<std::array<double, 3>, kFamilies> before{}, at{}, after{};
    positions(-h, before);
    positions(0.0, at);
    positions(h, after);

    joints(q);
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointVelocity[j] = qd[j];
        state.jointAcceleration[j] = 0.0;
    }
    arm.cartStateObserver();
    const DataBlock& d = GlobalValue::s_data_robot;
    struct Row {
        const char* name;
        Family family;
        const std::array<float, 6>& vel;
        const std::array<float, 6>& acc;
    } const rows[] = {
        {"tcp in base", kTcp, d.tcpVelocity, d.tcpAcceleration},
        {"flange in world", kFlangeWorld, d.flangeVelocityWorld, d.flangeAccelerationWorld},
        {"tcp in world", kTcpWorld, d.tcpVelocityWorld, d.tcpAccelerationWorld},
        {"flange in work object", kFlangeUser, d.flangeVelocityUser, d.flangeAccelerationUser},
        {"tcp in work object", kTcpUser, d.tcpVelocityUser, d.tcpAccelerationUser},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::size_t f = static_cast<std::size_t>(r.family);
        for (std::size_t k = 0; k < 3; ++k) {
            const double vel = (after[f][k] - before[f][k]) / (2 * h);
            const double acc = (after[f][k] - 2 * at[f][k] + before[f][k]) / (h * h);
            EXPECT_NEAR(r.vel[k], vel, 1e-4) << k;
            EXPECT_NEAR(r.acc[k], acc, 1e-3) << k;
        }
    }
}

// The commanded flange is the command with its offset applied in the
// commanded flange frame; its tool centre point is published in world and
// work-object frames. The TCP relative to a stored reference pose and the
// stream's record (mm, degrees) come from the measured TCP.
TEST_F(StateObserverTest, CommandedFamilyReferenceTcpAndStreamRecordUseTheirFrames) {
    struct Case {
        const char* name;
        std::array<double, 6> base;
        std::array<double, 6> tool;
        std::array<double, 6> wobj;
        std::array<double, 6> command;
        std::array<double, 6> offset;
        std::array<double, 6> reference;
    } const cases[] = {
        {"no frames, no offset", {}, {}, {}, {0.4, 0.1, 0.6, 0.2, -0.3, 0.1}, {}, {}},
        {"offset along the turned flange",
         {},
         {0, 0, 0.1, 0, 0, 0},
         {},
         {0.4, 0.1, 0.6, kHalfPi, 0, 0},
         {0, 0, 0.05, 0, 0, 0.2},
         {0.1, 0, 0, 0, 0, 0}},
        {"all frames",
         {0.2, 0.1, 0.5, 0.1, -0.2, 0.3},
         {0, 0.05, 0.1, 0, 0.2, 0},
         {0.5, -0.4, 0.1, 0, 0, -0.7},
         {0.3, -0.2, 0.7, -0.4, 0.5, 1.1},
         {0.01, -0.02, 0.03, 0.05, 0, -0.1},
         {0.2, 0.3, 0.4, 0.3, 0.2, -0.5}},
    };
    const std::array<double, 6> q = {0.4, -0.9, 1.3, -0.6, 0.7, 0.5};
    auto compose = [](const v::mbl::Frame& a, const v::mbl::Frame& b) {
        return v::mbl::Frame(a.homogeneous * b.homogeneous);
    };
    auto expectFrame = [](const std::array<double, 6>& got, const v::mbl::Frame& expected, double tolerance) {
        const v::mbl::Frame g = frameOf(got);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.position[k], expected.position[k], tolerance) << k;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g.rotation.matrix(r, k), expected.rotation.matrix(r, k), tolerance) << r << k;
    };
    auto widen = [](const std::array<float, 6>& f) {
        std::array<double, 6> out;
        for (std::size_t k = 0; k < 6; ++k) out[k] = f[k];
        return out;
    };
    TCPServerState::port2010connected = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = c.base; });
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = c.tool; });
        model.coordinate.update([&](auto& r) { r.userCoordinate().pose = c.wobj; });
        state.cartCommandPose = c.command;
        state.cartOffsetPose = c.offset;
        GlobalValue::s_ref_tcp_cart_pos = c.reference;
        joints(q);
        arm.cartStateObserver();

        const v::mbl::Frame B = frameOf(c.base), T = frameOf(c.tool), W = frameOf(c.wobj);
        const v::mbl::Frame commanded = compose(frameOf(c.command), frameOf(c.offset));
        const v::mbl::Frame measuredTcp = compose(compose(B, flangeByLinks(q)), T);
        const DataBlock& d = GlobalValue::s_data_robot;
        {
            SCOPED_TRACE("commanded flange");
            expectFrame(widen(d.flangeCommandPoseWorld), commanded, 1e-6);
        }
        {
            SCOPED_TRACE("commanded tcp in world");
            expectFrame(widen(d.tcpCommandPose), compose(compose(B, commanded), T), 1e-6);
        }
        {
            SCOPED_TRACE("commanded tcp in work object");
            expectFrame(widen(d.tcpCommandPoseUser), compose(W.Inverse(), compose(compose(B, commanded), T)), 1e-6);
        }
        {
            SCOPED_TRACE("tcp from the reference pose");
            expectFrame(widen(d.tcpPoseTool), compose(frameOf(c.reference).Inverse(), measuredTcp), 1e-6);
        }
        {
            SCOPED_TRACE("stream record, mm and degrees");
            const InfoData& capture = DataCapture::s_datacapture;
            std::array<double, 6> si;
            for (std::size_t k = 0; k < 6; ++k) si[k] = capture.tcpPoseUser[k] / (k < 3 ? 1000.0 : v::mbl::rad2deg);
            expectFrame(si, compose(W.Inverse(), measuredTcp), 1e-9);
        }
    }
    TCPServerState::port2010connected = 0;
}

// The commanded rates are the command's plus the offset's; a work object
// turned about z turns their linear part the other way, a shifted base
// leaves it alone.
TEST_F(StateObserverTest, CommandedRatesAreCommandPlusOffsetSeenFromTheirFrames) {
    const double turn = 0.7;
    struct Case {
        const char* name;
        std::array<double, 6> base;
        std::array<double, 6> wobj;
        double wobjTurn;  // about z
    } const cases[] = {
        {"no frames", {}, {}, 0.0},
        {"base shifted", {0.2, 0.1, 0.5, 0, 0, 0}, {}, 0.0},
        {"work object turned", {}, {0.5, -0.4, 0.1, 0, 0, turn}, turn},
    };
    const std::array<double, 6> cmdVel = {0.1, -0.2, 0.05, 0, 0, 0};
    const std::array<double, 6> offVel = {0.02, 0.01, -0.03, 0, 0, 0};
    const std::array<double, 6> cmdAcc = {0.5, 0.3, -0.2, 0, 0, 0};
    const std::array<double, 6> offAcc = {-0.1, 0.05, 0.02, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = c.base; });
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {}; });
        model.coordinate.update([&](auto& r) { r.userCoordinate().pose = c.wobj; });
        state.cartCommandPose = {0.4, 0.1, 0.6, 0, 0, 0};
        state.cartOffsetPose = {};
        state.cartCommandVelocity = cmdVel;
        state.cartOffsetVelocity = offVel;
        state.cartCommandAcceleration = cmdAcc;
        state.cartOffsetAcceleration = offAcc;
        arm.cartStateObserver();
        const DataBlock& d = GlobalValue::s_data_robot;
        const double cs = std::cos(c.wobjTurn), sn = std::sin(c.wobjTurn);
        for (std::size_t k = 0; k < 3; ++k) {
            const double v[3] = {cmdVel[0] + offVel[0], cmdVel[1] + offVel[1], cmdVel[2] + offVel[2]};
            const double a[3] = {cmdAcc[0] + offAcc[0], cmdAcc[1] + offAcc[1], cmdAcc[2] + offAcc[2]};
            // R_z(-turn) applied to v and a.
            const double vUser[3] = {cs * v[0] + sn * v[1], -sn * v[0] + cs * v[1], v[2]};
            const double aUser[3] = {cs * a[0] + sn * a[1], -sn * a[0] + cs * a[1], a[2]};
            EXPECT_NEAR(d.flangeCommandVelocityWorld[k], v[k], 1e-6) << k;
            EXPECT_NEAR(d.flangeCommandAccelerationWorld[k], a[k], 1e-6) << k;
            EXPECT_NEAR(d.tcpCommandVelocity[k], v[k], 1e-6) << k;
            EXPECT_NEAR(d.tcpCommandAcceleration[k], a[k], 1e-6) << k;
            EXPECT_NEAR(d.tcpCommandVelocityUser[k], vUser[k], 1e-6) << k;
            EXPECT_NEAR(d.tcpCommandAccelerationUser[k], aUser[k], 1e-6) << k;
        }
    }
}

// A scheme whose chain end the test places, as the scheme's own per-tick
// update would.
class PlacedScheme : public EAxisScheme {
public:
    using EAxisScheme::EAxisScheme;
    void placeEnd(const v::mbl::Frame& end) {
        const v::mbl::Vector6 v = end.toCartVector(v::mbl::XYZ_FIXED);
        std::array<double, 6> pose{};
        for (int i = 0; i < 6; ++i) pose[static_cast<std::size_t>(i)] = v[i];
        publishEnd(pose, {}, {});
    }
};

// Three linear external axes: "rail" (two axes) carries the robot, "table"
// (one axis) carries work objects.
class SchemeFrameTest : public StateObserverTest {
protected:
    void SetUp() override {
        StateObserverTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            drives.push_back(std::make_unique<v::busdevice::EAxis_402>(v::busdevice::NameMapDriver::EAxis402Type,
                                                                        "axis" + std::to_string(i),
                                                                        static_cast<std::uint16_t>(i)));
            controls.push_back(std::make_unique<v::busdevice::EAxisControl>(drives.back().get(), 0.004));
            v::busdevice::EAxisControl::EAxisParam p;
            p.type = EAxisScheme::kLinearScheme;
            controls.back()->setEAxisParam(p);
            axes.push_back(controls.back().get());
        }
        savedEAxisUser = GlobalValue::s_isEaxisUser.load();
    }
    void TearDown() override {
        GlobalValue::s_eaxis_scheme_vec.clear();
        handOverSchemes();
        GlobalValue::s_isEaxisUser = savedEAxisUser;
        StateObserverTest::TearDown();
    }
    std::shared_ptr<PlacedScheme> scheme(const std::string& name, std::vector<int> slots,
                                         const EAxisScheme::EAxisSchemeParam& param) {
        auto s = std::make_shared<PlacedScheme>(axes, 0.004);
        s->setEAxisSchemeName(name);
        s->clearEAxisIndex();
        for (std::size_t k = 0; k < slots.size(); ++k) s->setEAxisIndex(static_cast<int>(k), slots[k]);
        EXPECT_EQ(0, s->setEAxisSchemeParam(param)) << name;
        return s;
    }
    static v::mbl::Frame compose(const v::mbl::Frame& a, const v::mbl::Frame& b) {
        return v::mbl::Frame(a.homogeneous * b.homogeneous);
    }
    static void expectPose(const std::array<float, 6>& got, const v::mbl::Frame& expected) {
        std::array<double, 6> pose;
        for (std::size_t k = 0; k < 6; ++k) pose[k] = got[k];
        const v::mbl::Frame g = frameOf(pose);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.position[k], expected.position[k], 1e-6) << k;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.rotation.matrix(r, c), expected.rotation.matrix(r, c), 1e-6);
    }

    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls;
    std::vector<v::busdevice::EAxisControl*> axes;
    bool savedEAxisUser = false;
};

// The rail stands turned a quarter about z; its first axis slides along
// its first link's z, which the link's twist of +90 degrees about x turns
// to -y of the mounting and so to +x of the world. Moving that axis by
// 0.3 m carries the robot 0.3 m along world x, whatever the constant links
// of the chain; at zero the robot stands where its base frame says.
TEST_F(SchemeFrameTest, ARailCarryingTheRobotMovesItsBaseByTheRailsTravel) {
    EAxisScheme::EAxisSchemeParam rail;
    rail.type = EAxisScheme::kLinearScheme;
    rail.base = {1.0, 2.0, 0.0, 0.0, 0.0, kHalfPi};
    rail.dh[0] = {0.0, kHalfPi, 0.0, 0.0};
    rail.dh[1] = {0.2, 0.0, 0.1, 0.4};  // the second axis, left at zero
    rail.install = 1;
    std::shared_ptr<PlacedScheme> carrier = scheme("rail", {0, 1}, rail);
    GlobalValue::s_eaxis_scheme_vec = {carrier};
    handOverSchemes();
    const std::array<double, 6> base = {0.1, -0.2, 0.5, 0.0, 0.0, 0.3};
    model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = base; });
    joints({0.4, -0.9, 1.3, -0.6, 0.7, 0.5});

    struct Case {
        const char* name;
        double travel;  // m, first axis
        double dx;      // expected shift of the base along world x
    } const cases[] = {{"rail at zero", 0.0, 0.0}, {"rail moved 0.3 m", 0.3, 0.3}, {"rail moved back", -0.45, -0.45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chain end as the rail's kinematics gives it: mounting, then
        // the two links with the first one's length grown by the travel.
        const v::mbl::Frame end = compose(
            compose(frameOf(rail.base), v::mbl::Frame::MDH(0.0, kHalfPi, 0.0 + c.travel, 0.0, 0.0, 0.0)),
            v::mbl::Frame::MDH(0.2, 0.0, 0.1, 0.4, 0.0, 0.0));
        carrier->placeEnd(end);
        arm.cartStateObserver();
        std::array<double, 6> expected = base;
        expected[0] += c.dx;
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(state.baseFrameCombined[k], expected[k], 1e-9) << k;
        // The world families stand on the carried base.
        expectPose(GlobalValue::s_data_robot.flangePoseWorld, compose(frameOf(expected), flangeByLinks({0.4, -0.9, 1.3, -0.6, 0.7, 0.5})));
    }
}

// A work object named after a scheme that carries work objects follows the
// scheme's chain end in the TCP's work-object family, while a user frame on
// an external axis is selected; the flange's work-object family and every
// other name keep the work object where it is.
TEST_F(SchemeFrameTest, AWorkObjectNamedAfterItsSchemeFollowsTheSchemesEnd) {
    EAxisScheme::EAxisSchemeParam table;
    table.type = EAxisScheme::kLinearScheme;
    table.install = 0;
    std::shared_ptr<PlacedScheme> positioner = scheme("table", {2}, table);
    EAxisScheme::EAxisSchemeParam rail = table;
    rail.install = 1;
    std::shared_ptr<PlacedScheme> carrier = scheme("rail", {0}, rail);
    GlobalValue::s_eaxis_scheme_vec = {carrier, positioner};
    handOverSchemes();
    // The rail's end is where its (zero) chain starts: the robot stays put.
    carrier->placeEnd(v::mbl::Frame());
    const v::mbl::Frame tableEnd = frameOf({0.5, 0.0, 0.2, 0.0, 0.0, kHalfPi});
    positioner->placeEnd(tableEnd);

    const std::array<double, 6> q = {0.4, -0.9, 1.3, -0.6, 0.7, 0.5};
    const std::array<double, 6> wobj = {0.1, 0.3, 0.0, 0.2, 0.0, 0.0};
    const std::array<double, 6> tool = {0.0, 0.0, 0.1, 0.0, 0.0, 0.0};
    model.coordinate.update([&](auto& r) { r.userCoordinate().pose = wobj; });
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = tool; });
    joints(q);
    struct Case {
        const char* name;
        const char* wobjName;
        bool eaxisUser;
        bool carried;
    } const cases[] = {
        {"named after the table, on an external axis", "Wobjbasedontable", true, true},
        {"named after the table, not on an external axis", "Wobjbasedontable", false, false},
        {"named after the rail, which carries the robot", "Wobjbasedonrail", true, false},
        {"named after no scheme", "Wobjbasedontable2", true, false},
        {"the bare table name", "table", true, false},
    };
    const v::mbl::Frame tcpWorld = compose(flangeByLinks(q), frameOf(tool));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.update([&](auto& r) { r.userCoordinate().name = c.wobjName; });
        GlobalValue::s_isEaxisUser = c.eaxisUser;
        arm.cartStateObserver();
        const v::mbl::Frame W = frameOf(wobj);
        const v::mbl::Frame used = c.carried ? compose(tableEnd, W) : W;
        expectPose(GlobalValue::s_data_robot.tcpPoseUser, compose(used.Inverse(), tcpWorld));
        expectPose(GlobalValue::s_data_robot.flangePoseUser, compose(W.Inverse(), flangeByLinks(q)));
    }
}

// Each kept conversion is taken again only while every value it reads is
// the last one's to the bit: one input changed by one ulp gives the results
// a tick with no kept values gives, and they differ from the last ones; a
// tick with nothing changed gives them too, without a computation.
// The measured flange, elbow and TCP families are, to the bit, what
// separate solvers on the arm's and the elbow's chains give with the plain
// forms (the pass, then the conversion into the tool and work object), for
// an arm moving, creeping (a step back rounds to the same joints), at rest
// and at the zero posture: whatever the observer hands on from one
// computation to the next belongs to the same motion.
TEST_F(StateObserverTest, TheMeasuredFamiliesAreThoseOfThePlainForms) {
    model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = {0.2, -0.1, 0.3, 0.1, -0.2, 0.3}; });
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0.01, 0.02, 0.15, 0.2, -0.1, 0.4}; });
    model.coordinate.update([&](auto& r) { r.userCoordinate().pose = {0.5, 0.4, 0.1, 0.0, 0.1, -0.6}; });
    struct Posture {
        const char* name;
        std::array<double, 6> q, qd, qdd;
    } const postures[] = {
        {"moving", {0.8, -0.9, 1.3, -0.6, 0.7, 0.5}, {0.6, -0.3, 0.4, 0.2, -0.5, 0.7}, {0.1, 0.2, -0.3, 0.4, 0.5, 1.9}},
        {"moving on", {0.81, -0.9, 1.29, -0.6, 0.71, 0.5}, {0.5, -0.3, 0.4, 0.2, -0.5, 0.7}, {0, 0, 0, 0, 0, 0}},
        {"creeping", {0.3, -1.1, 1.2, -0.4, 0.9, 0.2}, {1e-20, -1e-20, 1e-22, 0, 1e-21, 0}, {0, 2.0, 0, 0, 0, 0}},
        {"at rest", {0.3, -1.1, 1.2, -0.4, 0.9, 0.2}, {}, {}},
        {"zero posture", {}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {}},
    };
    const auto coordinate = model.coordinate.read();
    ASSERT_TRUE(coordinate);
    v::kdl::Vector6 tool, wobj, base;
    for (int i = 0; i < 6; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        tool[i] = coordinate->tool.coordinate.getCombineBias()[k];
        wobj[i] = coordinate->userCoordinate().getCombineBias()[k];
        base[i] = coordinate->baseCoordinate().getCombineBias()[k];
    }
    v::kdl::Solver6 flangeSolver(*arm.chain, 0.004), elbowSolver(*arm.elbowChain, 0.004);
    auto same = [](const auto& a, const v::kdl::Vector6& b) {
        for (int i = 0; i < 6; ++i) {
            const double x = a[static_cast<std::size_t>(i)], y = b[i];
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
        return true;
    };
    for (const Posture& p : postures) {
        SCOPED_TRACE(p.name);
        v::kdl::Vector6 q, qd, qdd;
        for (std::size_t j = 0; j < 6; ++j) {
            state.jointPosition[j] = q[static_cast<int>(j)] = p.q[j];
            state.jointVelocity[j] = qd[static_cast<int>(j)] = p.qd[j];
            state.jointAcceleration[j] = qdd[static_cast<int>(j)] = p.qdd[j];
        }
        arm.cartStateObserver();
        v::kdl::Vector6 pose, vel, acc;
        flangeSolver.fkPoseVeloAcc_Euler_standard_unit(q, qd, qdd, pose, vel, acc);
        EXPECT_TRUE(same(state.flangePose, pose) && same(state.flangeVelocity, vel) &&
                    same(state.flangeAcceleration, acc));
        flangeSolver.setToolAndUserFrame_standard_unit(tool, wobj, base);
        flangeSolver.flangeBaseToUserToolFrame_Euler_standard_unit(pose, vel, acc);
        // The TCP in the work object, as kept before the status record's
        // single precision: pose, velocity and acceleration of its second
        // family.
        const auto& kept = arm.measuredViews.to;
        auto keptSame = [&](std::size_t k, const v::kdl::Vector6& b) {
            return std::memcmp(kept[k].data(), b.data(), sizeof(double) * 6) == 0;
        };
        EXPECT_TRUE(keptSame(3, pose) && keptSame(4, vel) && keptSame(5, acc));
        v::kdl::Vector6 elbowPose, elbowVel, elbowAcc;
        elbowSolver.fkPoseVeloAcc_Euler_standard_unit(q, qd, qdd, elbowPose, elbowVel, elbowAcc);
        EXPECT_TRUE(same(state.elbowPose, elbowPose) && same(state.elbowVelocity, elbowVel) &&
                    same(state.elbowAcceleration, elbowAcc));
    }
}

TEST_F(StateObserverTest, KeptFrameConversionsMatchAFreshComputationToTheBit) {
    StateArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    auto up = [](double& x) { x = std::nextafter(x, 10.0); };
    // kOffsetFrame and kReferenceFrame: the offset's frame and the inverse
    // of the reference's frame are built again.
    enum KeptMemo { kMeasured, kCommanded, kReference, kOffsetFrame, kReferenceFrame };
    struct KeptFrameRow {
        const char* name;
        std::function<void()> change;
        std::vector<KeptMemo> recomputed;
    } const rows[] = {
        {"nothing", [] {}, {}},
        {"tool x", [&] { model.coordinate.update([&](auto& r) { up(r.tool.coordinate.pose[0]); }); },
         {kMeasured, kCommanded, kReference}},
        {"tool rz", [&] { model.coordinate.update([&](auto& r) { up(r.tool.coordinate.pose[5]); }); },
         {kMeasured, kCommanded, kReference}},
        {"work object y", [&] { model.coordinate.update([&](auto& r) { up(r.userCoordinate().pose[1]); }); },
         {kMeasured, kCommanded}},
        {"work object rx", [&] { model.coordinate.update([&](auto& r) { up(r.userCoordinate().pose[3]); }); },
         {kMeasured, kCommanded}},
        {"base z", [&] { model.coordinate.update([&](auto& r) { up(r.baseCoordinate().pose[2]); }); },
         {kMeasured, kCommanded, kReference}},
        {"base ry", [&] { model.coordinate.update([&](auto& r) { up(r.baseCoordinate().pose[4]); }); },
         {kMeasured, kCommanded, kReference}},
        {"joint 4 position", [&] { up(state.jointPosition[3]); }, {kMeasured, kReference}},
        {"joint 2 speed", [&] { up(state.jointVelocity[1]); }, {kMeasured}},
        // The flange's acceleration is a difference over one tick: the last
        // bit of a joint's acceleration does not reach it, a larger change
        // does.
        {"joint 6 acceleration by one ulp", [&] { up(state.jointAcceleration[5]); }, {}},
        {"joint 6 acceleration", [&] { state.jointAcceleration[5] += 1e-3; }, {kMeasured}},
        {"reference x", [&] { up(GlobalValue::s_ref_tcp_cart_pos[0]); }, {kReference, kReferenceFrame}},
        {"reference rz", [&] { up(GlobalValue::s_ref_tcp_cart_pos[5]); }, {kReference, kReferenceFrame}},
        {"command y", [&] { up(state.cartCommandPose[1]); }, {kCommanded}},
        {"command rx", [&] { up(state.cartCommandPose[3]); }, {kCommanded}},
        {"offset z", [&] { up(state.cartOffsetPose[2]); }, {kCommanded, kOffsetFrame}},
        {"offset ry", [&] { up(state.cartOffsetPose[4]); }, {kCommanded, kOffsetFrame}},
        // Back to the offset before: built again, never an older frame.
        {"offset ry back", [&] { state.cartOffsetPose[4] = std::nextafter(state.cartOffsetPose[4], -10.0); },
         {kCommanded, kOffsetFrame}},
        {"offset y to -0", [&] { state.cartOffsetPose[1] = -0.0; }, {kCommanded, kOffsetFrame}},
        {"command speed", [&] { up(state.cartCommandVelocity[0]); }, {kCommanded}},
        {"offset speed", [&] { up(state.cartOffsetVelocity[5]); }, {kCommanded}},
        // Accelerations reach the other frames through a difference over
        // one tick too, where their last bit is lost.
        {"command acceleration", [&] { state.cartCommandAcceleration[2] += 1e-3; }, {kCommanded}},
        {"offset acceleration", [&] { state.cartOffsetAcceleration[0] += 1e-3; }, {kCommanded}},
        {"nothing again", [] {}, {}},
    };
    model.coordinate.update([&](auto& r) { r.baseCoordinate().pose = {0.7, -0.6, -1.5, 0.8, -0.7, 0.6}; });
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0.6, 0.8, 0.7, 0.9, -0.6, 0.8}; });
    model.coordinate.update([&](auto& r) { r.userCoordinate().pose = {-0.8, 0.7, 0.6, 0.7, 0.8, -0.9}; });
    GlobalValue::s_ref_tcp_cart_pos = {-1.9, 0.6, -0.7, 0.0, 0.0, 0.7};
    state.cartCommandPose = {0.7, 0.8, 0.6, 0.9, -0.7, 0.8};
    state.cartOffsetPose = {0.6, -0.7, 0.8, 0.6, 0.7, -0.9};
    state.cartCommandVelocity = {0.8, 0.01, 0.02, 0.01, 0.02, 0.01};
    state.cartOffsetVelocity = {0.01, 0.02, 0.01, 0.02, 0.01, 0.9};
    state.cartCommandAcceleration = {0.01, 0.02, 1.7, 0.01, 0.02, 0.01};
    state.cartOffsetAcceleration = {1.6, 0.01, 0.2, 0.01, 0.02, 0.02};
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointVelocity[j] = 0.6 + 0.05 * static_cast<double>(j);
        state.jointAcceleration[j] = 0.01 * static_cast<double>(j + 1);
    }
    // The one large acceleration, so that its last bit reaches the
    // flange's.
    state.jointAcceleration[5] = 1.9;
    joints({0.8, -0.9, 1.3, -0.6, 0.7, 0.5});
    arm.cartStateObserver();
    for (const KeptFrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto measuredBefore = arm.measuredViews;
        const auto commandedBefore = arm.commandedViews;
        const auto referenceBefore = arm.referenceTcp;
        const std::uint64_t offsetFramesBefore = arm.commandOffset.runs;
        const std::uint64_t referenceFramesBefore = arm.reference.runs;
        row.change();
        arm.cartStateObserver();
        const DataBlock kept = GlobalValue::s_data_robot;
        const RobotState keptState = state;
        auto was = [&](KeptMemo m) {
            return std::find(row.recomputed.begin(), row.recomputed.end(), m) != row.recomputed.end();
        };
        EXPECT_EQ(arm.measuredViews.runs, measuredBefore.runs + (was(kMeasured) ? 1u : 0u));
        EXPECT_EQ(arm.commandedViews.runs, commandedBefore.runs + (was(kCommanded) ? 1u : 0u));
        EXPECT_EQ(arm.referenceTcp.runs, referenceBefore.runs + (was(kReference) ? 1u : 0u));
        EXPECT_EQ(arm.commandOffset.runs, offsetFramesBefore + (was(kOffsetFrame) ? 1u : 0u));
        EXPECT_EQ(arm.reference.runs, referenceFramesBefore + (was(kReferenceFrame) ? 1u : 0u));
        auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        EXPECT_EQ(sameBits(arm.measuredViews.to, measuredBefore.to), !was(kMeasured));
        EXPECT_EQ(sameBits(arm.commandedViews.to, commandedBefore.to), !was(kCommanded));
        EXPECT_EQ(sameBits(arm.referenceTcp.to, referenceBefore.to), !was(kReference));

        fresh.forgetKept();
        fresh.cartStateObserver();
        EXPECT_TRUE(samePublished(GlobalValue::s_data_robot, kept));
        EXPECT_TRUE(sameBits(fresh.measuredViews.to, arm.measuredViews.to));
        EXPECT_TRUE(sameBits(fresh.commandedViews.to, arm.commandedViews.to));
        EXPECT_TRUE(sameBits(fresh.referenceTcp.to, arm.referenceTcp.to));
        EXPECT_TRUE(sameBits(state.flangePose, keptState.flangePose));
        EXPECT_TRUE(sameBits(state.elbowAcceleration, keptState.elbowAcceleration));
        EXPECT_TRUE(sameBits(state.baseFrameCombined, keptState.baseFrameCombined));
    }
}

// The commanded family composes the command's frame that the force law
// of the tick before built, for that very command only: what it publishes
// is what a tick without force control publishes, to the bit.
TEST_F(StateObserverTest, TheForceLawsCommandFrameServesItsOwnCommandOnly) {
    StateArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    joints({0.8, -0.9, 1.3, -0.6, 0.7, 0.5});
    arm.cartStateObserver();
    state.commandPosition = state.jointPosition;
    state.cartCommandPose = state.flangePose;
    ForceControl6 force(&model, &state);
    ForceControl::ForceControlParams pressing;
    pressing.direction[2] = 1;
    pressing.mass.fill(1.0);
    pressing.damp.fill(1.0);
    pressing.velUpper.fill(1.0);
    pressing.velLower.fill(-1.0);
    force.setForceControlParam(pressing);
    force.updateForceControlParam();
    force.takeRequests();
    state.tcpForce = {0, 0, 5.0, 0, 0, 0};
    struct Case {
        const char* name;
        std::function<void()> afterTheLaw;
        bool taken;  // the law's frame serves the observers
    } const cases[] = {
        {"the law's own command", [] {}, true},
        {"the command one ulp on", [&] { state.cartCommandPose[4] = std::nextafter(state.cartCommandPose[4], 10.0); },
         false},
        {"the command moved", [&] { state.cartCommandPose[0] += 1e-4; }, false},
        {"the law's own command again", [] {}, true},
    };
    struct Published {
        ~Published() { GlobalValue::s_force_control = nullptr; }
    } unpublish;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(force.execute(), 0);
        c.afterTheLaw();
        EXPECT_EQ(force.commandFrameFor(state.cartCommandPose) != nullptr, c.taken);
        GlobalValue::s_force_control = &force;
        arm.cartStateObserver();
        const DataBlock withLaw = GlobalValue::s_data_robot;
        const auto views = arm.commandedViews.to;
        GlobalValue::s_force_control = nullptr;
        fresh.forgetKept();
        fresh.cartStateObserver();
        EXPECT_TRUE(samePublished(GlobalValue::s_data_robot, withLaw));
        EXPECT_EQ(std::memcmp(&fresh.commandedViews.to, &views, sizeof views), 0);
    }
}

// The TCP wrench in tool and base axes is carried again only when the
// sensor's wrench, the tool or the flange pose differs in a bit; what is
// published is what a tick with nothing kept publishes.
TEST_F(StateObserverTest, AKeptToolWrenchMatchesAFreshComputationToTheBit) {
    StateArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    auto up = [](double& x) { x = std::nextafter(x, 1e3); };
    // carried: the wrench is carried again; atTool: so is its part in the
    // tool frame; mount: the sensor's mounting frame is built again; tool:
    // so are the tool's frames, which only the tool itself renews.
    struct KeptWrenchRow {
        const char* name;
        std::function<void()> change;
        bool carried, atTool, mount, tool;
    } const rows[] = {
        {"nothing", [] {}, false, false, false, false},
        {"sensor force x", [&] { up(state.endForceSensorValue[0]); }, true, true, false, false},
        {"sensor torque z", [&] { up(state.endForceSensorValue[5]); }, true, true, false, false},
        {"tool y", [&] { model.coordinate.update([&](auto& r) { up(r.tool.coordinate.pose[1]); }); }, true, true,
         false, true},
        {"tool rx", [&] { model.coordinate.update([&](auto& r) { up(r.tool.coordinate.pose[3]); }); }, true, true,
         false, true},
        {"flange rz", [&] { up(state.flangePose[5]); }, true, false, false, false},
        // The sensor mounted off the flange, then turned about its y axis.
        {"sensor mounting z", [&] { model.coordinate.update([&](auto& r) { r.endSensorCoordinate[2] = 0.05; }); },
         true, true, true, false},
        {"sensor mounting ry", [&] { model.coordinate.update([&](auto& r) { r.endSensorCoordinate[4] = 0.3; }); },
         true, true, true, false},
        {"nothing again", [] {}, false, false, false, false},
    };
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    model.tcpForceSource = {1, 0, 0};
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0.6, 0.8, 0.7, 0.9, -0.6, 0.8}; });
    state.endForceSensorValue = {0.7, -0.9, 0.8, 0.6, 0.9, -0.7};
    state.flangePose = {0.6, -0.7, 0.8, 0.9, 0.7, 3.0};
    arm.endForceObserver();
    for (const KeptWrenchRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = arm.toolWrench;
        const auto atToolBefore = arm.wrenchAtTool;
        const std::uint64_t mountsBefore = arm.sensorMount.runs;
        const std::uint64_t toolFramesBefore = arm.wrenchTool.runs;
        row.change();
        arm.endForceObserver();
        auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        EXPECT_EQ(arm.toolWrench.runs, before.runs + (row.carried ? 1u : 0u));
        EXPECT_EQ(sameBits(arm.toolWrench.to, before.to), !row.carried);
        EXPECT_EQ(arm.wrenchAtTool.runs, atToolBefore.runs + (row.atTool ? 1u : 0u));
        EXPECT_EQ(sameBits(arm.wrenchAtTool.to, atToolBefore.to), !row.atTool);
        EXPECT_EQ(arm.sensorMount.runs, mountsBefore + (row.mount ? 1u : 0u));
        EXPECT_EQ(arm.wrenchTool.runs, toolFramesBefore + (row.tool ? 1u : 0u));
        expectWrenchAsWithNothingKept(fresh);
    }
    GlobalValue::s_data_robot.endForceSensorConnected = false;
}

// The TCP wrench's tool pose starts from the frame the measured views built
// in the same tick, where the flange pose is theirs: the frame the pose
// itself builds, so what is published is what a tick that builds it again
// publishes, at regular postures, with negative zeros and with a joint that
// is not finite; a flange pose the views did not see has its own frame.
TEST_F(StateObserverTest, TheToolWrenchStartsFromTheMeasuredFlangeFrameToTheBit) {
    StateArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    model.tcpForceSource = {1, 0, 0};
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0.02, -0.01, 0.15, 0.3, -0.2, 0.1}; });
    state.endForceSensorValue = {0.7, -0.9, 0.8, 0.6, 0.9, -0.7};
    auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const double nan = std::nan("");
    const std::array<double, 6> postures[] = {{0.3, -1.1, 1.2, -0.4, 0.9, 0.2},
                                              {-0.0, -0.3, -1.5, 2.2, -1.2, 3.0},
                                              {0.0, -0.0, 0.0, -0.0, 0.0, -0.0},
                                              {0.3, -1.1, 1.2, nan, 0.9, 0.2}};
    for (const auto& q : postures) {
        SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[3]);
        joints(q);
        arm.cartStateObserver();
        arm.endForceObserver();
        ASSERT_TRUE(arm.measuredFlange.valid);
        const v::mbl::Frame built = frameOf(state.flangePose);
        EXPECT_TRUE(sameBits(arm.measuredFlange.frame.homogeneous, built.homogeneous));
        EXPECT_TRUE(sameBits(arm.measuredFlange.frame.rotation.matrix, built.rotation.matrix));
        expectWrenchAsWithNothingKept(fresh);
        // A flange pose the views did not see (turned by a microradian, a
        // turn that shows in the wrench): its own frame.
        state.flangePose[4] += 1e-6;
        arm.endForceObserver();
        expectWrenchAsWithNothingKept(fresh);
    }
    GlobalValue::s_data_robot.endForceSensorConnected = false;
}

// The TCP wrench's orientation in base axes is the measured TCP pose's where
// the views read it from the same flange frame and tool: what is published
// is what a tick that composes the TCP frame again publishes, at regular
// postures, with the tool changed after the views, at a flange frame with a
// -0 element, at a TCP pitch of +-pi/2 and with a joint that is not finite.
TEST_F(StateObserverTest, TheToolWrenchTakesTheMeasuredTcpOrientationToTheBit) {
    StateArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    model.tcpForceSource = {1, 0, 0};
    state.endForceSensorValue = {0.7, -0.9, 0.8, 0.6, 0.9, -0.7};
    const std::array<double, 6> tool = {0.02, -0.01, 0.15, 0.3, -0.2, 0.1};
    auto setTool = [&](const std::array<double, 6>& p) {
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = p; });
    };
    // A tool whose TCP at the current flange pose has the pitch given: the
    // flange turned into RPY(0.4, pitch, -0.3).
    auto toolForPitch = [&](double pitch) {
        const v::mbl::Matrix3 flange = frameOf(state.flangePose).rotation.matrix;
        const v::mbl::Matrix3 target = v::mbl::Rotation::fromRPY(0.4, pitch, -0.3, v::mbl::XYZ_FIXED).matrix;
        const v::mbl::Rotation turn(flange.transpose() * target);
        std::array<double, 6> p = tool;
        turn.toRPY(p[3], p[4], p[5], v::mbl::XYZ_FIXED);
        return p;
    };
    const double nan = std::nan("");
    const std::array<double, 6> regular = {0.3, -1.1, 1.2, -0.4, 0.9, 0.2};
    struct TurnRow {
        const char* name;
        std::array<double, 6> q;
        double pitch;  // of the TCP, by the tool; 0 keeps `tool`
        bool toolAfterViews;
    } const rows[] = {
        {"regular", regular, 0.0, false},
        {"another posture", {-0.7, -0.3, -1.5, 2.2, -1.2, 3.0}, 0.0, false},
        {"tool changed after the views", regular, 0.0, true},
        {"negative zeros", {0.0, -0.0, 0.0, -0.0, 0.0, -0.0}, 0.0, false},
        {"joint not finite", {0.3, -1.1, 1.2, nan, 0.9, 0.2}, 0.0, false},
        {"TCP pitch +pi/2", regular, kHalfPi, false},
        {"TCP pitch -pi/2", {-0.7, -0.3, -1.5, 2.2, -1.2, 3.0}, -kHalfPi, false},
    };
    for (const TurnRow& row : rows) {
        SCOPED_TRACE(row.name);
        setTool(tool);
        joints(row.q);
        arm.cartStateObserver();
        if (row.pitch != 0.0) {
            setTool(toolForPitch(row.pitch));
            arm.cartStateObserver();
            ASSERT_NEAR(std::fabs(arm.measuredFlange.tcpPose[4]), kHalfPi, 1e-9);
        }
        if (row.toolAfterViews) {
            std::array<double, 6> turned = tool;
            turned[3] += 1e-3;
            setTool(turned);
        }
        arm.endForceObserver();
        expectWrenchAsWithNothingKept(fresh);
    }
    GlobalValue::s_data_robot.endForceSensorConnected = false;
}

// The status record's float poses are their double values rounded once, to
// the bit, in the element they came from: values that round, a tie, a float
// subnormal, values past the float range either way, -0 and NaN, as offsets
// (published as configured) and as the measured flange; the double records
// are their values unchanged.
TEST_F(StateObserverTest, EveryPublishedPoseIsItsDoubleRoundedOnceToTheBit) {
    const double nan = -std::nan("0x5a5a5");
    struct EdgeRow {
        const char* name;
        std::array<double, 6> pose;
    } const rows[] = {
        {"plain", {0.6, -0.7, 0.8, 0.9, -0.6, 0.8}},
        {"rounding", {0.1, -0.2, 1.0 / 3.0, 1e-3, -2.0 / 3.0, 0.7}},
        // 1 + 2^-24 lies halfway between two floats: it goes to the even one.
        {"ties", {1.0 + std::ldexp(1.0, -24), 1.0 + 3 * std::ldexp(1.0, -24), -1.0 - std::ldexp(1.0, -24), 0.0, 0.0,
                  0.0}},
        {"float subnormal", {1e-41, -3e-42, 1e-45, 0.0, 0.0, 0.0}},
        {"past the float range", {1e39, -1e39, 1e-50, -1e-50, 0.0, 0.0}},
        {"-0 and NaN", {-0.0, nan, 0.0, -0.0, nan, -0.0}},
    };
    auto bits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto rounded = [](const std::array<double, 6>& d) {
        std::array<float, 6> f;
        for (std::size_t k = 0; k < 6; ++k) f[k] = static_cast<float>(d[k]);
        return f;
    };
    const std::array<double, 6> q[] = {{0.8, -0.9, 1.3, -0.6, 0.7, 0.5}, {-0.0, 0.1, 0.0, -0.0, 0.3, -0.0}};
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<double, 6> mirrored;
        for (std::size_t k = 0; k < 6; ++k) mirrored[k] = -row.pose[5 - k];
        model.coordinate.update([&](auto& r) {
            r.tool.coordinate.pose = row.pose;
            r.userCoordinate().pose = mirrored;
            r.baseCoordinate().pose = row.pose;
        });
        for (const auto& joints6 : q) {
            joints(joints6);
            arm.cartStateObserver();
            const auto coordinate = model.coordinate.read();
            const DataBlock& data = GlobalValue::s_data_robot;
            EXPECT_TRUE(bits(data.toolOffset, rounded(row.pose)));
            EXPECT_TRUE(bits(data.wobjOffset, rounded(mirrored)));
            EXPECT_TRUE(bits(data.activeWobjOffset, rounded(coordinate->userCoordinate().getCombineBias())));
            EXPECT_TRUE(bits(state.baseFrameCombined, coordinate->baseCoordinate().getCombineBias()));
            EXPECT_TRUE(bits(data.flangePose, rounded(state.flangePose)));
            EXPECT_TRUE(bits(data.flangeVelocity, rounded(state.flangeVelocity)));
            EXPECT_TRUE(bits(data.flangeAcceleration, rounded(state.flangeAcceleration)));
        }
    }
}

TEST_F(StateObserverTest, ATickAllocatesNothing) {
    model.tcpForceSource = {3, 0, 0};
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0, 0, 0.1, 0, 0, 0}; });
    TCPServerState::port2010connected = 1;
    joints({0.4, -0.9, 1.3, -0.6, 0.7, 0.5});
    arm.cartStateObserver();
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 10; ++k) {
        state.jointPosition[0] += 0.01;
        arm.cartStateObserver();
        arm.endForceObserver();
    }
    EXPECT_EQ(scope.count(), 0u);
    TCPServerState::port2010connected = 0;
}

}  // namespace
}  // namespace rc::control::cycletest
