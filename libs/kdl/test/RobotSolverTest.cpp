#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "AllocCounter.h"
#include "kdl/RobotSolver.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"

namespace {

using namespace v::kdl;

void expectVec(const Vector6& got, const Vector6& want, double tol, const char* what) {
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " [" << k << "]";
}

TEST(RobotSolverTest, NewSolverHasIdentityFramesAndNeutralState) {
    RobotSolver s(0.004);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.strError(), "no error");
    EXPECT_EQ(s.getSolverType(), 0);
    EXPECT_EQ(s.psi(), 0.0);
    expectVec(s.getToolCoordinate(), Vector6{}, 0, "tool");
    expectVec(s.getBaseCoordinate(), Vector6{}, 0, "base");
}

struct IdentityCase {
    const char* name;
    Vector6 pose, vel, acc;
    Vector6 poseOut, velOut, accOut;
};

TEST(RobotSolverTest, IdentityFramesResplitOnly) {
    const IdentityCase rows[] = {
        {"inRange", {10, 20, 30, 20, 30, 40}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12},
         {10, 20, 30, 20, 30, 40}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
        {"pitchBeyond90", {10, 20, 30, 0, 100, 0}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12},
         {10, 20, 30, 180, 80, 180}, {1, 2, 3, 4, -5, 6}, {7, 8, 9, 10, -11, 12}},
    };
    for (const IdentityCase& r : rows) {
        RobotSolver s(0.004);
        Vector6 p = r.pose, v = r.vel, a = r.acc;
        s.userToolToFlangeBaseFrame_Euler(p, v, a);
        expectVec(p, r.poseOut, 1e-9, r.name);
        expectVec(v, r.velOut, 1e-6, r.name);
        expectVec(a, r.accOut, 1e-4, r.name);
    }
    RobotSolver s(0.004);
    Vector6 p{1, 2, 3, 200, 0, 0};
    s.flangeWorldToUserToolFrame_Euler(p);
    expectVec(p, Vector6{1, 2, 3, -160, 0, 0}, 1e-9, "roll200");
}

TEST(RobotSolverTest, ToolOffsetLeverArm) {
    RobotSolver s(0.004);
    s.setToolAndUserFrame(Vector6{0, 0, 100, 0, 0, 0}, Vector6{}, Vector6{});
    Vector6 p{500, 0, 300, 180, 0, 0}, v{0, 0, 0, 10, 0, 0}, a{};
    s.userToolToFlangeBaseFrame_Euler(p, v, a);
    expectVec(p, Vector6{500, 0, 400, 180, 0, 0}, 1e-9, "pose");
    // Flange 100 mm behind the TCP along the tool z (pointing down): v = -w x r.
    const double w = 10 * M_PI / 180;
    expectVec(v, Vector6{0, -100 * w, 0, 10, 0, 0}, 1e-6, "vel");
    EXPECT_NEAR(v[1], -17.453293, 1e-6);
    // Centripetal term -w x (w x r): |w|^2 * 100 mm toward the rotation axis.
    EXPECT_NEAR(a[2], -100 * w * w, 2e-3);
    EXPECT_NEAR(a[2], -3.046174, 2e-3);
}

// One solver that is handed changing frames, back and forth as the cycles
// do (zero frames, repeats, a signed zero), converts exactly as a solver
// that is given each set fresh.
TEST(RobotSolverTest, ChangingFramesConvertAsFreshOnes) {
    const Vector6 zero{}, negZero{-0.0, 0, -0.0, 0, -0.0, 0};
    const Vector6 tool{0, 0, 100, 0, 0, 30}, tool2{10, 0, 120, 5, 0, 30};
    const Vector6 user{1000, 0, 0, 0, 0, 90}, base{0, 500, 0, 0, 10, 0};
    struct Set {
        Vector6 tool, user, base;
    };
    const Set sets[] = {{zero, user, base}, {tool, user, base}, {tool, zero, zero}, {zero, zero, base},
                        {tool, zero, base}, {tool2, zero, base}, {tool, user, base}, {negZero, user, base},
                        {zero, user, base}, {tool2, negZero, zero}};
    RobotSolver reused(0.004);
    for (int round = 0; round < 2; ++round) {
        for (const Set& set : sets) {
            RobotSolver fresh(0.004);
            fresh.setToolAndUserFrame(set.tool, set.user, set.base);
            reused.setToolAndUserFrame(set.tool, set.user, set.base);
            Vector6 p1{500, 20, 300, 170, 5, -20}, v1{10, 0, -5, 3, 2, 1}, a1{1, 2, 3, 0.5, 0, -0.5};
            Vector6 p2 = p1, v2 = v1, a2 = a1;
            fresh.flangeBaseToUserToolFrame_Euler(p1, v1, a1);
            reused.flangeBaseToUserToolFrame_Euler(p2, v2, a2);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(p2[i], p1[i]) << round << " " << i;
                EXPECT_EQ(v2[i], v1[i]) << round << " " << i;
                EXPECT_EQ(a2[i], a1[i]) << round << " " << i;
            }
            const Vector6 t1 = fresh.getToolCoordinate(), t2 = reused.getToolCoordinate();
            for (int i = 0; i < 6; ++i) EXPECT_EQ(t2[i], t1[i]) << round << " " << i;
        }
    }
}

