// Force control on the test arm: the guard and its error record, the
// two-stage parameters and the target ramp, the law's feedback (carried to
// the tool point, dead band, filters) seen in the Cartesian correction, the
// singularity slow-down, the pause ramp, init folding the correction into
// the commands, the kinematics error, two waits in a row, and the hand-over
// from task threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/JointRange.h"
#include "control/motion/ForceControl6.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "MotionTestSupport.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using motiontest::drainErrors;
using Params = ForceControl::ForceControlParams;
using Guard = ForceControl::ForceGuardParams;
using Axes = ForceControl::Axes;

constexpr double kT = 0.004;
using v::mbl::deg2rad;
constexpr int kGuardCode = 0x100005;
constexpr int kForceControlCode = 0x100006;

Axes flangeOf(const v::kdl::Chain& chain, const JointVector& q) { return motiontest::flangePoseSi(chain, q); }

class ForceControlTest : public ::testing::Test {
protected:
    ForceControlTest() : chain(plannertest::buildArm()) {
        model.chain = &chain;
        model.tcpAccLimit = 2.0;
        model.tcpJerkLimit = 100.0;
        JointVector q{};
        for (std::size_t j = 0; j < 6; ++j) q[j] = plannertest::kStartJoints[j] * deg2rad;
        placeAt(q);
        drainErrors();
    }
    ~ForceControlTest() override { drainErrors(); }

    void placeAt(const JointVector& q) {
        state.commandPosition = q;
        state.jointPosition = q;
        state.cartCommandPose = flangeOf(chain, q);
        state.flangePose = state.cartCommandPose;
    }

    // One force-controlled axis: Fx (or `axis`) with mass 1, damping 1.
    static Params pressing(int axis = 0, double limit = 10.0) {
        Params p;
        p.direction[static_cast<std::size_t>(axis)] = 1;
        p.mass.fill(1.0);
        p.damp.fill(1.0);
        p.velUpper.fill(limit);
        p.velLower.fill(-limit);
        return p;
    }

    // Parameters in force from the next tick on.
    void activate(ForceControl6& fc, const Params& p) {
        fc.setForceControlParam(p);
        fc.updateForceControlParam();
        fc.takeRequests();
    }

    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
};

// ---- force guard ----

TEST_F(ForceControlTest, GuardTripsOnTheFirstComponentPastItsLimit) {
    struct Case {
        const char* name;
        Axes force;      // measured at the flange
        Axes reference;  // reference flange wrench
        Guard guard;
        bool active;
        int code;
        const char* detail;
    };
    Guard fz;
    fz.direction[2] = true;
    fz.limit[2] = -20.0;  // sign ignored
    Guard fxTz;
    fxTz.direction[0] = fxTz.direction[5] = true;
    fxTz.limit[0] = fxTz.limit[5] = 5.0;
    Guard relative = fz;
    relative.forceProperty = 1;
    Guard toolTy;  // TCP 0.1 m along z: fx 1 N at the flange is ty -0.1 N m there
    toolTy.direction[4] = true;
    toolTy.limit[4] = 0.05;
    toolTy.tcpBias = {0, 0, 0.1, 0, 0, 0};
    Guard wobjFy;  // work object turned 90 deg about z: tool fx 10 is fy -10 there
    wobjFy.direction[0] = wobjFy.direction[1] = true;
    wobjFy.limit[0] = wobjFy.limit[1] = 5.0;
    wobjFy.wobjBias = {0, 0, 0, 0, 0, v::mbl::PI / 2};
    wobjFy.type = 1;
    const Case cases[] = {
        {"inactive never trips", {0, 0, 1e6, 0, 0, 0}, {}, fz, false, 0, nullptr},
        {"fz 25 over |-20|", {0, 0, 25, 0, 0, 0}, {}, fz, true, kGuardCode,
         "Force violation detected, fz exceeds the limit"},
        {"fz -25 over |-20|", {0, 0, -25, 0, 0, 0}, {}, fz, true, kGuardCode,
         "Force violation detected, fz exceeds the limit"},
        {"fz exactly 20 does not trip", {0, 0, 20, 0, 0, 0}, {}, fz, true, 0, nullptr},
        {"fx and tz over: fx reported", {6, 0, 0, 0, 0, 6}, {}, fxTz, true, kGuardCode,
         "Force violation detected, fx exceeds the limit"},
        {"reference equal to measured", {0, 0, 100, 0, 0, 0}, {0, 0, 100, 0, 0, 0}, relative, true, 0, nullptr},
        {"measured minus reference over", {0, 0, 100, 0, 0, 0}, {0, 0, 70, 0, 0, 0}, relative, true, kGuardCode,
         "Force violation detected, fz exceeds the limit"},
        {"carried to the tool point", {1, 0, 0, 0, 0, 0}, {}, toolTy, true, kGuardCode,
         "Force violation detected, ty exceeds the limit"},
        {"in work-object axes", {10, 0, 0, 0, 0, 0}, {}, wobjFy, true, kGuardCode,
         "Force violation detected, fy exceeds the limit"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceControl6 fc(&model, &state);
        state.flangePose = {0, 0, 0, 0, 0, 0};
        state.baseFrame = {};
        state.tcpForce = k.force;
        state.refFlangeForce = k.reference;
        fc.setForceGuardParam(k.guard);
        fc.takeRequests();
        if (k.active) fc.activateForceGuard();
        EXPECT_EQ(fc.forceGuard(), k.code);
        const auto errors = drainErrors();
        if (k.code == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << "one error per call";
        EXPECT_STREQ(errors[0].message, "Force guard alerts");
        EXPECT_STREQ(errors[0].detail, k.detail);
        EXPECT_EQ(errors[0].code, static_cast<std::uint32_t>(kGuardCode));
        EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
        EXPECT_TRUE(errors[0].record);
        EXPECT_TRUE(errors[0].getWindow());
    }
}

TEST_F(ForceControlTest, GuardTripInAMoveResetsTheControllerAndStaysActive) {
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(0));
    state.tcpForce = {8, 0, 0, 0, 0, 0};
    for (int n = 0; n < 20; ++n) ASSERT_EQ(fc.execute(), 0);
    ASSERT_NE(state.offsetPosition, JointVector{}) << "the law moved the arm";
    const JointVector corrected = [&] {
        JointVector q = state.commandPosition;
        for (std::size_t j = 0; j < 10; ++j) q[j] += state.offsetPosition[j];
        return q;
    }();
    Guard g;
    g.direction[0] = true;
    g.limit[0] = 5.0;
    fc.setForceGuardParam(g);
    fc.activateForceGuard();
    EXPECT_EQ(fc.execute(), kGuardCode);
    EXPECT_TRUE(fc.isForceGuardActive());
    EXPECT_EQ(state.offsetPosition, JointVector{}) << "init folded the correction";
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.commandPosition[j], corrected[j], 1e-15);
    fc.deactivateForceGuard();
    EXPECT_EQ(fc.execute(), 0);
}

// ---- parameters and the law's feedback ----

TEST_F(ForceControlTest, TargetForceRampsInOverHalfASecond) {
    ForceControl6 fc(&model, &state);
    Params p = pressing(2, 0.001);
    p.refFt[2] = 30.0;
    activate(fc, p);
    for (int n = 0; n < 140; ++n) {
        ASSERT_EQ(fc.execute(), 0) << "tick " << n;
        const double t = n * kT;  // the ramp's time at this tick
        const double expected = t < 0.5 - 1e-9 ? 30.0 * 0.5 * (1.0 - std::cos(2.0 * v::mbl::PI * t)) : 30.0;
        ASSERT_NEAR(fc.activeParameters().refFt[2], expected, 1e-9) << "tick " << n;
    }
    // A new pending target is followed at once, without an update.
    p.refFt[2] = 12.0;
    fc.setForceControlParam(p);
    ASSERT_EQ(fc.execute(), 0);
    EXPECT_EQ(fc.activeParameters().refFt[2], 12.0);
}

TEST_F(ForceControlTest, PendingParametersWaitForUpdateOrInit) {
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(0));
    Params next = pressing(1, 0.02);
    next.mass.fill(7.0);
    next.refFt[1] = 4.0;
    std::thread task([&] { fc.setForceControlParam(next); });
    task.join();
    EXPECT_EQ(fc.getForceControlParam().mass[0], 7.0) << "the writer side sees its record at once";
    ASSERT_EQ(fc.execute(), 0);
    const Params& active = fc.activeParameters();
    EXPECT_EQ(active.mass[0], 1.0) << "the law keeps its active record";
    EXPECT_EQ(active.direction[1], 0);
    EXPECT_EQ(active.velUpper[0], 0.02) << "velocity limits come from the pending record";
    EXPECT_EQ(active.velLower[0], -0.02);
    EXPECT_GT(active.refFt[1], -1.0);
    fc.requestInit();
    fc.takeRequests();
    EXPECT_EQ(fc.activeParameters().mass[0], 7.0);
    EXPECT_EQ(fc.activeParameters().direction[1], 1);

    ForceControl::ForceWaitParams wait;
    wait.duration = 1.5;
    std::strcpy(wait.variableName.data(), "reached");
    EXPECT_FALSE(fc.setForceWaitParam(3, wait)) << "kind 3 changes nothing";
    EXPECT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, wait));
    const std::uint32_t logic[3] = {0, 1, 2};
    fc.setForceWaitLogic(logic);
    fc.takeRequests();
    EXPECT_EQ(fc.waitParameters(ForceControl::kForceWait).duration, 1.5);
    EXPECT_STREQ(fc.waitParameters(ForceControl::kForceWait).variableName.data(), "reached");
    EXPECT_EQ(fc.waitParameters(ForceControl::kPositionWait).duration, 0.0);
    EXPECT_EQ(fc.waitLogicValues()[2], 2u);
    fc.init();
    EXPECT_EQ(fc.waitParameters(ForceControl::kForceWait).duration, 0.0) << "init clears the wait records";
    EXPECT_EQ(fc.waitLogicValues()[2], 0u);
}

