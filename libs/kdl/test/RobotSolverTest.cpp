#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "kdl/RobotSolver.h"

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
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