// Every direction, in both angle forms, keeps following the frames as they
// change: user and base changing one at a time and together, back to pairs
// seen before, and new poses that push older ones out of the solver's
// memory of recent frames, so that nothing derived from a frame outlives it.
TEST(RobotSolverTest, EveryDirectionFollowsChangedFrames) {
    const Vector6 zero{};
    const Vector6 t1{0, 0, 100, 0, 0, 30}, t2{10, 0, 120, 5, 0, 30}, t3{-5, 20, 80, 0, 15, 0};
    const Vector6 u1{1000, 0, 0, 0, 0, 90}, u2{0, 300, 50, 10, 0, -45}, u3{-200, 0, 100, 0, -20, 0};
    const Vector6 b1{0, 500, 0, 0, 10, 0}, b2{100, 0, 20, 0, 0, 180}, b3{0, -50, 0, 30, 0, 0};
    struct Set {
        Vector6 tool, user, base;
    };
    const Set sets[] = {{t1, u1, b1}, {t1, u2, b1}, {t1, u3, b1}, {t1, u1, b1}, {t2, u1, b2}, {t2, u1, b3},
                        {t2, u1, b1}, {t3, u2, b2}, {t1, u3, b3}, {t2, u3, b1}, {zero, zero, zero}, {t3, u2, b3},
                        {t1, u1, b1}, {t1, u1, b1}, {t2, u2, b2}, {t3, u3, b3}, {t1, u3, b2}, {zero, u1, zero}};
    using Form = void (RobotSolver::*)(Vector6&, Vector6&, Vector6&);
    const Form forms[] = {&RobotSolver::userToolToFlangeWorldFrame_Euler,
                          &RobotSolver::flangeWorldToUserToolFrame_Euler,
                          &RobotSolver::userToolToFlangeBaseFrame_Euler,
                          &RobotSolver::flangeBaseToUserToolFrame_Euler,
                          &RobotSolver::userToolToFlangeWorldFrame,
                          &RobotSolver::flangeWorldToUserToolFrame,
                          &RobotSolver::userToolToFlangeBaseFrame,
                          &RobotSolver::flangeBaseToUserToolFrame};
    RobotSolver reused(0.004);
    int index = 0;
    for (const Set& set : sets) {
        RobotSolver fresh(0.004);
        fresh.setToolAndUserFrame(set.tool, set.user, set.base);
        reused.setToolAndUserFrame(set.tool, set.user, set.base);
        int formIndex = 0;
        for (Form form : forms) {
            Vector6 p1{500, 20, 300, 170, 5, -20}, v1{10, 0, -5, 3, 2, 1}, a1{1, 2, 3, 0.5, 0, -0.5};
            Vector6 p2 = p1, v2 = v1, a2 = a1;
            (fresh.*form)(p1, v1, a1);
            (reused.*form)(p2, v2, a2);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(p2[i], p1[i]) << "set " << index << " form " << formIndex << " pose " << i;
                EXPECT_EQ(v2[i], v1[i]) << "set " << index << " form " << formIndex << " vel " << i;
                EXPECT_EQ(a2[i], a1[i]) << "set " << index << " form " << formIndex << " acc " << i;
            }
            ++formIndex;
        }
        ++index;
    }
    // A new solver converts through identity frames: the pose comes back.
    RobotSolver unset(0.004);
    for (Form form : forms) {
        Vector6 p{500, 20, 300, 170, 5, -20}, v{}, a{};
        (unset.*form)(p, v, a);
        expectVec(p, Vector6{500, 20, 300, 170, 5, -20}, 1e-9, "unset");
    }
    // And one conversion worked by hand, right after a base change alone:
    // user 1000 mm along x and turned 90 deg about z, base 500 mm along y,
    // no tool. The base's origin is the world's (0, 500, 0); less the user's
    // origin (-1000, 500, 0), turned back by 90 deg about z: (500, 1000, 0),
    // with the user's turn undone: -90 deg.
    reused.setToolAndUserFrame(zero, u1, b1);
    reused.setToolAndUserFrame(zero, u1, Vector6{0, 500, 0, 0, 0, 0});
    Vector6 origin{0, 0, 0, 0, 0, 0};
    reused.flangeBaseToUserToolFrame_Euler(origin);
    expectVec(origin, Vector6{500, 1000, 0, 0, 0, -90}, 1e-9, "origin");
}