TEST_F(ForceControlTest, FeedbackEntersTheLawThroughDeadBandAndFilters) {
    // Mass 1, damping 1, target 0, one tick from rest: the correction of
    // the tool point is fb T^2, and with no tool and no work object it is
    // the Cartesian pose offset itself.
    struct Case {
        const char* name;
        double measured, deadzone;
        std::int32_t filter;
        double effective;
    } const cases[] = {
        {"1 N in a 2 N dead band", 1.0, 2.0, 0, 1.0 * 0.5 * (1.0 - std::cos(v::mbl::PI * 0.5))},
        {"3 N outside it", 3.0, 2.0, 0, 3.0},
        {"at its edge", 2.0, 2.0, 0, 2.0},
        {"-1 N", -1.0, 2.0, 0, -0.5},
        {"no dead band", 1.0, 0.0, 0, 1.0},
        {"two 10-sample averages", 3.0, 0.0, 1, 0.03},
        {"filterEnable 2 is no filter", 3.0, 0.0, 2, 3.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceControl6 fc(&model, &state);
        Params p = pressing(0);
        p.ftDeadzone[0] = k.deadzone;
        p.filterEnable[0] = k.filter;
        activate(fc, p);
        fc.init();
        state.tcpForce = {k.measured, 0, 0, 0, 0, 0};
        ASSERT_EQ(fc.execute(), 0);
        EXPECT_NEAR(state.cartOffsetPose[0], k.effective * kT * kT, 1e-12);
        EXPECT_NEAR(state.cartOffsetVelocity[0], k.effective * kT * kT / kT, 1e-9);
        for (std::size_t c = 1; c < 6; ++c) EXPECT_NEAR(state.cartOffsetPose[c], 0.0, 1e-12);
        placeAt(state.commandPosition);
        state.offsetPosition.fill(0.0);
    }
}

TEST_F(ForceControlTest, MoveCorrectionFollowsTheCommandTakenAtTheNextStep) {
    // Move-correction mode: the commanded six values replace the measured
    // wrench, and the command reaches the live state only when the cycle
    // takes its records (mass 1, damping 1, one tick from rest: fb T^2).
    ForceControl6 fc(&model, &state);
    Params p = pressing(0);
    p.moveCorrection = true;
    activate(fc, p);
    fc.init();
    state.tcpForce = {9.0, 0, 0, 0, 0, 0};
    fc.setMoveCorrectionCommand({3.0, 0, 0, 0, 0, 0});
    EXPECT_EQ(state.moveCorrectionCommand, (PoseVector{}));
    fc.takeRequests();
    EXPECT_EQ(state.moveCorrectionCommand, (PoseVector{3.0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(fc.execute(), 0);
    EXPECT_NEAR(state.cartOffsetPose[0], 3.0 * kT * kT, 1e-12);
    // The newest of two commands written between steps is the one taken.
    fc.setMoveCorrectionCommand({1.0, 0, 0, 0, 0, 0});
    fc.setMoveCorrectionCommand({0, 2.0, 0, 0, 0, 0});
    fc.takeRequests();
    EXPECT_EQ(state.moveCorrectionCommand, (PoseVector{0, 2.0, 0, 0, 0, 0}));
}

TEST_F(ForceControlTest, FlangeWrenchIsCarriedToTheToolPoint) {
    // Tool 0.1 m along the flange z axis; a flange force fx 1 N is a moment
    // ty -0.1 N m at the tool point. Only ty is controlled: one tick turns
    // the tool by theta = -0.1 T^2 about its own y axis, which moves the
    // flange by (-0.1 sin(theta), 0, 0.1 (1 - cos(theta))) in its own axes.
    ForceControl6 fc(&model, &state);
    Params p = pressing(4);
    p.tcpBias = {0, 0, 0.1, 0, 0, 0};
    ForceControl::ForceControlSetting s;
    s.toolOffset = p.tcpBias;
    fc.setForceControlSetting(s);
    activate(fc, p);
    fc.init();
    state.tcpForce = {1, 0, 0, 0, 0, 0};
    ASSERT_EQ(fc.execute(), 0);
    const double theta = -0.1 * kT * kT;
    EXPECT_NEAR(state.cartOffsetPose[4], theta, 1e-12);
    EXPECT_NEAR(state.cartOffsetPose[0], -0.1 * std::sin(theta), 1e-12);
    EXPECT_NEAR(state.cartOffsetPose[2], 0.1 * (1.0 - std::cos(theta)), 1e-12);
    EXPECT_NEAR(state.cartOffsetPose[3], 0.0, 1e-12);
    // The joints reach the corrected flange pose.
    JointVector q = state.commandPosition;
    for (std::size_t j = 0; j < 6; ++j) q[j] += state.offsetPosition[j];
    const Axes reached = flangeOf(chain, q);
    const v::mbl::Frame expected = v::mbl::Frame::fromCartVector(
        v::mbl::Vector6{state.cartCommandPose[0], state.cartCommandPose[1], state.cartCommandPose[2],
                        state.cartCommandPose[3], state.cartCommandPose[4], state.cartCommandPose[5]},
        v::mbl::XYZ_FIXED);
    const v::mbl::Frame offset = v::mbl::Frame::fromCartVector(
        v::mbl::Vector6{state.cartOffsetPose[0], state.cartOffsetPose[1], state.cartOffsetPose[2],
                        state.cartOffsetPose[3], state.cartOffsetPose[4], state.cartOffsetPose[5]},
        v::mbl::XYZ_FIXED);
    const v::mbl::Vector6 target = v::mbl::Frame(expected.homogeneous * offset.homogeneous).toCartVector(v::mbl::XYZ_FIXED);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(reached[static_cast<std::size_t>(c)], target[c], 1e-9);
}

TEST_F(ForceControlTest, WorkObjectAxesMoveTheToolAlongTheWorkObject) {
    // No tool, work object = base. A world force of 5 N along z, measured
    // in the tilted flange's axes, with only z controlled: one tick moves
    // the flange by 5 T^2 straight along world z, whatever the tilt.
    ForceControl6 fc(&model, &state);
    Params p = pressing(2);
    p.type = 1;
    activate(fc, p);
    fc.init();
    const v::mbl::Frame flange = v::mbl::Frame::fromCartVector(
        v::mbl::Vector6{state.flangePose[0], state.flangePose[1], state.flangePose[2], state.flangePose[3],
                        state.flangePose[4], state.flangePose[5]},
        v::mbl::XYZ_FIXED);
    const v::mbl::Vector3 local = flange.rotation.matrix.transpose() * v::mbl::Vector3{0, 0, 5};
    state.tcpForce = {local[0], local[1], local[2], 0, 0, 0};
    ASSERT_EQ(fc.execute(), 0);
    const v::mbl::Frame offset = v::mbl::Frame::fromCartVector(
        v::mbl::Vector6{state.cartOffsetPose[0], state.cartOffsetPose[1], state.cartOffsetPose[2],
                        state.cartOffsetPose[3], state.cartOffsetPose[4], state.cartOffsetPose[5]},
        v::mbl::XYZ_FIXED);
    const v::mbl::Frame corrected(flange.homogeneous * offset.homogeneous);
    const double expected[3] = {0, 0, 5 * kT * kT};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corrected.position[c] - flange.position[c], expected[c], 1e-12) << c;
}

// A new record may name another tool or work object (with the tool
// setting following it) between two moves: the first tick after it works in
// the new frames, however often they change and whichever came before.
TEST_F(ForceControlTest, ChangedToolAndWorkObjectHoldFromTheFirstTickAfter) {
    const JointVector start = state.commandPosition;
    ForceControl6 fc(&model, &state);
    // The tool's length L along the flange z: a flange force fx 1 N is the
    // moment ty -L N m at the tool point, which turns the tool in one tick
    // by theta = -L T^2 about its y axis (as in the carried-wrench case).
    for (double length : {0.1, 0.25, 0.0, 0.1, 0.4}) {
        Params p = pressing(4);
        p.tcpBias = {0, 0, length, 0, 0, 0};
        ForceControl::ForceControlSetting s;
        s.toolOffset = p.tcpBias;
        fc.setForceControlSetting(s);
        activate(fc, p);
        fc.init();
        placeAt(start);
        state.tcpForce = {1, 0, 0, 0, 0, 0};
        ASSERT_EQ(fc.execute(), 0);
        const double theta = -length * kT * kT;
        EXPECT_NEAR(state.cartOffsetPose[4], theta, 1e-12) << "tool " << length;
        EXPECT_NEAR(state.cartOffsetPose[0], -length * std::sin(theta), 1e-12) << "tool " << length;
    }
    // No tool, work-object axes, only z controlled: a force of 5 N along the
    // work object's z (measured in the flange's axes) moves the flange by
    // 5 T^2 along that axis in one tick, whatever the work object's turn.
    struct Turn {
        double rx, ry, rz;
    };
    for (const Turn& t : {Turn{0, 0, 0}, Turn{v::mbl::PI / 2, 0, 0}, Turn{0, -0.7, 0.3}, Turn{0, 0, 0},
                          Turn{0.4, 0.5, 0.6}}) {
        Params p = pressing(2);
        p.type = 1;
        p.wobjBias = {0.2, -0.1, 0.05, t.rx, t.ry, t.rz};
        fc.setForceControlSetting(ForceControl::ForceControlSetting{});
        activate(fc, p);
        fc.init();
        placeAt(start);
        const v::mbl::Frame flange = v::mbl::Frame::fromCartVector(
            v::mbl::Vector6{state.flangePose[0], state.flangePose[1], state.flangePose[2], state.flangePose[3],
                            state.flangePose[4], state.flangePose[5]},
            v::mbl::XYZ_FIXED);
        const v::mbl::Rotation wobj = v::mbl::Rotation::fromRPY(t.rx, t.ry, t.rz, v::mbl::XYZ_FIXED);
        const v::mbl::Vector3 axis{wobj.matrix(0, 2), wobj.matrix(1, 2), wobj.matrix(2, 2)};
        const v::mbl::Vector3 local = flange.rotation.matrix.transpose() * (5.0 * axis);
        state.tcpForce = {local[0], local[1], local[2], 0, 0, 0};
        ASSERT_EQ(fc.execute(), 0);
        const v::mbl::Frame offset = v::mbl::Frame::fromCartVector(
            v::mbl::Vector6{state.cartOffsetPose[0], state.cartOffsetPose[1], state.cartOffsetPose[2],
                            state.cartOffsetPose[3], state.cartOffsetPose[4], state.cartOffsetPose[5]},
            v::mbl::XYZ_FIXED);
        const v::mbl::Frame corrected(flange.homogeneous * offset.homogeneous);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(corrected.position[c] - flange.position[c], 5 * kT * kT * axis[c], 1e-12)
                << "turn " << t.rx << " " << t.ry << " " << t.rz << " axis " << c;
    }
}

// One controlled moment at a time, with no tool: a moment m about the
// tool's own axis turns it in one tick by m T^2 about that axis alone,
// whichever axis and amount the tick before turned it by.
TEST_F(ForceControlTest, EachTickTurnsTheToolByItsOwnMoment) {
    const JointVector start = state.commandPosition;
    ForceControl6 fc(&model, &state);
    struct Turn {
        std::size_t axis;  // 3, 4, 5: about x, y, z
        double moment;
    } const turns[] = {{3, 1.0}, {4, 2.0}, {5, -1.5}, {3, 0.5}, {5, -1.5}, {4, 0.0}, {3, -2.5}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(testing::Message() << "axis " << t.axis << " moment " << t.moment);
        activate(fc, pressing(static_cast<int>(t.axis)));
        fc.init();
        placeAt(start);
        state.tcpForce = Axes{};
        state.tcpForce[t.axis] = t.moment;
        ASSERT_EQ(fc.execute(), 0);
        for (std::size_t c = 3; c < 6; ++c)
            EXPECT_NEAR(state.cartOffsetPose[c], c == t.axis ? t.moment * kT * kT : 0.0, 1e-12) << c;
    }
}

TEST_F(ForceControlTest, AllDirectionsOffLeavesTheCommandedMotion) {
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(0));
    Params off = pressing(0);
    off.direction.fill(0);
    activate(fc, off);
    fc.init();
    state.tcpForce = {50, -20, 10, 1, 2, 3};
    for (int n = 0; n < 50; ++n) ASSERT_EQ(fc.execute(), 0);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.offsetPosition[j], 0.0, 1e-9);
    for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(state.cartOffsetPose[c], 0.0, 1e-12);
}

// With every direction off the law's displacement is nothing, so the
// corrected pose is the command of each tick itself, however the command
// moves, stands or comes back between ticks, and whichever tool is on.
TEST_F(ForceControlTest, NoDisplacementKeepsTheArmOnEachTicksCommand) {
    const JointVector start = state.commandPosition;
    ForceControl6 fc(&model, &state);
    Params off = pressing(0);
    off.direction.fill(0);
    off.tcpBias = {0.01, 0.02, 0.12, 0.2, -0.1, 0.3};
    activate(fc, off);
    fc.init();
    state.tcpForce = {50, -20, 10, 1, 2, 3};
    // Joint 1 and 4 steps of the command (deg): moving, standing, back.
    const double steps[][2] = {{0, 0}, {1, 0}, {1, 0}, {1, 2}, {0, 0}, {0, 0}, {-3, 1}, {1, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "command at " << step[0] << ", " << step[1]);
        JointVector q = start;
        q[0] += step[0] * deg2rad;
        q[3] += step[1] * deg2rad;
        placeAt(q);
        ASSERT_EQ(fc.execute(), 0);
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(state.cartOffsetPose[c], 0.0, 1e-9) << c;
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.offsetPosition[j], 0.0, 1e-9) << j;
    }
}