// A flange motion prepared once, before the frames are set, converts into
// every frame set exactly as the one-call conversion of the same motion:
// the observers publish the same figures to the last bit.
TEST(RobotSolverTest, PreparedFlangeMotionConvertsAsTheOneCallForm) {
    const Vector6 zero{};
    const Vector6 tool{0, 0, 0.1, 0, 0, 0.5}, user{1.0, 0, 0, 0, 0, 1.57}, base{0, 0.5, 0, 0.1, 0.2, 0.3};
    struct Set {
        const char* name;
        Vector6 tool, user, base;
    };
    const Set sets[] = {{"user in base", zero, user, base}, {"tcp in user", tool, user, base},
                        {"tcp", tool, zero, zero},          {"flange in world", zero, zero, base},
                        {"tcp in world", tool, zero, base}, {"none", zero, zero, zero}};
    struct MotionCase {
        const char* name;
        Vector6 pose, vel, acc;
    };
    const MotionCase motions[] = {
        {"moving", {0.5, 0.02, 0.3, 2.9, 0.09, -0.35}, {0.1, 0, -0.05, 0.3, 0.2, 0.1}, {1, 2, 3, 0.5, 0, -0.5}},
        {"at rest", {0.4, -0.2, 0.6, -3.1, 0.0, 1.2}, {}, {}},
        {"near gimbal", {0.3, 0.1, 0.2, 0.4, 1.5707, -0.8}, {0.2, 0.1, 0, 0.5, -0.4, 0.3}, {0, 1, 0, 2, 1, -1}},
        {"signed zeros", {-0.0, 0.2, -0.0, -0.0, 0.3, -0.0}, {-0.0, 0.1, -0.0, 0.2, -0.0, -0.0}, {}},
    };
    RobotSolver oneCall(0.004), twoStep(0.004);
    for (const MotionCase& m : motions) {
        RobotSolver::FlangeMotion prepared, preparedAt;
        twoStep.prepareFlangeMotion_standard_unit(m.pose, m.vel, m.acc, prepared);
        // With the pose's pitch and yaw handed in: the same frame and rates.
        twoStep.prepareFlangeMotion_standard_unit(m.pose, m.vel, m.acc, SolverI::pitchYaw(m.pose), preparedAt);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(preparedAt.frame.homogeneous[i], prepared.frame.homogeneous[i]) << m.name << " frame " << i;
        EXPECT_EQ(std::memcmp(preparedAt.vel.data(), prepared.vel.data(), sizeof(double) * 6), 0) << m.name;
        EXPECT_EQ(std::memcmp(preparedAt.acc.data(), prepared.acc.data(), sizeof(double) * 6), 0) << m.name;
        EXPECT_EQ(std::memcmp(preparedAt.pose.data(), prepared.pose.data(), sizeof(double) * 6), 0) << m.name;
        // Prepared for velocities alone: the same frame and velocity.
        RobotSolver::FlangeMotion velocityOnly;
        twoStep.prepareFlangeVelocity_standard_unit(m.pose, m.vel, velocityOnly);
        // The whole frame byte for byte; its type's table pointers are alike anyway.
        EXPECT_EQ(std::memcmp(static_cast<const void*>(&velocityOnly.frame), static_cast<const void*>(&prepared.frame),
                              sizeof prepared.frame),
                  0)
            << m.name;
        EXPECT_EQ(std::memcmp(velocityOnly.vel.data(), prepared.vel.data(), sizeof(double) * 6), 0) << m.name;
        for (const Set& set : sets) {
            oneCall.setToolAndUserFrame_standard_unit(set.tool, set.user, set.base);
            twoStep.setToolAndUserFrame_standard_unit(set.tool, set.user, set.base);
            Vector6 p1 = m.pose, v1 = m.vel, a1 = m.acc, p2, v2, a2;
            oneCall.flangeBaseToUserToolFrame_Euler_standard_unit(p1, v1, a1);
            twoStep.flangeMotionToUserTool_standard_unit(prepared, p2, v2, a2);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(p2[i], p1[i]) << m.name << ", " << set.name << " pose " << i;
                EXPECT_EQ(v2[i], v1[i]) << m.name << ", " << set.name << " vel " << i;
                EXPECT_EQ(a2[i], a1[i]) << m.name << ", " << set.name << " acc " << i;
            }
            // The TCP's linear velocity alone, from the tool's position.
            const Vector3 tcp =
                twoStep.flangeMotionTcpVelocity_standard_unit(velocityOnly, Vector3{set.tool[0], set.tool[1], set.tool[2]});
            EXPECT_EQ(std::memcmp(tcp.data(), v1.data(), sizeof(double) * 3), 0) << m.name << ", " << set.name;
        }
    }
    // And the conversion itself: the TCP 0.1 m along the tool z of a flange
    // turned about x by pi, seen from identity frames.
    twoStep.setToolAndUserFrame_standard_unit(Vector6{0, 0, 0.1, 0, 0, 0}, zero, zero);
    RobotSolver::FlangeMotion prepared;
    twoStep.prepareFlangeMotion_standard_unit(Vector6{0.5, 0, 0.3, M_PI, 0, 0}, Vector6{0, 0, 0, 0.2, 0, 0}, zero,
                                              prepared);
    Vector6 p, v, a;
    twoStep.flangeMotionToUserTool_standard_unit(prepared, p, v, a);
    expectVec(p, Vector6{0.5, 0, 0.2, M_PI, 0, 0}, 1e-12, "tcp pose");
    // v = w x r with w = (0.2, 0, 0) and r = (0, 0, -0.1).
    EXPECT_NEAR(v[1], 0.02, 1e-12);
    // The centripetal term w x (w x r): |w|^2 0.1 m toward the axis, up.
    EXPECT_NEAR(a[2], 0.004, 1e-12);
}

// The frame forms (from the flange and to it) give, for the frame the pose
// forms build from their pose, every bit the pose forms give: near and at the gimbal pitch, with
// negative zeros, and with values that are not finite (compared as bits, so
// a NaN must come out as the same NaN). The unit changes are the mm-and-
// degree forms' own: those forms are the SI form between them.
TEST(RobotSolverTest, TheFrameFormsConvertAsThePoseForms) {
    const Vector6 zero{};
    const Vector6 tool{0.01, -0.02, 0.12, 0.2, -0.1, 0.3}, user{0.3, 0.1, 0.05, 0, 0.1, -0.2},
        base{0, 0.02, 0.01, 0.01, 0, 0.1};
    const double nan = std::nan(""), inf = HUGE_VAL;
    const Vector6 poses[] = {
        {0.5, 0.02, 0.3, 2.9, 0.09, -0.35},
        {0.3, 0.1, 0.2, 0.4, M_PI / 2, -0.8},
        {0.3, 0.1, 0.2, 0.4, std::nextafter(M_PI / 2, 0.0), -0.8},
        {-0.0, 0.4, -0.0, -0.0, 0.0, -0.0},
        {0.4, -0.2, 0.6, nan, 0.0, 1.2},
        {inf, -0.2, 0.6, 0.1, 0.0, 1.2},
    };
    RobotSolver s(0.004);
    for (const Vector6* set : {&zero, &tool}) {
        s.setToolAndUserFrame_standard_unit(*set, *set == zero ? zero : user, *set == zero ? zero : base);
        for (const Vector6& pose : poses) {
            Vector6 plain = pose, framed;
            s.flangeBaseToUserToolFrame_Euler_standard_unit(plain);
            s.flangeFrameToUserTool_standard_unit(v::mbl::Frame::fromCartVector(pose, v::mbl::RpyType(0)), framed);
            EXPECT_EQ(std::memcmp(plain.data(), framed.data(), sizeof(double) * 6), 0)
                << "pose " << pose[0] << " " << pose[3] << " " << pose[4];
            Vector6 plainBack = pose, framedBack;
            s.userToolToFlangeBaseFrame_Euler_standard_unit(plainBack);
            s.userToolFrameToFlange_standard_unit(v::mbl::Frame::fromCartVector(pose, v::mbl::RpyType(0)), framedBack);
            EXPECT_EQ(std::memcmp(plainBack.data(), framedBack.data(), sizeof(double) * 6), 0)
                << "to the flange, pose " << pose[0] << " " << pose[3] << " " << pose[4];
            // mm and degrees: the SI form between the two unit changes.
            Vector6 mmDeg = pose, between = pose;
            for (int k = 0; k < 6; ++k) mmDeg[k] = between[k] = pose[k] * (k < 3 ? 1000.0 : v::mbl::rad2deg);
            s.flangeBaseToUserToolFrame_Euler(mmDeg);
            RobotSolver::toStandardUnit(between);
            for (int k = 0; k < 6; ++k) {
                const double expected = pose[k] * (k < 3 ? 1000.0 : v::mbl::rad2deg) * (k < 3 ? 0.001 : v::mbl::deg2rad);
                EXPECT_EQ(std::memcmp(&between[k], &expected, sizeof expected), 0) << k;
            }
            s.flangeBaseToUserToolFrame_Euler_standard_unit(between);
            RobotSolver::fromStandardUnit(between);
            EXPECT_EQ(std::memcmp(mmDeg.data(), between.data(), sizeof(double) * 6), 0);
        }
    }
}