// The law carries the commanded pose into the tool point's frame and back
// the way the solver's millimetre-and-degree conversions do; the controller
// builds the command's frame once where the trip through those units gives
// the pose back to the bit. Against those conversions themselves, whose
// every output bit it must keep: commands whose trip is exact, one bit away
// from such (the trip then rounds), with a negative zero and with a value
// that is not finite, each with a tool, a work object and a base frame.
TEST_F(ForceControlTest, TheCommandIsCarriedToTheToolPointAsThePlainConversionsCarryIt) {
    using v::mbl::Frame;
    using v::mbl::Vector6;
    auto solverUnits = [](const Axes& a) {
        return Vector6{a[0] * 1000.0, a[1] * 1000.0, a[2] * 1000.0,
                       a[3] * v::mbl::rad2deg, a[4] * v::mbl::rad2deg, a[5] * v::mbl::rad2deg};
    };
    auto si = [](const Vector6& v) -> Axes {
        return {v[0] / 1000.0, v[1] / 1000.0, v[2] / 1000.0, v[3] * deg2rad, v[4] * deg2rad, v[5] * deg2rad};
    };
    auto frameOf = [](const Axes& a) {
        return Frame::fromCartVector(Vector6{a[0], a[1], a[2], a[3], a[4], a[5]}, v::mbl::XYZ_FIXED);
    };
    auto poseOf = [](const Frame& f) -> Axes {
        const Vector6 v = f.toCartVector(v::mbl::XYZ_FIXED);
        return {v[0], v[1], v[2], v[3], v[4], v[5]};
    };
    // True when component k comes back to the bit from millimetres and
    // degrees the way the solver takes it back (times 0.001, deg2rad).
    auto componentExact = [&](const Axes& a, std::size_t k) {
        const double back = solverUnits(a)[static_cast<int>(k)] * (k < 3 ? 0.001 : deg2rad);
        return std::memcmp(&back, &a[k], sizeof back) == 0;
    };
    auto tripExact = [&](const Axes& a) {
        for (std::size_t k = 0; k < 6; ++k)
            if (!componentExact(a, k)) return false;
        return true;
    };
    // The command moved by whole bits, component by component, until the
    // trip of each is exact; then one bit up in ry until its trip rounds.
    Axes exact = state.cartCommandPose;
    for (std::size_t k = 0; k < 6; ++k)
        for (int n = 0; n < 64 && !componentExact(exact, k); ++n) exact[k] = std::nextafter(exact[k], 10.0);
    ASSERT_TRUE(tripExact(exact));
    Axes rounded = exact;
    for (int n = 0; n < 64 && tripExact(rounded); ++n) rounded[4] = std::nextafter(rounded[4], 10.0);
    ASSERT_FALSE(tripExact(rounded));
    Axes negativeZero = exact;
    negativeZero[3] = -0.0;
    Axes notFinite = exact;
    notFinite[5] = std::nan("");
    struct CommandCase {
        const char* name;
        Axes pose;
        bool solvable;
    } const commands[] = {
        {"trip exact", exact, true},
        {"one bit away", rounded, true},
        {"negative zero", negativeZero, true},
        {"not finite", notFinite, false},
    };
    const Axes tcp{0.01, -0.02, 0.12, 0.2, -0.1, 0.3}, wobj{0.3, 0.1, 0.05, 0.0, 0.1, -0.2},
        base{0.0, 0.02, 0.01, 0.01, 0.0, 0.1};
    const JointVector start = state.commandPosition;
    for (const CommandCase& c : commands) {
        SCOPED_TRACE(c.name);
        drainErrors();
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
        ForceControl6 fc(&model, &state);
        Params off = pressing(0);
        off.direction.fill(0);  // no displacement: the corrected pose is the command's own
        off.tcpBias = tcp;
        off.wobjBias = wobj;
        activate(fc, off);
        placeAt(start);
        state.baseFrame = base;
        fc.init();
        state.cartCommandPose = c.pose;
        const JointVector seed = state.commandPosition;
        const int r = fc.execute();
        if (!c.solvable) {
            // Nothing to reach: the kinematics error, and the offsets stay.
            EXPECT_EQ(r, kForceControlCode);
            for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(state.offsetPosition[j], 0.0) << j;
            continue;
        }
        ASSERT_EQ(r, 0);
        // The plain conversions on a solver of their own.
        v::kdl::Solver6 plain(chain, kT);
        plain.setToolAndUserFrame(solverUnits(tcp), solverUnits(wobj), solverUnits(base));
        Vector6 pu = solverUnits(c.pose);
        plain.flangeBaseToUserToolFrame_Euler(pu);
        const Frame displacement(v::mbl::Rotation::fromRPY(0.0, 0.0, 0.0, v::mbl::XYZ_FIXED),
                                 v::mbl::Vector3{0.0, 0.0, 0.0});
        Vector6 n = solverUnits(poseOf(Frame(frameOf(si(pu)).homogeneous * displacement.homogeneous)));
        plain.userToolToFlangeBaseFrame_Euler(n);
        const Axes target = si(n);
        const Axes offset = poseOf(Frame(frameOf(c.pose).Inverse().homogeneous * frameOf(target).homogeneous));
        EXPECT_EQ(std::memcmp(state.cartOffsetPose.data(), offset.data(), sizeof offset), 0);
        Vector6 q0, q;
        for (int j = 0; j < 6; ++j) q0[j] = seed[static_cast<std::size_t>(j)] * v::mbl::rad2deg;
        ASSERT_EQ(plain.ik(q0, solverUnits(target), true, q, false), 0);
        for (std::size_t j = 0; j < 6; ++j) {
            const double expected = q[static_cast<int>(j)] * deg2rad - state.commandPosition[j];
            EXPECT_EQ(std::memcmp(&state.offsetPosition[j], &expected, sizeof expected), 0) << j;
        }
    }
    drainErrors();
}