// Frames set from zero poses (the identity, with -0 in an inverse's
// position) next to frames that are not: every direction gives the bits of
// the products that define it, for poses whose frames a product with the
// identity keeps and for those it does not (signed zeros, an infinity, a
// NaN).
TEST(RobotSolverTest, ConversionsThroughZeroFramesGiveTheProductsBits) {
    using v::mbl::Frame;
    const auto frameOf = [](const Vector6& p) { return Frame::fromCartVector(p, v::mbl::RpyType(0)); };
    const auto times = [](const Frame& a, const Frame& b) { return Frame(a.homogeneous * b.homogeneous); };
    const Vector6 zero{};
    const Vector6 tool{0.01, -0.02, 0.12, 0.2, -0.1, 0.3}, user{0.3, 0.1, 0.05, 0, 0.1, -0.2},
        base{0, 0.02, 0.01, 0.01, 0, 0.1};
    struct Set {
        const char* name;
        Vector6 tool, user, base;
    };
    const Set sets[] = {{"none", zero, zero, zero}, {"tool", tool, zero, zero},
                        {"user and base", zero, user, base}, {"user", zero, user, zero},
                        {"base", zero, zero, base}};
    const double nan = std::nan(""), inf = HUGE_VAL;
    const Vector6 poses[] = {
        {0.5, 0.02, 0.3, 2.9, 0.09, -0.35}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},   {-0.0, 0.4, -0.0, -0.0, 0.0, -0.0},
        {0.4, -0.2, 0.6, nan, 0.0, 1.2},    {inf, -0.2, 0.6, 0.1, 0.0, 1.2},
    };
    enum Direction { kToFlangeWorld, kToUserToolWorld, kToFlangeBase, kToUserToolBase };
    RobotSolver s(0.004);
    for (const Set& set : sets) {
        s.setToolAndUserFrame_standard_unit(set.tool, set.user, set.base);
        const Frame T = frameOf(set.tool), U = frameOf(set.user), B = frameOf(set.base);
        for (const Vector6& pose : poses) {
            for (int d = kToFlangeWorld; d <= kToUserToolBase; ++d) {
                // The world directions have mm-and-degree forms only: the
                // pose goes in scaled, and the frame is that of its SI form.
                Vector6 si = pose, got = pose;
                if (d <= kToUserToolWorld) {
                    RobotSolver::fromStandardUnit(got);
                    si = got;
                    RobotSolver::toStandardUnit(si);
                }
                const Frame in = frameOf(si);
                Frame want;
                switch (d) {
                    case kToFlangeWorld:
                        want = times(times(U, in), T.Inverse());
                        s.userToolToFlangeWorldFrame_Euler(got);
                        break;
                    case kToUserToolWorld:
                        want = times(times(U.Inverse(), in), T);
                        s.flangeWorldToUserToolFrame_Euler(got);
                        break;
                    case kToFlangeBase:
                        want = times(times(times(B.Inverse(), U), in), T.Inverse());
                        s.userToolToFlangeBaseFrame_Euler_standard_unit(got);
                        break;
                    default:
                        want = times(times(times(U.Inverse(), B), in), T);
                        s.flangeFrameToUserTool_standard_unit(in, got);
                        break;
                }
                Vector6 expected = want.toCartVector(v::mbl::RpyType(0));
                if (d <= kToUserToolWorld) RobotSolver::fromStandardUnit(expected);
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(double) * 6), 0)
                    << set.name << ", direction " << d << ", pose " << pose[0] << " " << pose[2] << " " << pose[3];
            }
        }
    }
}