TEST_F(ForceControlTest, InitFoldsTheCorrectionIntoTheCommands) {
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(2));
    state.tcpForce = {0, 0, 20, 0, 0, 0};
    state.refFlangeForce = {1, 2, 3, 4, 5, 6};
    state.refBaseForce = {6, 5, 4, 3, 2, 1};
    for (int n = 0; n < 30; ++n) ASSERT_EQ(fc.execute(), 0);
    JointVector corrected = state.commandPosition;
    for (std::size_t j = 0; j < 10; ++j) corrected[j] += state.offsetPosition[j];
    fc.init();
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(state.commandPosition[j], corrected[j], 1e-15);
    EXPECT_EQ(state.offsetPosition, JointVector{});
    EXPECT_EQ(state.offsetVelocity, JointVector{});
    EXPECT_EQ(state.cartOffsetPose, PoseVector{});
    const Axes reached = flangeOf(chain, state.commandPosition);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(state.cartCommandPose[c], reached[c], 1e-9);
    EXPECT_EQ(state.cartForceCommand, state.refFlangeForce);
    EXPECT_EQ(state.cartForceAux, state.refBaseForce);
    // With nothing left to fold the commands stay exactly as they are.
    const PoseVector folded = state.cartCommandPose;
    const JointVector joints = state.commandPosition;
    fc.init();
    EXPECT_EQ(state.cartCommandPose, folded);
    EXPECT_EQ(state.commandPosition, joints);
}

TEST_F(ForceControlTest, UnreachableCorrectionRaisesTheKinematicsError) {
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(0));
    state.tcpForce = {1, 0, 0, 0, 0, 0};
    // A correction under way first, so that the failing tick has one of its
    // own to (not) write.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(fc.execute(), 0);
    ASSERT_TRUE(drainErrors().empty());
    const JointVector jointOffset = state.offsetPosition;
    const Axes cartOffset = state.cartOffsetPose;
    ASSERT_NE(cartOffset, Axes{});
    state.cartCommandPose[0] += 5.0;  // 5 m beyond the arm's reach
    const JointVector commandBefore = state.commandPosition;
    const Axes poseBefore = state.cartCommandPose;
    EXPECT_EQ(fc.execute(), kForceControlCode);
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].message, "Force control kinematics calculation error");
    const std::string detail = errors[0].detail;
    ASSERT_GE(detail.size(), 3u);
    EXPECT_EQ(detail.substr(0, 2), "0x");
    EXPECT_EQ(detail.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << detail;
    EXPECT_NE(detail, "0x0");
    // The error starts the controller afresh, folding the offsets into the
    // commands. The joints found no solution and kept the previous tick's
    // offsets, so the flange must be folded with the previous tick's offset
    // too: p + R c for the offset's translation c (its rotation is nil), R
    // = Rz Ry Rx of the commanded pose.
    EXPECT_EQ(state.offsetPosition, JointVector{});
    EXPECT_EQ(state.cartOffsetPose, Axes{});
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_NEAR(state.commandPosition[j], commandBefore[j] + jointOffset[j], 1e-12) << j;
    for (std::size_t k = 3; k < 6; ++k) ASSERT_NEAR(cartOffset[k], 0.0, 1e-15) << k;
    const double rx = poseBefore[3], ry = poseBefore[4], rz = poseBefore[5];
    const double R[3][3] = {
        {std::cos(rz) * std::cos(ry), std::cos(rz) * std::sin(ry) * std::sin(rx) - std::sin(rz) * std::cos(rx),
         std::cos(rz) * std::sin(ry) * std::cos(rx) + std::sin(rz) * std::sin(rx)},
        {std::sin(rz) * std::cos(ry), std::sin(rz) * std::sin(ry) * std::sin(rx) + std::cos(rz) * std::cos(rx),
         std::sin(rz) * std::sin(ry) * std::cos(rx) - std::cos(rz) * std::sin(rx)},
        {-std::sin(ry), std::cos(ry) * std::sin(rx), std::cos(ry) * std::cos(rx)},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const double folded = poseBefore[i] + R[i][0] * cartOffset[0] + R[i][1] * cartOffset[1] + R[i][2] * cartOffset[2];
        EXPECT_NEAR(state.cartCommandPose[i], folded, 1e-9) << i;
    }
    for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(state.cartCommandPose[k], poseBefore[k], 1e-9) << k;
}

// ---- singularity slow-down ----

TEST_F(ForceControlTest, LimitsShrinkTowardsTheElbowAndWristSingularities) {
    struct Case {
        const char* name;
        int joint;             // 3 elbow, 5 wrist
        double previous, now;  // degrees at the previous and this check
        double offsetStep;     // the x offset's change between the checks
        double upperScale, lowerScale;
        const char* detail;    // error, or null
    } const cases[] = {
        {"elbow 15 standing still", 3, 15.0, 15.0, 0.0, 0.25, 1.0, nullptr},
        {"elbow 15 approaching", 3, 16.0, 15.0, 0.0, 0.25, 1.0, nullptr},
        {"elbow 15 moving away", 3, 14.0, 15.0, 0.0, 1.0, 1.0, nullptr},
        {"elbow 15, offset moving down", 3, 15.0, 15.0, -1e-4, 1.0, 0.25, nullptr},
        {"elbow 12.5", 3, 12.5, 12.5, 0.0, 0.0625, 1.0, nullptr},
        {"elbow 9.99 inside the inner band", 3, 9.99, 9.99, 0.0, 1.0, 1.0, nullptr},
        {"elbow 8", 3, 8.0, 8.0, 0.0, 1.0, 1.0, nullptr},
        {"elbow 25 beyond the outer band", 3, 25.0, 25.0, 0.0, 1.0, 1.0, nullptr},
        {"elbow at 10", 3, 11.0, 10.0, 0.0, 1.0, 1.0, "Robot in elbow singularity posture, force control is aborted"},
        {"wrist 4.5", 5, 4.5, 4.5, 0.0, 0.25, 1.0, nullptr},
        {"wrist -4.5", 5, -4.5, -4.5, 0.0, 0.25, 1.0, nullptr},
        {"wrist at 3", 5, 3.5, 3.0, 0.0, 1.0, 1.0, "Robot in wrist singularity posture, force control is aborted"},
        // Past the inner edge within one check: the edge was crossed.
        {"elbow from 10.5 across to 9.5", 3, 10.5, 9.5, 0.0, 1.0, 1.0,
         "Robot in elbow singularity posture, force control is aborted"},
        {"elbow from 10.2 deep inside to 2", 3, 10.2, 2.0, 0.0, 1.0, 1.0,
         "Robot in elbow singularity posture, force control is aborted"},
        {"elbow from -12 across to -9", 3, -12.0, -9.0, 0.0, 1.0, 1.0,
         "Robot in elbow singularity posture, force control is aborted"},
        {"wrist from 3.2 across to 2.5", 5, 3.2, 2.5, 0.0, 1.0, 1.0,
         "Robot in wrist singularity posture, force control is aborted"},
        {"wrist from 2.5 out to 3.5", 5, 2.5, 3.5, 0.0, 1.0, 1.0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceControl6 fc(&model, &state);
        Params p = pressing(0, 0.1);
        p.direction[1] = 0;  // not controlled: never scaled
        activate(fc, p);
        JointVector q{};
        for (std::size_t i = 0; i < 6; ++i) q[i] = plannertest::kStartJoints[i] * deg2rad;
        const std::size_t j = static_cast<std::size_t>(k.joint - 1);
        q[j] = k.previous * deg2rad;
        placeAt(q);
        state.offsetPosition.fill(0.0);
        state.cartOffsetPose.fill(0.0);
        ASSERT_EQ(fc.checkSingularity(), 0) << [] {
            const auto e = drainErrors();
            return e.empty() ? std::string() : std::string(e[0].detail);
        }();
        drainErrors();
        q[j] = k.now * deg2rad;
        placeAt(q);
        state.cartOffsetPose[0] = k.offsetStep;
        const int r = fc.checkSingularity();
        const auto errors = drainErrors();
        if (k.detail) {
            EXPECT_EQ(r, kForceControlCode);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_STREQ(errors[0].message, "Force control encountered singularity");
            EXPECT_STREQ(errors[0].detail, k.detail);
            continue;
        }
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(errors.empty());
        EXPECT_NEAR(fc.activeParameters().velUpper[0], 0.1 * k.upperScale, 1e-12);
        EXPECT_NEAR(fc.activeParameters().velLower[0], -0.1 * k.lowerScale, 1e-12);
        EXPECT_EQ(fc.activeParameters().velUpper[1], 0.1);
        EXPECT_EQ(fc.activeParameters().velLower[1], -0.1);
    }
}

// The watch reads the tool point in the work object seen from the base
// of its own tick. A work object, or a base, that puts the tool point
// 0.5 mm from the first axis between two checks is the shoulder
// singularity at the second, whether the control law of that tick set the
// new frames first or the watch runs on its own; and the law's tick after
// a watch of its own still works in the new frames.
TEST_F(ForceControlTest, TheSingularityWatchSeesTheFramesOfItsTick) {
    struct Case {
        const char* name;
        bool workObject;  // else the base moves
        bool watchAlone;  // the watch before a whole tick
    } const cases[] = {
        {"work object on the tool point", true, false},
        {"base moved under the tool point", false, false},
        {"base moved, the watch alone first", false, true},
        {"work object on the tool point, the watch alone first", true, true},
    };
    const char* const kShoulder = "Robot in shoulder singularity posture, force control is aborted";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const JointVector start = state.commandPosition;
        placeAt(start);
        state.baseFrame = Axes{};
        state.tcpForce = Axes{};
        ForceControl6 fc(&model, &state);
        Params p = pressing(0);
        activate(fc, p);
        fc.init();
        ASSERT_EQ(fc.execute(), 0);
        ASSERT_TRUE(drainErrors().empty());
        const double x = state.flangePose[0] - 0.0005, y = state.flangePose[1];
        ASSERT_GT(std::hypot(x, y), 0.1) << "the start is far from the first axis";
        if (k.workObject) {
            p.wobjBias = {x, y, 0, 0, 0, 0};
            activate(fc, p);
        } else {
            state.baseFrame = {-x, -y, 0, 0, 0, 0};
        }
        if (k.watchAlone) {
            EXPECT_EQ(fc.checkSingularity(), kForceControlCode);
            const auto errors = drainErrors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_STREQ(errors[0].detail, kShoulder);
        }
        EXPECT_EQ(fc.execute(), kForceControlCode);
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, "Force control encountered singularity");
        EXPECT_STREQ(errors[0].detail, kShoulder);
    }
    state.baseFrame = Axes{};
}