TEST(RobotSolverTest, UserAndBaseFrames) {
    RobotSolver s(0.004);
    s.setToolAndUserFrame(Vector6{0, 0, 100, 0, 0, 0}, Vector6{1000, 0, 0, 0, 0, 90},
                          Vector6{0, 500, 0, 0, 0, 0});
    Vector6 world{500, 0, 300, 180, 0, 0};
    s.userToolToFlangeWorldFrame_Euler(world);
    expectVec(world, Vector6{1000, 500, 400, 180, 0, 90}, 1e-9, "world");
    Vector6 base{500, 0, 300, 180, 0, 0};
    s.userToolToFlangeBaseFrame_Euler(base);
    expectVec(base, Vector6{1000, 0, 400, 180, 0, 90}, 1e-9, "base");
    s.flangeBaseToUserToolFrame_Euler(base);
    expectVec(base, Vector6{500, 0, 300, 180, 0, 0}, 1e-9, "back");
    Vector6 w2{1000, 500, 400, 180, 0, 90};
    s.flangeWorldToUserToolFrame_Euler(w2);
    expectVec(w2, Vector6{500, 0, 300, 180, 0, 0}, 1e-9, "worldBack");

    // Round trip of velocity and acceleration in global form.
    Vector6 p{400, 100, 200, 170, 10, 30}, v{5, -3, 2, 4, 6, -2}, a{1, 2, -1, 3, -2, 1};
    const Vector6 p0 = p, v0 = v, a0 = a;
    s.userToolToFlangeBaseFrame(p, v, a);
    s.flangeBaseToUserToolFrame(p, v, a);
    expectVec(p, p0, 1e-9, "p");
    expectVec(v, v0, 1e-9, "v");
    expectVec(a, a0, 1e-9, "a");
}

TEST(RobotSolverTest, GimbalLockReadBack) {
    struct Row {
        Vector6 set, read;
    } rows[] = {
        {{1, 2, 3, 10, 90, 25}, {1, 2, 3, -15, 90, 0}},
        {{1, 2, 3, 30, -90, 40}, {1, 2, 3, 70, -90, 0}},
    };
    for (const Row& r : rows) {
        RobotSolver s(0.004);
        s.setToolAndUserFrame(r.set, r.set, r.set);
        expectVec(s.getToolCoordinate(), r.read, 1e-9, "tool");
        expectVec(s.getUserCoordinate(), r.read, 1e-9, "user");
        expectVec(s.getBaseCoordinate(), r.read, 1e-9, "base");
    }
}