// The reference wrench goes out twice each tick: at the flange (carried
// by the work object, here none: the reference itself) and at the base,
// carried from the measured tool pose (R, p): force R f, moment
// p x (R f) + R m. A zero reference adds nothing to either, to the bit; a
// measured pose that is not a number leaves the base's unknown.
TEST_F(ForceControlTest, TheReferenceWrenchGoesOutAtTheFlangeAndAtTheBase) {
    struct Case {
        const char* name;
        Axes target, tool;
        bool unknownPose;
    } const cases[] = {
        {"no reference, no tool", {}, {}, false},
        {"no reference, a turned tool", {}, {0.02, -0.01, 0.15, 0.3, -0.2, 0.1}, false},
        {"a reference, no tool", {3, -2, 5, 0.1, 0, -0.2}, {}, false},
        {"a reference, a turned tool", {3, -2, 5, 0.1, 0, -0.2}, {0.02, -0.01, 0.15, 0.3, -0.2, 0.1}, false},
        {"no reference, the measured pose unknown", {}, {}, true},
    };
    const Axes flangeRef{1, 2, 3, 4, 5, 6}, baseRef{6, 5, 4, 3, 2, 1};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        placeAt(state.commandPosition);
        if (k.unknownPose) state.flangePose[1] = std::nan("");
        state.tcpForce = Axes{};
        state.refFlangeForce = flangeRef;
        state.refBaseForce = baseRef;
        ForceControl6 fc(&model, &state);
        Params p = pressing(0);
        p.direction.fill(0);  // nothing moves the arm
        p.refFt = k.target;
        p.tcpBias = k.tool;
        ForceControl::ForceControlSetting setting;
        setting.toolOffset = k.tool;
        fc.setForceControlSetting(setting);
        activate(fc, p);
        fc.init();
        // Past the target's ramp.
        for (int n = 0; n < 130; ++n) ASSERT_EQ(fc.execute(), 0) << "tick " << n;
        if (k.unknownPose) {
            for (std::size_t c = 0; c < 6; ++c) EXPECT_TRUE(std::isnan(state.cartForceAux[c])) << c;
            EXPECT_EQ(state.cartForceCommand, flangeRef);
            continue;
        }
        if (k.target == Axes{}) {
            EXPECT_EQ(state.cartForceCommand, flangeRef);
            EXPECT_EQ(state.cartForceAux, baseRef);
            continue;
        }
        const auto frame = [](const Axes& a) {
            return v::mbl::Frame::fromCartVector(v::mbl::Vector6{a[0], a[1], a[2], a[3], a[4], a[5]},
                                                 v::mbl::XYZ_FIXED);
        };
        const v::mbl::Frame tool(frame(state.flangePose).homogeneous * frame(k.tool).homogeneous);
        const v::mbl::Vector3 f = tool.rotation.matrix * v::mbl::Vector3{k.target[0], k.target[1], k.target[2]};
        const v::mbl::Vector3 m = tool.position.cross(f) +
                                  tool.rotation.matrix * v::mbl::Vector3{k.target[3], k.target[4], k.target[5]};
        for (int c = 0; c < 3; ++c) {
            const auto i = static_cast<std::size_t>(c);
            EXPECT_NEAR(state.cartForceCommand[i], flangeRef[i] + k.target[i], 1e-12) << c;
            EXPECT_NEAR(state.cartForceCommand[i + 3], flangeRef[i + 3] + k.target[i + 3], 1e-12) << c;
            EXPECT_NEAR(state.cartForceAux[i], baseRef[i] + f[c], 1e-12) << c;
            EXPECT_NEAR(state.cartForceAux[i + 3], baseRef[i + 3] + m[c], 1e-12) << c;
        }
    }
}

// A reference in work-object axes is the same load whatever the tool's
// posture: at the base it is the work object's turn of it, taken about the
// base origin from the measured tool point (force Rw f, moment
// p x (Rw f) + Rw m). Where the work object is the base, the flange gets
// the reference in the tool's own axes, as a tool-axes reference would go.
TEST_F(ForceControlTest, AWorkObjectReferenceReachesTheBaseTurnedOnce) {
    struct Case {
        const char* name;
        Axes wobj, tool;
    } const cases[] = {
        {"the work object is the base, no tool", {}, {}},
        {"the work object is the base, a turned tool", {}, {0.02, -0.01, 0.15, 0.3, -0.2, 0.1}},
        {"a turned work object, no tool", {0.2, -0.1, 0.05, 0.4, 0.5, 0.6}, {}},
        {"a turned work object, a turned tool", {0.2, -0.1, 0.05, -0.7, 0.2, 1.1}, {0.02, -0.01, 0.15, 0.3, -0.2, 0.1}},
    };
    const Axes target{3, -2, 5, 0.1, 0, -0.2};
    const Axes flangeRef{1, 2, 3, 4, 5, 6}, baseRef{6, 5, 4, 3, 2, 1};
    const auto frame = [](const Axes& a) {
        return v::mbl::Frame::fromCartVector(v::mbl::Vector6{a[0], a[1], a[2], a[3], a[4], a[5]}, v::mbl::XYZ_FIXED);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        placeAt(state.commandPosition);
        state.tcpForce = Axes{};
        state.refFlangeForce = flangeRef;
        state.refBaseForce = baseRef;
        ForceControl6 fc(&model, &state);
        Params p = pressing(0);
        p.direction.fill(0);  // nothing moves the arm
        p.type = 1;
        p.refFt = target;
        p.tcpBias = k.tool;
        p.wobjBias = k.wobj;
        ForceControl::ForceControlSetting setting;
        setting.toolOffset = k.tool;
        fc.setForceControlSetting(setting);
        activate(fc, p);
        fc.init();
        // Past the target's ramp.
        for (int n = 0; n < 130; ++n) ASSERT_EQ(fc.execute(), 0) << "tick " << n;
        const v::mbl::Frame tool(frame(state.flangePose).homogeneous * frame(k.tool).homogeneous);
        const v::mbl::Matrix3 Rw = frame(k.wobj).rotation.matrix;
        const v::mbl::Vector3 F{target[0], target[1], target[2]}, M{target[3], target[4], target[5]};
        const v::mbl::Vector3 f = Rw * F;
        const v::mbl::Vector3 m = tool.position.cross(f) + Rw * M;
        for (int c = 0; c < 3; ++c) {
            const auto i = static_cast<std::size_t>(c);
            EXPECT_NEAR(state.cartForceAux[i], baseRef[i] + f[c], 1e-12) << c;
            EXPECT_NEAR(state.cartForceAux[i + 3], baseRef[i + 3] + m[c], 1e-12) << c;
        }
        if (k.wobj != Axes{}) continue;
        const v::mbl::Matrix3 toTool = tool.rotation.matrix.transpose();
        const v::mbl::Vector3 ft = toTool * F, mt = toTool * M;
        for (int c = 0; c < 3; ++c) {
            const auto i = static_cast<std::size_t>(c);
            EXPECT_NEAR(state.cartForceCommand[i], flangeRef[i] + ft[c], 1e-12) << c;
            EXPECT_NEAR(state.cartForceCommand[i + 3], flangeRef[i + 3] + mt[c], 1e-12) << c;
        }
    }
}

// ---- the joints' limits ----

// A wrench far beyond what the joints may follow, with the law's widest
// values (mass at its floor, damping near nothing, speed bounds 5 m/s and
// 5 rad/s): the commanded joints (planned plus offset) still keep each
// joint's speed limit less its tolerance and its acceleration limit, tick
// by tick, and a joint driven at its range stops on the bound, braking at
// its acceleration limit, with the joint-limit record raised once. The
// joints' limits here: 3.2 rad/s less 0.16, 12 rad/s^2; joint 6's range
// narrowed to start - 0.6 .. start + 1.5 rad.
TEST_F(ForceControlTest, AWrenchBeyondTheJointsIsHeldToTheirSpeedAccelerationAndRange) {
    constexpr double kSpeed = 3.2, kSpeedTolerance = 0.16, kAcc = 12.0;
    constexpr double kHeldSpeed = kSpeed - kSpeedTolerance;
    constexpr double kRounding = 1e-9;  // rad/s and rad/s^2 of a difference of held values
    constexpr std::uint32_t kJointLimitCode = (3u << 16) | 2u;
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointSpeedLimit[j] = kSpeed;
        model.jointSpeedTolerance[j] = kSpeedTolerance;
        model.jointAccLimit[j] = kAcc;
    }
    const JointVector start = state.commandPosition;
    const double high = start[5] + 1.5;
    model.joints[5].posRange[0] = start[5] - 0.6;
    model.joints[5].posRange[1] = high;
    struct Case {
        const char* name;
        std::size_t axis;  // the one force-controlled component
        double push;       // N or N m
        int ticks;
        bool reachesRange;  // joint 6 ends on its upper bound
    } const cases[] = {
        // About the flange's own axis: joint 6 alone turns, into its bound.
        {"moment about the tool's z", 5, 100.0, 400, true},
        {"force along the tool's z", 2, 1000.0, 40, false},
        {"force along the tool's x", 0, -1000.0, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        state.commandVelocity = JointVector{};
        ForceControl6 fc(&model, &state);
        Params p = pressing(static_cast<int>(c.axis), 5.0);  // the widest bound the setters take
        p.mass.fill(AdmittanceControl::kMinMassDamping * 2.0);
        p.damp.fill(AdmittanceControl::kMinMassDamping * 2.0);
        activate(fc, p);
        fc.init();
        state.tcpForce = Axes{};
        state.tcpForce[c.axis] = c.push;
        JointVector before = start, rate{};
        double fastest = 0.0;
        for (int k = 0; k < c.ticks; ++k) {
            ASSERT_EQ(fc.execute(), 0) << "tick " << k;
            for (std::size_t j = 0; j < 6; ++j) {
                const double q = state.commandPosition[j] + state.offsetPosition[j];
                const double v = (q - before[j]) / kT;
                ASSERT_LE(std::fabs(v), kHeldSpeed + kRounding) << "joint " << j + 1 << " tick " << k;
                ASSERT_LE(std::fabs(v - rate[j]) / kT, kAcc + kRounding) << "joint " << j + 1 << " tick " << k;
                ASSERT_LE(q, j == 5 ? high : JointRange::kHardBound) << "joint " << j + 1 << " tick " << k;
                fastest = std::max(fastest, std::fabs(v));
                before[j] = q;
                rate[j] = v;
            }
        }
        const auto errors = drainErrors();
        if (!c.reachesRange) {
            // At least half of what the acceleration limit allows in the time.
            EXPECT_GT(fastest, 0.5 * kAcc * c.ticks * kT) << "the push drives the joints hard";
            EXPECT_TRUE(errors.empty());
            fc.init();  // the offsets folded: the next case starts from its own command
            continue;
        }
        EXPECT_NEAR(fastest, kHeldSpeed, kRounding) << "joint 6 ran at its limit";
        // On the bound, or short of it by less than one tick at the last
        // braking speed: a T^2 / 8 (the braking rule's margin).
        EXPECT_NEAR(before[5], high, kAcc * kT * kT) << "stopped on the bound";
        EXPECT_EQ(rate[5], 0.0) << "at rest there";
        for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(before[j], start[j], 1e-6) << "joint " << j + 1;
        ASSERT_EQ(errors.size(), 1u) << "one record for the one excursion";
        EXPECT_EQ(errors[0].code & 0xFFFFFFu, kJointLimitCode);
        EXPECT_NE(std::string(errors[0].detail).find("joint 6:"), std::string::npos) << errors[0].detail;
        // Pushed the other way, the joint leaves the bound at once: the law
        // did not run on while the joint was held. In 10 ticks at 12 rad/s^2
        // it comes back 0.5 a (10 T)^2 = 9.6 mrad, at least 0.9 of that
        // whatever tick the turn falls on.
        state.tcpForce[c.axis] = -c.push;
        for (int k = 0; k < 10; ++k) ASSERT_EQ(fc.execute(), 0);
        EXPECT_LT(state.commandPosition[5] + state.offsetPosition[5], high - 0.9 * 0.5 * kAcc * 100 * kT * kT);
        EXPECT_TRUE(drainErrors().empty());
        fc.init();
    }
    model.joints[5].posRange[0] = 0.0;
    model.joints[5].posRange[1] = 0.0;
}

// A correction pushing joint 6 outward stops on the nearer upper bound of
// the joint file's range and of the position limits in force (the safety
// configuration's, normal or reduced): the safety monitor stops the arm
// beyond the limits in force, so reduced limits narrower than the joint file
// must hold the correction first. The joint never passes the bound on any
// tick, comes to rest on it, and the one record names the range that held
// it. Offsets from joint 6's start, rad; a limits pair of 0, 0 is not
// configured.
TEST_F(ForceControlTest, ACorrectionStopsOnTheNearerOfTheJointRangeAndTheLimitsInForce) {
    constexpr double kSpeed = 3.2, kSpeedTolerance = 0.16, kAcc = 12.0;
    constexpr double kRounding = 1e-9;
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointSpeedLimit[j] = kSpeed;
        model.jointSpeedTolerance[j] = kSpeedTolerance;
        model.jointAccLimit[j] = kAcc;
    }
    const JointVector start = state.commandPosition;
    struct Case {
        const char* name;
        double fileLow, fileHigh;      // the joint file's range
        double forceLow, forceHigh;    // the limits in force, or 0, 0
        double heldLow, heldHigh;      // the range the record names
    } const cases[] = {
        {"reduced limits inside the joint file", -0.6, 1.5, -0.4, 0.5, -0.4, 0.5},
        {"limits in force wider than the joint file", -0.6, 0.5, -1.0, 1.5, -0.6, 0.5},
        {"limits in force not configured", -0.6, 0.5, 0.0, 0.0, -0.6, 0.5},
        {"each range narrower on one side", -0.3, 0.8, -0.6, 0.5, -0.3, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool configured = c.forceLow < c.forceHigh;
        model.joints[5].posRange[0] = start[5] + c.fileLow;
        model.joints[5].posRange[1] = start[5] + c.fileHigh;
        model.jointPosMin[5] = configured ? start[5] + c.forceLow : 0.0;
        model.jointPosMax[5] = configured ? start[5] + c.forceHigh : 0.0;
        const double high = start[5] + c.heldHigh;
        placeAt(start);
        state.commandVelocity = JointVector{};
        state.offsetPosition = JointVector{};
        state.offsetVelocity = JointVector{};
        ForceControl6 fc(&model, &state);
        Params p = pressing(5, 5.0);
        p.mass.fill(AdmittanceControl::kMinMassDamping * 2.0);
        p.damp.fill(AdmittanceControl::kMinMassDamping * 2.0);
        activate(fc, p);
        fc.init();
        state.tcpForce = Axes{};
        state.tcpForce[5] = 100.0;  // N m about the tool's z: joint 6 alone turns
        double before = start[5], rate = 0.0;
        for (int k = 0; k < 400; ++k) {
            ASSERT_EQ(fc.execute(), 0) << "tick " << k;
            const double q = state.commandPosition[5] + state.offsetPosition[5];
            ASSERT_LE(q, high) << "tick " << k;
            rate = (q - before) / kT;
            before = q;
        }
        // On the bound, or short of it by less than the braking rule's margin.
        EXPECT_NEAR(before, high, kAcc * kT * kT);
        EXPECT_NEAR(rate, 0.0, kRounding) << "at rest there";
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u) << "one record for the one excursion";
        char range[64];
        std::snprintf(range, sizeof range, "not in [%.4f, %.4f]", start[5] + c.heldLow, high);
        EXPECT_NE(std::string(errors[0].detail).find(range), std::string::npos) << errors[0].detail;
        fc.init();
    }
    model.joints[5].posRange[0] = model.joints[5].posRange[1] = 0.0;
    model.jointPosMin[5] = model.jointPosMax[5] = 0.0;
}