// Frames saved and put back convert exactly as those first set, whatever
// was set in between: the same frame again, new ones that push the saved
// ones out of the solver's memory of recent frames, and frames whose angles
// read back differently (at the gimbal lock). A solver never set goes back
// to its identity frames.
TEST(RobotSolverTest, RestoredFramesConvertExactlyAsTheSavedOnes) {
    const Vector6 zero{};
    const Vector6 tool{0, 0, 100, 0, 0, 30}, locked{1, 2, 3, 10, 90, 25}, user{1000, 0, 0, 0, 0, 90},
                  base{0, 500, 0, 0, 10, 0}, other{-5, 20, 80, 0, 15, 0}, third{10, 0, 120, 5, 0, 30};
    struct Set {
        Vector6 tool, user, base;
    };
    struct Case {
        const char* name;
        bool saveAfterSet;  // false: saved from a new solver
        Set saved;
        std::vector<Set> between;
    };
    const Case cases[] = {
        {"same set between", true, {tool, user, base}, {{tool, user, base}}},
        {"both memory entries replaced", true, {tool, user, base}, {{other, other, other}, {third, third, third}}},
        {"gimbal lock", true, {locked, locked, locked}, {{zero, zero, zero}, {other, user, third}}},
        {"never set", false, {zero, zero, zero}, {{tool, user, base}, {other, other, other}}},
    };
    using Form = void (RobotSolver::*)(Vector6&, Vector6&, Vector6&);
    const Form forms[] = {&RobotSolver::userToolToFlangeWorldFrame_Euler, &RobotSolver::flangeWorldToUserToolFrame_Euler,
                          &RobotSolver::userToolToFlangeBaseFrame_Euler, &RobotSolver::flangeBaseToUserToolFrame_Euler,
                          &RobotSolver::userToolToFlangeWorldFrame,       &RobotSolver::flangeBaseToUserToolFrame};
    for (const Case& c : cases) {
        RobotSolver expected(0.004), s(0.004);
        if (c.saveAfterSet) {
            expected.setToolAndUserFrame(c.saved.tool, c.saved.user, c.saved.base);
            s.setToolAndUserFrame(c.saved.tool, c.saved.user, c.saved.base);
        }
        const RobotSolver::FrameSet saved = s.frames();
        EXPECT_EQ(saved.given, c.saveAfterSet) << c.name;
        for (const Set& b : c.between) s.setToolAndUserFrame(b.tool, b.user, b.base);
        s.restoreFrames(saved);
        for (std::size_t f = 0; f < std::size(forms); ++f) {
            Vector6 p1{500, 20, 300, 170, 5, -20}, v1{10, 0, -5, 3, 2, 1}, a1{1, 2, 3, 0.5, 0, -0.5};
            Vector6 p2 = p1, v2 = v1, a2 = a1;
            (expected.*forms[f])(p1, v1, a1);
            (s.*forms[f])(p2, v2, a2);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(p2[i], p1[i]) << c.name << " form " << f << " pose " << i;
                EXPECT_EQ(v2[i], v1[i]) << c.name << " form " << f << " vel " << i;
                EXPECT_EQ(a2[i], a1[i]) << c.name << " form " << f << " acc " << i;
            }
        }
        EXPECT_EQ(s.frames().given, c.saveAfterSet) << c.name;
    }
    // The read-back coordinates of the gimbal-locked frame are other
    // angles; the saved set keeps the ones given.
    RobotSolver s(0.004);
    s.setToolAndUserFrame(locked, zero, zero);
    EXPECT_NEAR(s.getToolCoordinate()[3], -15.0, 1e-9);
    EXPECT_EQ(s.frames().tool[3], 10.0 * v::mbl::deg2rad);
}

TEST(RobotSolverTest, ConversionsAllocateNothing) {
    RobotSolver s(0.004);
    s.setToolAndUserFrame(Vector6{0, 0, 100, 0, 0, 0}, Vector6{1000, 0, 0, 0, 0, 90},
                          Vector6{0, 500, 0, 0, 0, 0});
    Vector6 p{500, 0, 300, 180, 0, 0}, v{1, 2, 3, 4, 5, 6}, a{1, 1, 1, 1, 1, 1};
    brix::test::ThreadAllocScope scope;
    s.userToolToFlangeBaseFrame_Euler(p, v, a);
    s.flangeBaseToUserToolFrame_Euler(p, v, a);
    s.userToolToFlangeWorldFrame_Euler(p, v, a);
    s.flangeWorldToUserToolFrame_Euler(p, v, a);
    RobotSolver::FlangeMotion prepared;
    s.prepareFlangeMotion_standard_unit(p, v, a, prepared);
    s.flangeMotionToUserTool_standard_unit(prepared, p, v, a);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