// ---- pause ----

TEST_F(ForceControlTest, PauseBringsTheCorrectionToRestOnItsRamp) {
    // The correction runs at its 0.05 m/s clamp; the pause ramp then
    // decelerates it at the Cartesian limit (2 m/s^2 and 100 m/s^3 here, or
    // 6 and 1000): it needs v / a plus the jerk phase a / j to stop, and
    // covers about v^2 / 2a.
    struct Case {
        double acc, jerk;
    } const cases[] = {{2.0, 100.0}, {6.0, 1000.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.acc);
        model.tcpAccLimit = k.acc;
        model.tcpJerkLimit = k.jerk;
        ForceControl6 fc(&model, &state);
        Params p = pressing(0, 0.05);
        p.mass.fill(0.01);
        activate(fc, p);
        fc.init();
        state.tcpForce = {100, 0, 0, 0, 0, 0};
        for (int n = 0; n < 50; ++n) ASSERT_EQ(fc.execute(), 0);
        ASSERT_NEAR(state.cartOffsetVelocity[0], 0.05, 1e-6);
        const double start = state.cartOffsetPose[0];
        int ticks = 0;
        double lastSpeed = 0.05 + 1e-9;
        while (!fc.isStopFinished() && ticks < 1000) {
            ASSERT_EQ(fc.pauseForceControl(), 0);
            ++ticks;
            ASSERT_LE(state.cartOffsetVelocity[0], lastSpeed + 1e-9) << "never speeds up";
            ASSERT_GE(state.cartOffsetVelocity[0], -1e-6) << "never turns back";
            lastSpeed = state.cartOffsetVelocity[0];
        }
        const double v = 0.05;
        EXPECT_GE(ticks, static_cast<int>(v / k.acc / kT));
        EXPECT_LE(ticks, static_cast<int>((v / k.acc + k.acc / k.jerk) / kT) + 3);
        EXPECT_NEAR(state.cartOffsetPose[0] - start, v * v / (2 * k.acc), 0.3 * v * v / (2 * k.acc) + v * kT);
        // At rest the corrected pose holds: only the rates are cleared.
        const JointVector held = state.offsetPosition;
        const PoseVector heldPose = state.cartOffsetPose;
        state.offsetVelocity.fill(1.0);
        state.cartOffsetAcceleration.fill(1.0);
        ASSERT_EQ(fc.pauseForceControl(), 0);
        EXPECT_EQ(state.offsetPosition, held);
        EXPECT_EQ(state.cartOffsetPose, heldPose);
        EXPECT_EQ(state.offsetVelocity, JointVector{});
        EXPECT_EQ(state.cartOffsetAcceleration, PoseVector{});
        // The next force-controlled tick starts a fresh ramp afterwards.
        ASSERT_EQ(fc.execute(), 0);
        EXPECT_FALSE(fc.isStopFinished());
    }
}

// ---- threads and allocation ----

TEST_F(ForceControlTest, CycleStepsAllocateNothingAndLeaveTheWaitSolverAlone) {
    ForceControl6 fc(&model, &state);
    Params p = pressing(2, 0.05);
    p.tcpBias = {0.01, 0.02, 0.15, 0.1, 0, 0};
    p.wobjBias = {0.3, 0, 0, 0, 0, 0.5};
    p.type = 1;
    p.filterEnable.fill(1);
    p.ftDeadzone.fill(0.5);
    activate(fc, p);
    fc.init();
    v::kdl::Solver6* wait = fc.getWaitSolver();
    ASSERT_NE(wait, nullptr);
    const v::mbl::Vector6 tool{5, 6, 7, 8, 9, 10};
    wait->setToolAndUserFrame(tool, v::mbl::Vector6(), v::mbl::Vector6());
    Guard g;
    g.direction.fill(true);
    g.limit.fill(1e6);
    fc.setForceGuardParam(g);
    fc.activateForceGuard();
    state.tcpForce = {0, 0, 12, 0, 0, 0};
    // Records posted by a task, taken by the first step inside the scope.
    ForceControl::ForceWaitParams w;
    w.range[2] = 1.0;
    w.timeout = 5.0;
    ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, w));
    const std::uint32_t logic[3] = {0, 0, 1};
    fc.setForceWaitLogic(logic);
    fc.setForceControlParam(p);
    fc.updateForceControlParam();
    fc.setForceControlSetting(ForceControl::ForceControlSetting{});
    {
        brix::test::ThreadAllocScope scope;
        for (int n = 0; n < 200; ++n) ASSERT_EQ(fc.execute(), 0);
        for (int n = 0; n < 200; ++n) ASSERT_EQ(fc.pauseForceControl(), 0);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(fc.isStopFinished());
    const v::mbl::Vector6 kept = wait->getToolCoordinate();
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(kept[c], tool[c], 1e-9) << "the 4 ms steps use their own solver";
}

// The arm cycle takes the records at the start of its step and then runs
// the law or the pause ramp: whatever a task thread posts in between is in
// force for that step, each kind of record and request alike.
TEST_F(ForceControlTest, ARecordPostedBetweenTheTakeAndTheLawIsTakenForThatStep) {
    const bool wasActive = GlobalValue::s_data_robot.forceControlActive;
    GlobalValue::s_data_robot.forceControlActive = true;
    Params next = pressing(1, 0.02);
    next.mass.fill(7.0);
    ForceControl::ForceWaitParams wait;
    wait.duration = 2.5;
    const std::uint32_t logic[3] = {0, 1, 0};
    ForceControl::ForceControlSetting setting;
    setting.toolOffset = {0, 0, 0.05, 0, 0, 0};
    Guard guard;
    guard.limit[2] = 40.0;
    struct Case {
        const char* name;
        std::function<void(ForceControl6&)> post;
        std::function<bool(const ForceControl6&)> taken;
        bool lawOnly = false;  // the law applies it, the pause has no use for it
    } const cases[] = {
        {"pending parameters: their limits hold at once",
         [&](ForceControl6& fc) { fc.setForceControlParam(next); },
         [](const ForceControl6& fc) { return fc.activeParameters().velUpper[1] == 0.02; }, true},
        {"pending parameters and their update",
         [&](ForceControl6& fc) {
             fc.setForceControlParam(next);
             fc.updateForceControlParam();
         },
         [](const ForceControl6& fc) { return fc.activeParameters().mass[0] == 7.0; }},
        {"an init", [](ForceControl6& fc) { fc.requestInit(); },
         [](const ForceControl6& fc) { return !fc.initPending(); }},
        {"the tool setting", [&](ForceControl6& fc) { fc.setForceControlSetting(setting); },
         [](const ForceControl6& fc) { return fc.controlSetting().toolOffset[2] == 0.05; }},
        {"the guard's parameters", [&](ForceControl6& fc) { fc.setForceGuardParam(guard); },
         [](const ForceControl6& fc) { return fc.guardParameters().limit[2] == 40.0; }},
        {"a move-correction command", [](ForceControl6& fc) { fc.setMoveCorrectionCommand({0, 0, 4.0, 0, 0, 0}); },
         [this](const ForceControl6&) { return state.moveCorrectionCommand[2] == 4.0; }},
        {"a velocity wait", [&](ForceControl6& fc) { fc.setForceWaitParam(ForceControl::kVelocityWait, wait); },
         [](const ForceControl6& fc) { return fc.waitParameters(ForceControl::kVelocityWait).duration == 2.5; }},
        {"a wait logic", [&](ForceControl6& fc) { fc.setForceWaitLogic(logic); },
         [](const ForceControl6& fc) { return fc.waitLogicValues()[1] == 1u; }},
    };
    struct Step {
        const char* name;
        int (ForceControl6::*run)();
        bool law;
    } const steps[] = {{"the law", &ForceControl6::executeAfterTake, true},
                       {"the pause", &ForceControl6::pauseForceControl, false}};
    for (const Step& step : steps) {
        for (const Case& c : cases) {
            if (c.lawOnly && !step.law) continue;
            SCOPED_TRACE(std::string(step.name) + ": " + c.name);
            ForceControl6 fc(&model, &state);
            activate(fc, pressing(0));
            ASSERT_EQ((fc.*step.run)(), 0) << "nothing posted since the take";
            fc.takeRequests();
            c.post(fc);
            ASSERT_EQ((fc.*step.run)(), 0);
            EXPECT_TRUE(c.taken(fc));
            placeAt(state.commandPosition);
            state.offsetPosition.fill(0.0);
            state.moveCorrectionCommand = {};
        }
    }
    GlobalValue::s_data_robot.forceControlActive = wasActive;
}

// The frame of the commanded flange pose that the law built is handed out
// for that pose alone, to the bit, and is the frame the pose builds.
TEST_F(ForceControlTest, TheLawsCommandFrameIsHandedOutForItsOwnPoseOnly) {
    ForceControl6 fc(&model, &state);
    EXPECT_EQ(fc.commandFrameFor(state.cartCommandPose), nullptr) << "before the first step";
    activate(fc, pressing(0));
    ASSERT_EQ(fc.execute(), 0);
    const v::mbl::Frame* built = fc.commandFrameFor(state.cartCommandPose);
    ASSERT_NE(built, nullptr);
    v::mbl::Vector6 pose;
    for (int k = 0; k < 6; ++k) pose[k] = state.cartCommandPose[static_cast<std::size_t>(k)];
    const v::mbl::Frame expected = v::mbl::Frame::fromCartVector(pose, v::mbl::XYZ_FIXED);
    EXPECT_EQ(std::memcmp(&built->homogeneous, &expected.homogeneous, sizeof expected.homogeneous), 0);
    EXPECT_EQ(std::memcmp(&built->rotation.matrix, &expected.rotation.matrix, sizeof expected.rotation.matrix), 0);
    EXPECT_EQ(std::memcmp(&built->position, &expected.position, sizeof expected.position), 0);
    for (std::size_t k = 0; k < 6; ++k) {
        Axes other = state.cartCommandPose;
        other[k] = std::nextafter(other[k], 10.0);
        EXPECT_EQ(fc.commandFrameFor(other), nullptr) << "component " << k << " one ulp on";
    }
}

// A wait logic posted between the take and the law is published for the
// wait evaluation in that very step.
TEST_F(ForceControlTest, AWaitPostedBetweenTheTakeAndTheLawBeginsInThatStep) {
    const bool wasActive = GlobalValue::s_data_robot.forceControlActive;
    GlobalValue::s_data_robot.forceControlActive = true;
    ForceControl6 fc(&model, &state);
    activate(fc, pressing(0));
    ForceControl::ForceWaitParams held;
    held.middle[2] = 10.0;
    held.range[2] = 1.0;
    held.absolute = true;
    held.duration = 0.01;
    held.timeout = 1000.0;
    state.tcpForce = {0, 0, 10, 0, 0, 0};
    const std::uint32_t forceOnly[3] = {0, 0, 1};
    fc.takeRequests();
    ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, held));
    fc.setForceWaitLogic(forceOnly);
    EXPECT_FALSE(fc.checkWaitCondition()) << "posted, not yet taken";
    ASSERT_EQ(fc.executeAfterTake(), 0);
    EXPECT_TRUE(fc.checkWaitCondition()) << "0.016 s in band";
    GlobalValue::s_data_robot.forceControlActive = wasActive;
}

// ---- wait conditions through the controller ----

TEST_F(ForceControlTest, TwoWaitsInARowEachRunFromTheirOwnStart) {
    const bool wasActive = GlobalValue::s_data_robot.forceControlActive;
    GlobalValue::s_data_robot.forceControlActive = true;
    ForceControl6 fc(&model, &state);
    fc.init();
    const std::uint32_t forceOnly[3] = {0, 0, 1};
    state.tcpForce = {0, 0, 10, 0, 0, 0};
    {
        SCOPED_TRACE("first wait: fz held in 10 +- 1 N for 0.03 s");
        ForceControl::ForceWaitParams held;
        held.middle[2] = 10.0;
        held.range[2] = 1.0;
        held.absolute = true;
        held.duration = 0.03;
        held.timeout = 1000.0;
        ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, held));
        fc.setForceWaitLogic(forceOnly);
        EXPECT_FALSE(fc.checkWaitCondition()) << "posted, not yet taken by the cycle";
        fc.takeRequests();
        EXPECT_FALSE(fc.checkWaitCondition()) << "0.016 s in band";
        EXPECT_TRUE(fc.checkWaitCondition()) << "0.032 s in band";
    }
    {
        SCOPED_TRACE("second wait: a band never reached, timing out after 0.05 s of its own");
        ForceControl::ForceWaitParams never;
        never.middle[2] = 100.0;
        never.range[2] = 1.0;
        never.absolute = true;
        never.duration = 0.03;
        never.timeout = 0.05;
        std::thread task([&] {
            fc.setForceWaitParam(ForceControl::kForceWait, never);
            fc.setForceWaitLogic(forceOnly);
        });
        task.join();
        EXPECT_FALSE(fc.checkWaitCondition()) << "the first wait's result is not the second's";
        fc.takeRequests();
        // 3 x 0.016 = 0.048 <= 0.05 < 0.064 = 4 x 0.016.
        for (int k = 1; k <= 3; ++k) EXPECT_FALSE(fc.checkWaitCondition()) << "evaluation " << k;
        EXPECT_TRUE(fc.checkWaitCondition());
    }
    {
        SCOPED_TRACE("an init while force control stays on keeps the wait");
        fc.requestInit();
        fc.takeRequests();
        EXPECT_EQ(fc.waitLogicValues(), (std::array<std::uint32_t, 3>{0, 0, 1}));
        EXPECT_EQ(fc.waitParameters(ForceControl::kForceWait).middle[2], 100.0);
    }
    {
        SCOPED_TRACE("the mode's restart clears the wait with the flag still up");
        ForceControl::ForceWaitParams never;
        never.middle[2] = 100.0;
        never.range[2] = 1.0;
        ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, never));
        fc.setForceWaitLogic(forceOnly);
        fc.takeRequests();
        ASSERT_EQ(fc.waitLogicValues(), (std::array<std::uint32_t, 3>{0, 0, 1}));
        fc.requestRestart();
        EXPECT_EQ(fc.restartMode(), 0);
        EXPECT_EQ(fc.waitLogicValues(), (std::array<std::uint32_t, 3>{0, 0, 0}));
        EXPECT_EQ(fc.waitParameters(ForceControl::kForceWait).range[2], 0.0);
        ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kForceWait, never));
        fc.setForceWaitLogic(forceOnly);
        fc.takeRequests();
    }
    {
        SCOPED_TRACE("an init with force control off clears the wait");
        GlobalValue::s_data_robot.forceControlActive = false;
        fc.requestInit();
        fc.takeRequests();
        EXPECT_FALSE(fc.checkWaitCondition());
        EXPECT_EQ(fc.waitLogicValues(), (std::array<std::uint32_t, 3>{0, 0, 0}));
        EXPECT_EQ(fc.waitParameters(ForceControl::kForceWait).range[2], 0.0);
    }
    GlobalValue::s_data_robot.forceControlActive = wasActive;
}

// A mode switched on clears the waits set before it was asked for, and
// keeps one set after it, even when both reach the cycle in the tick that
// takes the restart (a client that sets its wait right after switching
// the mode on), whatever the force-control flag says by then.
TEST_F(ForceControlTest, AModesRestartKeepsOnlyTheWaitPostedAfterItWasAskedFor) {
    const bool wasActive = GlobalValue::s_data_robot.forceControlActive;
    ForceControl::ForceWaitParams band;
    band.middle[2] = -0.005;
    band.range[2] = 0.0005;
    const std::uint32_t positionOnly[3] = {1, 0, 0};
    struct Case {
        const char* name;
        bool waitFirst;  // the wait posted before the restart was asked for
        bool flagUp;     // the force-control flag when the cycle takes the restart
        bool kept;
    } const cases[] = {
        {"wait before the restart, flag up", true, true, false},
        {"wait before the restart, flag down", true, false, false},
        {"wait after the restart, flag up", false, true, true},
        {"wait after the restart, flag down", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForceControl6 fc(&model, &state);
        fc.init();
        auto postWait = [&] {
            ASSERT_TRUE(fc.setForceWaitParam(ForceControl::kPositionWait, band));
            fc.setForceWaitLogic(positionOnly);
        };
        if (c.waitFirst) postWait();
        fc.requestRestart();
        if (!c.waitFirst) postWait();
        GlobalValue::s_data_robot.forceControlActive = c.flagUp;
        // The arm cycle's fold: the posted records, then the restart.
        fc.takeRequests();
        EXPECT_EQ(fc.restartMode(), 0);
        EXPECT_EQ(fc.waitLogicValues()[0], c.kept ? 1u : 0u);
        EXPECT_EQ(fc.waitParameters(ForceControl::kPositionWait).range[2], c.kept ? 0.0005 : 0.0);
    }
    GlobalValue::s_data_robot.forceControlActive = wasActive;
}

TEST_F(ForceControlTest, OperabilityIsTheRootOfTheJacobianGramDeterminant) {
    ForceControl6 fc(&model, &state);
    v::kdl::Solver6 independent(chain, kT);
    v::mbl::Vector6 qd;
    for (int j = 0; j < 6; ++j) qd[j] = plannertest::kStartJoints[j];
    v::mbl::Matrix6 J;
    ASSERT_EQ(independent.jac(qd, J), 0);
    // |det(J J^T)| = det(J)^2 for a square J: the root is |det J|, taken
    // here by cofactor expansion.
    std::function<double(const std::vector<std::vector<double>>&)> det = [&](const std::vector<std::vector<double>>& m) {
        if (m.size() == 1) return m[0][0];
        double sum = 0.0;
        for (std::size_t c = 0; c < m.size(); ++c) {
            std::vector<std::vector<double>> minor;
            for (std::size_t r = 1; r < m.size(); ++r) {
                std::vector<double> row;
                for (std::size_t k = 0; k < m.size(); ++k) {
                    if (k != c) row.push_back(m[r][k]);
                }
                minor.push_back(row);
            }
            sum += (c % 2 ? -1.0 : 1.0) * m[0][c] * det(minor);
        }
        return sum;
    };
    std::vector<std::vector<double>> m(6, std::vector<double>(6));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = J(r, c);
    const double expected = std::fabs(det(m));
    EXPECT_NEAR(fc.getRobotOperability(state.commandPosition), expected, 1e-9 * std::max(1.0, expected));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
